// contour_analogy._core: the library on NumPy arrays (the package
// contour_analogy re-exports it). A uint8 input array with packed rows is
// viewed in place as a cv::Mat (no copy), any other accepted array converted
// once (see imageOf); an output cv::Mat becomes the buffer of the returned
// array (no copy). The GIL is released while the library
// works, so that Python threads can match images at the same time.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <type_traits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <contour/contour.hpp>

namespace py = pybind11;

namespace {

// Writes the shape the way Python prints a tuple, for the error messages of imageOf: (480, 640)
// for two dimensions, (5,) with its trailing comma for one, () for none.
std::string shapeText(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d)
        text += (d ? ", " : "") + std::to_string(array.shape(d));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// The image as the library takes it: uint8, one channel (grey) or three.
// A uint8 array of one or three channels whose rows are each packed is
// viewed in place (rows may lie apart, as in a crop, which a cv::Mat step
// allows); every other accepted array is converted once into a new image:
// - any strides (reversed channels, every other column, a transpose, a
//   Fortran-order array);
// - four channels: the fourth (alpha) dropped, as reading a file in colour
//   drops it;
// - uint16: the high byte of each sample, as the programs read a 16-bit PNG;
// - float32/float64 in [0, 1]: round(x * 255) in double precision, halves to
//   even; a sample outside [0, 1] or NaN is a ValueError.
enum class Samples { UInt8, UInt16, Float32, Float64 };

// Being [[noreturn]], it can stand as the last statement of samplesOf, which otherwise would have
// to return some value after it.
[[noreturn]] void refuseDtype(const std::string& what) {
    throw py::type_error("contour_analogy: the image must be a numpy array of dtype uint8, uint16, "
                         "float32 or float64, not " + what);
}

// The comparison includes the byte order: a uint16 or float array stored in the order foreign to
// the machine equals none of these and is refused. That lets convertedImage copy samples straight
// into native variables.
Samples samplesOf(const py::array& array) {
    const py::dtype dtype = array.dtype();
    if (dtype.equal(py::dtype::of<std::uint8_t>())) return Samples::UInt8;
    if (dtype.equal(py::dtype::of<std::uint16_t>())) return Samples::UInt16;
    if (dtype.equal(py::dtype::of<float>())) return Samples::Float32;
    if (dtype.equal(py::dtype::of<double>())) return Samples::Float64;
    refuseDtype(py::str(array.dtype()).cast<std::string>());
}

// The array's memory as a cv::Mat when it can be taken as it lies: uint8,
// one or three channels, each row packed. An empty Mat otherwise.
cv::Mat viewInPlace(const py::array& array, int channels) {
    // Samples are one byte here, so this is the length of a row in bytes: 640 pixels of three
    // channels make 1920. The caller must pass only uint8 arrays that really have `channels`
    // channels, with no extent of 0.
    const py::ssize_t rowBytes = array.shape(1) * channels;
    // A dimension of extent 1 may carry any stride in NumPy; it is never stepped.
    const bool packedRow = (array.shape(1) == 1 || array.strides(1) == channels) &&
                           (channels == 1 || array.strides(2) == 1);
    // A single row may carry a meaningless stride, so its own length stands in for it.
    const py::ssize_t step = array.shape(0) == 1 ? rowBytes : array.strides(0);
    // A crop 100 pixels wide from a 640-pixel colour image has rowBytes 300 and step 1920 and is
    // viewed. An image flipped upside down has step -1920, and a row repeated by broadcasting has
    // step 0; both fall below rowBytes and go to convertedImage instead, because a cv::Mat step
    // cannot express them.
    if (!packedRow || step < rowBytes) return {};
    // The library only reads the image.
    return cv::Mat(static_cast<int>(array.shape(0)), static_cast<int>(array.shape(1)),
                   CV_8UC(channels), const_cast<void*>(array.data()),
                   static_cast<std::size_t>(step));
}

// One sample of any accepted type as the byte the library works on. The indices i, j and c serve
// only to name the offending sample in the error text.
template <typename Sample>
std::uint8_t byteOf(Sample value, py::ssize_t i, py::ssize_t j, py::ssize_t c) {
    // The branches are chosen at compile time, so the shift below is never compiled for a
    // floating-point Sample.
    if constexpr (std::is_same_v<Sample, std::uint8_t>) {
        return value;
    } else if constexpr (std::is_same_v<Sample, std::uint16_t>) {
        // Truncates instead of rounding: 0x12FF becomes 0x12, 65535 becomes 255, and values below
        // 256 become 0.
        return static_cast<std::uint8_t>(value >> 8);
    } else {
        // Widening a float32 before the multiplication keeps the product from being rounded to
        // float first, which could turn a near-half into an exact half. For example 0.5 gives
        // 127.5 and so 128.
        const double x = static_cast<double>(value);
        // Written as a negated range test because every comparison with NaN is false: `x < 0 || x
        // > 1` would let NaN through to the conversion to a byte.
        if (!(x >= 0.0 && x <= 1.0)) {
            std::ostringstream text;
            text << "contour_analogy: float samples must lie in [0, 1], not " << x << " at ("
                 << i << ", " << j << ", " << c << ")";
            throw py::value_error(text.str());
        }
        // The default rounding mode rounds halves to even.
        return static_cast<std::uint8_t>(std::nearbyint(x * 255.0));
    }
}

// Sample by sample through the array's strides into a new packed image of
// `channels` channels (the first ones of the array's).
template <typename Sample>
cv::Mat convertedImage(const py::array& array, int channels) {
    // NumPy strides count bytes and may be negative, so each sample's address is computed from a
    // char pointer to element (0, 0, 0). With reversed channels that element is the last byte of
    // the first pixel and channelStride is -1, so the walk goes backwards through memory while the
    // output fills forwards.
    const py::ssize_t rows = array.shape(0), cols = array.shape(1);
    const py::ssize_t rowStride = array.strides(0), colStride = array.strides(1);
    // A two-dimensional array has no third stride to ask for; with one channel c stays 0 and the
    // stride is never used.
    const py::ssize_t channelStride = array.ndim() == 3 ? array.strides(2) : 0;
    const auto* base = static_cast<const char*>(array.data());
    cv::Mat image(static_cast<int>(rows), static_cast<int>(cols), CV_8UC(channels));
    for (py::ssize_t i = 0; i < rows; ++i) {
        // `out` is set anew for each row and then simply advances, channel by channel, in the
        // interleaved order of a cv::Mat.
        std::uint8_t* out = image.ptr<std::uint8_t>(static_cast<int>(i));
        for (py::ssize_t j = 0; j < cols; ++j)
            for (int c = 0; c < channels; ++c) {
                // Copied with memcpy rather than read through a cast pointer, because a strided
                // array may hold its samples at addresses not aligned for Sample.
                Sample value;
                std::memcpy(&value, base + i * rowStride + j * colStride + c * channelStride,
                            sizeof value);
                *out++ = byteOf(value, i, j, c);
            }
    }
    return image;
}

// Checks type, dtype, shape and size in that order, then views or converts. The returned Mat may
// point into the array's memory without owning it, so the caller must keep `image` alive as long
// as it uses the Mat. It reads Python objects and therefore needs the GIL.
cv::Mat imageOf(const py::object& image) {
    if (!py::isinstance<py::array>(image))
        refuseDtype(py::str(py::type::of(image).attr("__name__")).cast<std::string>());
    // Only takes a further reference; nothing is converted. Lists and other sequences were refused
    // above instead of being turned into arrays.
    const auto array = py::reinterpret_borrow<py::array>(image);
    const Samples samples = samplesOf(array);
    const bool grey = array.ndim() == 2;
    // ndim is tested before shape(2), which does not exist for a two-dimensional array. An (H, W,
    // 1) array is refused too: grey images come with two dimensions.
    if (!grey && !(array.ndim() == 3 && (array.shape(2) == 3 || array.shape(2) == 4)))
        throw py::value_error("contour_analogy: the image must have shape (H, W), (H, W, 3) or "
                              "(H, W, 4), not " + shapeText(array));
    // With zero extents refused here, an empty Mat from viewInPlace can only mean that the layout
    // does not allow a view.
    if (array.shape(0) == 0 || array.shape(1) == 0)
        throw py::value_error("contour_analogy: the image is empty, shape " + shapeText(array));
    // cv::Mat counts rows and columns in int, so this bound is what lets the later casts keep
    // their values.
    if (array.shape(0) > INT_MAX || array.shape(1) > INT_MAX)
        throw py::value_error("contour_analogy: the image is too large, shape " + shapeText(array));
    // Both three and four channels give three; convertedImage then never reads the fourth.
    const int channels = grey ? 1 : 3;
    // A uint8 image with alpha skips the view, because a cv::Mat has no way to step over every
    // fourth byte within a row.
    if (samples == Samples::UInt8 && (grey || array.shape(2) == 3))
        if (cv::Mat view = viewInPlace(array, channels); !view.empty()) return view;
    // uint8 arrives here only with an alpha channel or in a layout that viewInPlace turned down.
    switch (samples) {
        case Samples::UInt8: return convertedImage<std::uint8_t>(array, channels);
        case Samples::UInt16: return convertedImage<std::uint16_t>(array, channels);
        case Samples::Float32: return convertedImage<float>(array, channels);
        case Samples::Float64: return convertedImage<double>(array, channels);
    }
    // Each value of Samples has returned above; this line only gives the function an end.
    return {};
}

// The array owns the cv::Mat (and so its pixels) through a capsule.
py::array arrayOf(cv::Mat mat) {
    // The Mat header moves to the heap because it holds the reference that keeps the pixels
    // allocated, and it must outlive this function for as long as Python uses the array. The
    // pixels themselves stay where they are.
    auto owner = std::make_unique<cv::Mat>(std::move(mat));
    const cv::Mat& m = *owner;
    // Both libraries count strides in bytes, so step and elemSize carry over unchanged: a packed
    // 480 x 640 colour image gets shape (480, 640, 3) and strides (1920, 3, 1). Taking step[0]
    // instead of a computed width also covers rows with padding. The dtype is fixed to uint8
    // below, so the Mat must have 8-bit samples.
    std::vector<py::ssize_t> shape{m.rows, m.cols}, strides{static_cast<py::ssize_t>(m.step[0]),
                                                            static_cast<py::ssize_t>(m.elemSize())};
    // A single-channel result stays two-dimensional, (H, W) and not (H, W, 1), the same shape
    // imageOf accepts as grey.
    if (m.channels() > 1) {
        shape.push_back(m.channels());
        strides.push_back(1);
    }
    // The capsule's destructor wraps the pointer in a unique_ptr that deletes the Mat at once.
    // `owner` lets go only after the capsule exists, so if making the capsule throws, the Mat is
    // still freed.
    py::capsule base(owner.get(), [](void* p) { std::unique_ptr<cv::Mat>(static_cast<cv::Mat*>(p)); });
    owner.release();  // the capsule owns it now
    // Passing `base` makes pybind11 wrap m.data instead of copying it, and ties the Mat's life to
    // the array's.
    return py::array(py::dtype::of<std::uint8_t>(), shape, strides, m.data, base);
}

// The braces fill contour::Settings by position, so the channel order must remain its first field
// and the thread count its second. `threads` is handed on unchecked.
contour::Settings settingsOf(bool rgb, int threads) {
    return {rgb ? contour::ChannelOrder::RGB : contour::ChannelOrder::BGR, threads};
}

// Runs `make` on the image's view without the GIL and returns its cv::Mat
// as an array. `image` keeps the viewed memory alive meanwhile.
template <typename Make>
py::array withoutGil(const py::object& image, Make make) {
    // Done before the GIL is released, since imageOf inspects Python objects. If it converts,
    // `view` owns its pixels; otherwise it borrows the array's.
    const cv::Mat view = imageOf(image);
    cv::Mat result;
    {
        // The inner block ends the release before arrayOf creates Python objects. When `make`
        // throws, leaving the block takes the GIL back as well, before pybind11 turns the
        // exception into a Python one. `result` is declared outside so that it survives the block.
        py::gil_scoped_release released;
        result = make(view);
    }
    return arrayOf(std::move(result));
}

// The Contours class keeps its own copy of the pixels, so it holds no array.
class PyContours {
public:
    // Takes the image through the same imageOf as the free functions, so both accept and refuse
    // the same arrays. `view` lasts only for this constructor.
    PyContours(const py::object& image, int border, bool rgb, int threads) {
        const cv::Mat view = imageOf(image);
        // Held to the end of the constructor: no Python object is touched after this line, and its
        // destructor takes the GIL back on return or on an exception.
        py::gil_scoped_release released;
        contours_ = std::make_unique<contour::Contours>(view, border, settingsOf(rgb, threads));
    }

