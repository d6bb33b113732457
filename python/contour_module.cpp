// contour_analogy: the library on NumPy arrays. An input array is viewed in
// place as a cv::Mat (no copy); an output cv::Mat becomes the buffer of the
// returned array (no copy either). The GIL is released while the library
// works, so that Python threads can match images at the same time.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <contour/contour.hpp>

namespace py = pybind11;

namespace {

std::string shapeText(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d)
        text += (d ? ", " : "") + std::to_string(array.shape(d));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// A cv::Mat over the array's memory. The array must be uint8, H x W or
// H x W x 3, with the samples of each row packed; rows may lie apart (a crop
// of a larger array), as a cv::Mat step allows. Anything else is refused
// rather than copied behind the caller's back.
cv::Mat viewOf(const py::object& image) {
    if (!py::isinstance<py::array>(image))
        throw py::type_error("contour_analogy: the image must be a numpy array of dtype uint8, not " +
                             py::str(py::type::of(image).attr("__name__")).cast<std::string>());
    const auto array = py::reinterpret_borrow<py::array>(image);
    if (!array.dtype().equal(py::dtype::of<std::uint8_t>()))
        throw py::type_error("contour_analogy: the image must be a numpy array of dtype uint8, not " +
                             py::str(array.dtype()).cast<std::string>());
    const bool grey = array.ndim() == 2;
    if (!grey && !(array.ndim() == 3 && array.shape(2) == 3))
        throw py::value_error("contour_analogy: the image must have shape (H, W) or (H, W, 3), not " +
                              shapeText(array));
    if (array.shape(0) == 0 || array.shape(1) == 0)
        throw py::value_error("contour_analogy: the image is empty, shape " + shapeText(array));
    if (array.shape(0) > INT_MAX || array.shape(1) > INT_MAX)
        throw py::value_error("contour_analogy: the image is too large, shape " + shapeText(array));
    const int channels = grey ? 1 : 3;
    const py::ssize_t rowBytes = array.shape(1) * channels;
    // A dimension of extent 1 may carry any stride in NumPy; it is never stepped.
    const bool packedRow = (array.shape(1) == 1 || array.strides(1) == channels) &&
                           (grey || array.strides(2) == 1);
    const py::ssize_t step = array.shape(0) == 1 ? rowBytes : array.strides(0);
    if (!packedRow || step < rowBytes)
        throw py::value_error(
            "contour_analogy: the image's pixels must be stored row by row, each row packed "
            "(strides " + py::str(py::cast(std::vector<py::ssize_t>(
                              array.strides(), array.strides() + array.ndim())))
                              .cast<std::string>() +
            "); pass numpy.ascontiguousarray(image)");
    // The library only reads the image.
    return cv::Mat(static_cast<int>(array.shape(0)), static_cast<int>(array.shape(1)),
                   CV_8UC(channels), const_cast<void*>(array.data()),
                   static_cast<std::size_t>(step));
}

// The array owns the cv::Mat (and so its pixels) through a capsule.
py::array arrayOf(cv::Mat mat) {
    auto owner = std::make_unique<cv::Mat>(std::move(mat));
    const cv::Mat& m = *owner;
    std::vector<py::ssize_t> shape{m.rows, m.cols}, strides{static_cast<py::ssize_t>(m.step[0]),
                                                            static_cast<py::ssize_t>(m.elemSize())};
    if (m.channels() > 1) {
        shape.push_back(m.channels());
        strides.push_back(1);
    }
    py::capsule base(owner.get(), [](void* p) { std::unique_ptr<cv::Mat>(static_cast<cv::Mat*>(p)); });
    owner.release();  // the capsule owns it now
    return py::array(py::dtype::of<std::uint8_t>(), shape, strides, m.data, base);
}

contour::Settings settingsOf(bool rgb, int threads) {
    return {rgb ? contour::ChannelOrder::RGB : contour::ChannelOrder::BGR, threads};
}

// Runs `make` on the image's view without the GIL and returns its cv::Mat
// as an array. `image` keeps the viewed memory alive meanwhile.
template <typename Make>
py::array withoutGil(const py::object& image, Make make) {
    const cv::Mat view = viewOf(image);
    cv::Mat result;
    {
        py::gil_scoped_release released;
        result = make(view);
    }
    return arrayOf(std::move(result));
}

// The Contours class keeps its own copy of the pixels, so it holds no array.
class PyContours {
public:
    PyContours(const py::object& image, int border, bool rgb, int threads) {
        const cv::Mat view = viewOf(image);
        py::gil_scoped_release released;
        contours_ = std::make_unique<contour::Contours>(view, border, settingsOf(rgb, threads));
    }

    int border() const { return contours_->border(); }
    py::tuple shape() const { return py::make_tuple(contours_->size().height, contours_->size().width); }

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
    std::unique_ptr<contour::Contours> contours_;
};

}  // namespace