    int border() const { return contours_->border(); }
    // Height first, as NumPy orders a shape; cv::Size prints and constructs width first.
    py::tuple shape() const { return py::make_tuple(contours_->size().height, contours_->size().width); }

    // The counterpart of withoutGil for an image already matched: there is no array to view, only
    // contours_ to read. As the GIL is released, calls from several Python threads on one object
    // may overlap, and makeFrom gets a const reference.
    template <typename Make>
    py::array make(Make makeFrom) const {
        cv::Mat result;
        {
            py::gil_scoped_release released;
            result = makeFrom(*contours_);
        }
        return arrayOf(std::move(result));
    }

private:
    // A pointer, so that the matching can run in the constructor's body after the GIL is released
    // rather than in the initialiser list. The constructor either fills it or throws, so the
    // methods use it without a null check.
    std::unique_ptr<contour::Contours> contours_;
};

}  // namespace

// The texts that every function's docstring shares.
#define CONTOUR_IMAGE_PARAMETER                                                              \
    "    image: numpy.ndarray\n"                                                           \
    "        H x W (grey), H x W x 3 (colour) or H x W x 4 (colour and alpha, the alpha\n"  \
    "        dropped), of dtype uint8, uint16 (its high byte is taken, as the programs\n"   \
    "        read a 16-bit PNG) or float32/float64 in [0, 1] (round(x * 255), halves to\n"  \
    "        even). uint8 arrays whose rows are each packed are read in place; any\n"        \
    "        other layout (reversed channels, steps, a transpose) or dtype is converted\n" \
    "        once into a new array first.\n"
// These macros are plain string literals that the compiler joins with their neighbours in each
// docstring, so commas or parentheses must not be put around them. The 1024 is typed into the text
// and does not follow contour::kMaxThreads, the value exported as MAX_THREADS.
#define CONTOUR_SETTINGS_PARAMETERS                                                          \
    "    rgb: bool\n"                                                                      \
    "        True when a colour image is red-green-blue (scikit-image, Pillow); colour\n"   \
    "        results then come back in that order too. Default: blue-green-red, as cv2.\n" \
    "    threads: int\n"                                                                   \
    "        Worker threads, at most MAX_THREADS (1024); 0 (the default) uses as many\n"      \
    "        as OpenCV does.\n"
// Shared by the free functions and the Contours class. A wrong level or pattern falls under the
// last ValueError case, as not every user of this text has those parameters.
#define CONTOUR_IMAGE_ERRORS                                                                 \
    "    TypeError: the image is not a numpy array of one of the dtypes above.\n"          \
    "    ValueError: another shape, an empty image, a float sample outside [0, 1] or\n"    \
    "        NaN, a border other than 1 or 2, threads out of 0..MAX_THREADS, or a number out of range.\n" \
    "    RuntimeError: CONTOUR_KERNEL forces a matching kernel that cannot run here.\n"     \
    "    MemoryError: not enough memory.\n"