PYBIND11_MODULE(contour_analogy, m) {
    m.doc() = R"(Contour detection by image analogy on NumPy arrays.

Images are uint8 arrays, H x W x 3 in blue-green-red order as OpenCV gives
them (rgb=True for red-green-blue arrays of scikit-image or Pillow; colour
results then come back in RGB order too), or H x W grey. Patterns are
numbered 0..13 (pattern p is the file HRB<p+1>.bmp of contour_patterns).
The border is 1 (as contour_levels) or 2 (as contour_patterns). threads=0
uses as many worker threads as OpenCV does; at most MAX_THREADS (1024). Wrong arrays raise TypeError
(dtype) or ValueError (shape, layout); wrong numbers raise ValueError.)";
    m.attr("__version__") = CONTOUR_VERSION;
    m.attr("__license__") = "MIT";
    m.attr("PATTERNS") = contour::kPatternCount;
    m.attr("LEVELS") = contour::kLevelCount;
    m.attr("MAX_THREADS") = contour::kMaxThreads;
    m.attr("LEVELS_BORDER") = contour::kLevelsBorder;
    m.attr("PATTERNS_BORDER") = contour::kPatternsBorder;

    // The library's std::invalid_argument reaches Python as ValueError with
    // its message: pybind11 translates it so by itself.

    m.def("grey_level_pairs", [] {
        std::vector<std::pair<int, int>> pairs;
        for (const contour::GreyLevelPair& pair : contour::greyLevelPairs())
            pairs.emplace_back(pair.dark, pair.light);
        return pairs;
    }, "The 14 grey-level pairs (dark, light), entry p being pattern p.");

    m.def("ranges", [](const py::object& image, int border, bool rgb, int threads) {
        return withoutGil(image, [&](const cv::Mat& view) {
            return contour::contourRanges(view, border, settingsOf(rgb, threads));
        });
    }, py::arg("image"), py::arg("border"), py::kw_only(), py::arg("rgb") = false,
       py::arg("threads") = 0,
       "H x W uint8: each pixel's range byte, the run [first, end) of its contour patterns, "
       "first in the low four bits, end in the high four bits (0: no contour).");

    m.def("votes", [](const py::object& image, int border, bool rgb, int threads) {
        return withoutGil(image, [&](const cv::Mat& view) {
            return contour::contourVotes(view, border, settingsOf(rgb, threads));
        });
    }, py::arg("image"), py::arg("border") = contour::kLevelsBorder, py::kw_only(),
       py::arg("rgb") = false, py::arg("threads") = 0,
       "H x W uint8: how many patterns find a contour at each pixel (0..14), as contour_levels counts.");

    m.def("level_map", [](const py::object& image, int level, int border, bool rgb, int threads) {
        return withoutGil(image, [&](const cv::Mat& view) {
            return contour::levelMap(view, level, border, settingsOf(rgb, threads));
        });
    }, py::arg("image"), py::arg("level"), py::arg("border") = contour::kLevelsBorder,
       py::kw_only(), py::arg("rgb") = false, py::arg("threads") = 0,
       "H x W x 3 uint8: the level map ContoursL<level>.bmp of contour_levels (level 1..4).");

    m.def("pattern_image", [](const py::object& image, int pattern, int border, bool rgb, int threads) {
        return withoutGil(image, [&](const cv::Mat& view) {
            return contour::patternImage(view, pattern, border, settingsOf(rgb, threads));
        });
    }, py::arg("image"), py::arg("pattern"), py::arg("border") = contour::kPatternsBorder,
       py::kw_only(), py::arg("rgb") = false, py::arg("threads") = 0,
       "H x W x 3 uint8: the image with the contour pixels of pattern 0..13 pure red "
       "(HRB<pattern+1>.bmp of contour_patterns).");

    m.def("pattern_mask", [](const py::object& image, int pattern, int border, bool rgb, int threads) {
        return withoutGil(image, [&](const cv::Mat& view) {
            return contour::patternMask(view, pattern, border, settingsOf(rgb, threads));
        });
    }, py::arg("image"), py::arg("pattern"), py::arg("border") = contour::kPatternsBorder,
       py::kw_only(), py::arg("rgb") = false, py::arg("threads") = 0,
       "H x W uint8: 255 at the contour pixels of pattern 0..13, 0 elsewhere.");

    py::class_<PyContours>(m, "Contours", R"(An image matched once; every output made from it
without matching again. Keeps its own copy of the pixels.)")
        .def(py::init<const py::object&, int, bool, int>(), py::arg("image"), py::arg("border"),
             py::kw_only(), py::arg("rgb") = false, py::arg("threads") = 0)
        .def_property_readonly("border", &PyContours::border)
        .def_property_readonly("shape", &PyContours::shape)
        .def("ranges", [](const PyContours& c) {
            return c.make([](const contour::Contours& matched) { return matched.ranges(); });
        })
        .def("votes", [](const PyContours& c) {
            return c.make([](const contour::Contours& matched) { return matched.votes(); });
        })
        .def("level_map", [](const PyContours& c, int level) {
            return c.make([level](const contour::Contours& matched) { return matched.levelMap(level); });
        }, py::arg("level"))
        .def("pattern_image", [](const PyContours& c, int pattern) {
            return c.make([pattern](const contour::Contours& matched) { return matched.patternImage(pattern); });
        }, py::arg("pattern"))
        .def("pattern_mask", [](const PyContours& c, int pattern) {
            return c.make([pattern](const contour::Contours& matched) { return matched.patternMask(pattern); });
        }, py::arg("pattern"));
}