// The name _core must match the file name of the built module, or Python finds no init function in
// it. The free functions match the image anew on every call; the Contours class at the end matches
// once and derives every output from that.
PYBIND11_MODULE(_core, m) {
    // Signatures are written in the docstrings, with the image's real type.
    py::options options;
    // The setting applies while `options` lives, so it has to come before the first def and stay
    // in scope to the end of the module body. Otherwise pybind11 would put its own generated
    // signature above the written one.
    options.disable_function_signatures();

    m.doc() = "The compiled part of contour_analogy; use contour_analogy itself.";
    m.attr("__version__") = CONTOUR_VERSION;
    m.attr("__license__") = "MIT";
    // Exported from the library's constants, so Python code can loop over patterns or choose a
    // border without repeating the numbers.
    m.attr("PATTERNS") = contour::kPatternCount;
    m.attr("LEVELS") = contour::kLevelCount;
    m.attr("MAX_THREADS") = contour::kMaxThreads;
    m.attr("LEVELS_BORDER") = contour::kLevelsBorder;
    m.attr("PATTERNS_BORDER") = contour::kPatternsBorder;

    // The library's std::invalid_argument reaches Python as ValueError with
    // its message, std::runtime_error as RuntimeError and std::bad_alloc as
    // MemoryError: pybind11 translates them so by itself.

    m.def("grey_level_pairs", [] {
        // pybind11/stl.h turns this vector of pairs into a list of tuples. The order must be kept,
        // since callers use the index as the pattern number.
        std::vector<std::pair<int, int>> pairs;
        for (const contour::GreyLevelPair& pair : contour::greyLevelPairs())
            pairs.emplace_back(pair.dark, pair.light);
        return pairs;
    }, R"(grey_level_pairs() -> list[tuple[int, int]]

The 14 grey-level pairs of the example patches, entry p being pattern p.

Returns:
    A list of 14 (dark, light) tuples on the 0..255 scale, fine pairs first.

Raises:
    Nothing.

Example:
    >>> contour_analogy.grey_level_pairs()[0]
    (0, 32)
)");

    // `border` has no default here because the two programs differ in it and a range serves both.
    // The py::arg entries belong to the lambda's parameters by position, so the two lists must
    // change together; what follows py::kw_only can be given only by name.
    m.def("ranges", [](const py::object& image, int border, bool rgb, int threads) {
        // Capturing by reference is enough because withoutGil calls the lambda before it returns.
        // A range byte of 0x52, for example, has first 2 and end 5: the pixel is a contour for
        // patterns 2, 3 and 4.
        return withoutGil(image, [&](const cv::Mat& view) {
            return contour::contourRanges(view, border, settingsOf(rgb, threads));
        });
    }, py::arg("image"), py::arg("border"), py::kw_only(), py::arg("rgb") = false,
       py::arg("threads") = 0,
       "ranges(image, border, *, rgb=False, threads=0) -> numpy.ndarray\n\n"
       "The range byte of every pixel: the patterns for which the pixel is a contour pixel\n"
       "always form one run [first, end) of pattern numbers, stored as first in the low four\n"
       "bits and end in the high four bits; 0 means no contour for any pattern.\n\n"
       "Parameters:\n" CONTOUR_IMAGE_PARAMETER
       "    border: int\n"
       "        1 (as contour_levels) or 2 (as contour_patterns): pixels closer to an edge\n"
       "        are never contour pixels.\n" CONTOUR_SETTINGS_PARAMETERS
       "\nReturns:\n    H x W uint8 array of range bytes.\n\n"
       "Raises:\n" CONTOUR_IMAGE_ERRORS
       "\nExample:\n"
       "    >>> r = contour_analogy.ranges(photo, 2)\n"
       "    >>> first, end = r & 0x0F, r >> 4   # pattern p is a contour where first <= p < end\n");

    // Since a pixel's patterns form one run, its votes equal end minus first: the range byte 0x52
    // stands for 3 votes. The border defaults to the one of contour_levels, the program that
    // counts votes.
    m.def("votes", [](const py::object& image, int border, bool rgb, int threads) {
        return withoutGil(image, [&](const cv::Mat& view) {
            return contour::contourVotes(view, border, settingsOf(rgb, threads));
        });
    }, py::arg("image"), py::arg("border") = contour::kLevelsBorder, py::kw_only(),
       py::arg("rgb") = false, py::arg("threads") = 0,
       "votes(image, border=1, *, rgb=False, threads=0) -> numpy.ndarray\n\n"
       "How many of the 14 patterns find a contour at each pixel, as contour_levels counts.\n\n"
       "Parameters:\n" CONTOUR_IMAGE_PARAMETER
       "    border: int\n        1 (the default, as contour_levels) or 2.\n"
       CONTOUR_SETTINGS_PARAMETERS
       "\nReturns:\n    H x W uint8 array of votes, 0..14.\n\n"
       "Raises:\n" CONTOUR_IMAGE_ERRORS
       "\nExample:\n"
       "    >>> v = contour_analogy.votes(cv2.imread('photo.jpg'))\n"
       "    >>> int((v >= 4).sum())   # the pixels of ContoursL4.bmp\n");

    // With level 4 a pixel of 3 votes is white and one of 4 black. With level 1, no vote is white,
    // one is violet and two or more are black. `level` has no default and is passed to the library
    // as given.
    m.def("level_map", [](const py::object& image, int level, int border, bool rgb, int threads) {
        return withoutGil(image, [&](const cv::Mat& view) {
            return contour::levelMap(view, level, border, settingsOf(rgb, threads));
        });
    }, py::arg("image"), py::arg("level"), py::arg("border") = contour::kLevelsBorder,
       py::kw_only(), py::arg("rgb") = false, py::arg("threads") = 0,
       "level_map(image, level, border=1, *, rgb=False, threads=0) -> numpy.ndarray\n\n"
       "The level map ContoursL<level>.bmp of contour_levels: black where the votes reach\n"
       "`level`, white elsewhere; in the level-1 map a pixel with exactly one vote is violet\n"
       "(blue 200, green 0, red 100).\n\n"
       "Parameters:\n" CONTOUR_IMAGE_PARAMETER
       "    level: int\n        1..4.\n"
       "    border: int\n        1 (the default, as contour_levels) or 2.\n"
       CONTOUR_SETTINGS_PARAMETERS
       "\nReturns:\n    H x W x 3 uint8 array, in the channel order of `rgb`.\n\n"
       "Raises:\n" CONTOUR_IMAGE_ERRORS
       "\nExample:\n"
       "    >>> cv2.imwrite('surest.png', contour_analogy.level_map(photo, 4))\n");

    // Patterns count from 0 but the files from 1, so pattern 3 gives the image of HRB4.bmp. The
    // default border is 2 here and 1 in votes and level_map, so with defaults the outputs can
    // differ in the second pixel from an edge.
    m.def("pattern_image", [](const py::object& image, int pattern, int border, bool rgb, int threads) {
        return withoutGil(image, [&](const cv::Mat& view) {
            return contour::patternImage(view, pattern, border, settingsOf(rgb, threads));
        });
    }, py::arg("image"), py::arg("pattern"), py::arg("border") = contour::kPatternsBorder,
       py::kw_only(), py::arg("rgb") = false, py::arg("threads") = 0,
       "pattern_image(image, pattern, border=2, *, rgb=False, threads=0) -> numpy.ndarray\n\n"
       "The image (a grey one expanded to colour) with the contour pixels of one pattern\n"
       "pure red: HRB<pattern + 1>.bmp of contour_patterns.\n\n"
       "Parameters:\n" CONTOUR_IMAGE_PARAMETER
       "    pattern: int\n        0..13 (see grey_level_pairs()).\n"
       "    border: int\n        2 (the default, as contour_patterns) or 1.\n"
       CONTOUR_SETTINGS_PARAMETERS
       "\nReturns:\n    H x W x 3 uint8 array, in the channel order of `rgb`.\n\n"
       "Raises:\n" CONTOUR_IMAGE_ERRORS
       "\nExample:\n"
       "    >>> cv2.imwrite('HRB4.png', contour_analogy.pattern_image(photo, 3))\n");

    // A pixel is 255 where first <= pattern < end: with the range byte 0x52, pattern 4 gives 255
    // and pattern 5 gives 0. Defaults match those of pattern_image, so both mark the same pixels.
    m.def("pattern_mask", [](const py::object& image, int pattern, int border, bool rgb, int threads) {
        return withoutGil(image, [&](const cv::Mat& view) {
            return contour::patternMask(view, pattern, border, settingsOf(rgb, threads));
        });
    }, py::arg("image"), py::arg("pattern"), py::arg("border") = contour::kPatternsBorder,
       py::kw_only(), py::arg("rgb") = false, py::arg("threads") = 0,
       "pattern_mask(image, pattern, border=2, *, rgb=False, threads=0) -> numpy.ndarray\n\n"
       "The contour pixels of one pattern as a mask. Use it rather than looking for red in\n"
       "pattern_image(): the photograph may hold pure red pixels of its own.\n\n"
       "Parameters:\n" CONTOUR_IMAGE_PARAMETER
       "    pattern: int\n        0..13 (see grey_level_pairs()).\n"
       "    border: int\n        2 (the default, as contour_patterns) or 1.\n"
       CONTOUR_SETTINGS_PARAMETERS
       "\nReturns:\n    H x W uint8 array: 255 at the pattern's contour pixels, 0 elsewhere.\n\n"
       "Raises:\n" CONTOUR_IMAGE_ERRORS
       "\nExample:\n"
       "    >>> edges = contour_analogy.pattern_mask(photo, 3) > 0\n");

    // Border, channel order and threads are fixed when the object is made, so the methods below
    // take only a level or a pattern; another border needs another object. The methods are bound
    // through lambdas because PyContours::make is a template and has no single address to bind.
    py::class_<PyContours>(m, "Contours",
        "Contours(image, border, *, rgb=False, threads=0)\n\n"
        "An image matched once, from which every output is made without matching again.\n"
        "Keeps its own copy of the pixels, so the array may change or go afterwards.\n\n"
        "Parameters:\n" CONTOUR_IMAGE_PARAMETER
        "    border: int\n        1 (as contour_levels) or 2 (as contour_patterns).\n"
        CONTOUR_SETTINGS_PARAMETERS
        "\nRaises:\n" CONTOUR_IMAGE_ERRORS
        "\nExample:\n"
        "    >>> matched = contour_analogy.Contours(photo, contour_analogy.PATTERNS_BORDER)\n"
        "    >>> masks = [matched.pattern_mask(p) for p in range(contour_analogy.PATTERNS)]\n")
        .def(py::init<const py::object&, int, bool, int>(), py::arg("image"), py::arg("border"),
             py::kw_only(), py::arg("rgb") = false, py::arg("threads") = 0,
             "__init__(self, image, border, *, rgb=False, threads=0) -> None\n\n"
             "Matches the image; see the class's documentation for the parameters and errors.")
        .def_property_readonly("border", &PyContours::border,
             "border -> int\n\nThe border the image was matched with, 1 or 2.\n\n"
             "Returns:\n    1 or 2.\n\nRaises:\n    Nothing.\n\n"
             "Example:\n    >>> contour_analogy.Contours(photo, 2).border\n    2\n")
        .def_property_readonly("shape", &PyContours::shape,
             "shape -> tuple[int, int]\n\nThe matched image's (height, width).\n\n"
             "Returns:\n    (H, W) of the image given.\n\nRaises:\n    Nothing.\n\n"
             "Example:\n    >>> contour_analogy.Contours(photo, 1).shape == photo.shape[:2]\n    True\n")
        .def("ranges", [](const PyContours& c) {
            // The outer lambda is what Python calls, with the GIL held; the inner one runs inside
            // make with the GIL released and must not touch Python objects. The other methods
            // follow the same form.
            return c.make([](const contour::Contours& matched) { return matched.ranges(); });
        }, "ranges(self) -> numpy.ndarray\n\n"
           "The range byte of every pixel, as contour_analogy.ranges() gives it.\n\n"
           "Returns:\n    H x W uint8 array of range bytes.\n\n"
           "Raises:\n    MemoryError: not enough memory.\n\n"
           "Example:\n    >>> matched.ranges() >> 4   # one past the last contour pattern\n")
        .def("votes", [](const PyContours& c) {
            // Uses the border given to the constructor, whereas the free votes() falls back to 1
            // when none is given.
            return c.make([](const contour::Contours& matched) { return matched.votes(); });
        }, "votes(self) -> numpy.ndarray\n\n"
           "How many patterns find a contour at each pixel, 0..14.\n\n"
           "Returns:\n    H x W uint8 array of votes.\n\n"
           "Raises:\n    MemoryError: not enough memory.\n\n"
           "Example:\n    >>> (matched.votes() >= 4).sum()\n")
        .def("level_map", [](const PyContours& c, int level) {
            // The level is captured by value and reaches the library unchecked. An
            // std::invalid_argument thrown there leaves make's inner block first, which regains
            // the GIL, and then becomes a ValueError.
            return c.make([level](const contour::Contours& matched) { return matched.levelMap(level); });
        }, py::arg("level"),
           "level_map(self, level) -> numpy.ndarray\n\n"
           "The level map ContoursL<level>.bmp, as contour_analogy.level_map() makes it.\n\n"
           "Parameters:\n    level: int\n        1..4.\n\n"
           "Returns:\n    H x W x 3 uint8 array, in the channel order given when matching.\n\n"
           "Raises:\n    ValueError: a level out of 1..4.\n    MemoryError: not enough memory.\n\n"
           "Example:\n    >>> maps = [matched.level_map(level) for level in range(1, 5)]\n")
        .def("pattern_image", [](const PyContours& c, int pattern) {
            // Needs the pixels as well as the match, and takes them from the copy kept at
            // construction, so later changes to the caller's array do not show in the image.
            return c.make([pattern](const contour::Contours& matched) { return matched.patternImage(pattern); });
        }, py::arg("pattern"),
           "pattern_image(self, pattern) -> numpy.ndarray\n\n"
           "The image with the contour pixels of `pattern` pure red (HRB<pattern + 1>.bmp).\n\n"
           "Parameters:\n    pattern: int\n        0..13.\n\n"
           "Returns:\n    H x W x 3 uint8 array, in the channel order given when matching.\n\n"
           "Raises:\n    ValueError: a pattern out of 0..13.\n    MemoryError: not enough memory.\n\n"
           "Example:\n    >>> cv2.imwrite('HRB1.png', matched.pattern_image(0))\n")
        .def("pattern_mask", [](const PyContours& c, int pattern) {
            // Calling this for all 14 patterns costs one match in total, against 14 with the free
            // pattern_mask().
            return c.make([pattern](const contour::Contours& matched) { return matched.patternMask(pattern); });
        }, py::arg("pattern"),
           "pattern_mask(self, pattern) -> numpy.ndarray\n\n"
           "255 at the contour pixels of `pattern`, 0 elsewhere.\n\n"
           "Parameters:\n    pattern: int\n        0..13.\n\n"
           "Returns:\n    H x W uint8 array.\n\n"
           "Raises:\n    ValueError: a pattern out of 0..13.\n    MemoryError: not enough memory.\n\n"
           "Example:\n    >>> matched.pattern_mask(13).any()\n");
}
