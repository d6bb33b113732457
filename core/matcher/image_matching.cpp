// Band-by-band matching from an image in memory: bands of rows claimed by the
// workers, each converted to luminance into the worker's scratch and matched
// row by row into one scratch row of ranges.
#include "image_matching.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "contour_ranges.hpp"
#include "fast_matcher.hpp"
#include "grey_row.hpp"
#include "range_kernel.hpp"

namespace analogy {

namespace {

// Rows per band: the band's luminance stays in the processor's second-level
// cache for all but the widest images, and a band is short enough for the
// workers to share the image evenly.
constexpr int kBandRows = 32;

void checkImage(const cv::Mat& image) {
    if (image.dims != 2 || image.depth() != CV_8U ||
        (image.channels() != 1 && image.channels() != 3))
        throw std::invalid_argument(
            "matching needs an 8-bit image of one or three channels, not type " +
            std::to_string(image.type()));
}

// A band's luminance and a row of ranges, kept by each thread from one band
// to the next and from one call to the next: a band is matched in tens of
// microseconds, and memory asked for per band would cost a sizeable part of
// that. Scratch for very wide images is given back after each use.
struct Scratch {
    std::vector<std::uint8_t> luminance;
    std::vector<std::uint16_t> scaled;  // 16 times the luminance, for scaled rows
    std::vector<ContourRange> ranges;

    void releaseIfLarge() {
        constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
        if (luminance.capacity() + 2 * scaled.capacity() + ranges.capacity() > kKeptBytes) {
            luminance = {};
            scaled = {};
            ranges = {};
        }
    }
};

Scratch& threadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

class BandMatcher {
public:
    BandMatcher(const cv::Mat& image, SampleOrder order, int size, const PatternBank& bank,
                RangeKernel kernel, const RangeRowSink& sink)
        : image_(image), order_(order), size_(size), thresholds_(patternThresholds(bank)),
          kernel_(kernel), sink_(sink), rows_(image.rows - 2 * size),
          bands_((rows_ + kBandRows - 1) / kBandRows), scaledRows_(usesScaledRows()) {}

    int bands() const { return bands_; }

    // Bands [first, end), in this thread's scratch memory.
    void matchBands(int first, int end) const {
        const auto Width = static_cast<std::size_t>(image_.cols);
        Scratch& scratch = threadScratch();
        if (scaledRows_)
            scratch.scaled.resize((kBandRows + 2) * Width);
        else
            scratch.luminance.resize((kBandRows + 2) * Width);
        scratch.ranges.resize(Width);
        for (int band = first; band < end; ++band) {
            if (scaledRows_)
                matchScaledBand(band, scratch.scaled, scratch.ranges);
            else
                matchBand(band, scratch.luminance, scratch.ranges);
        }
        scratch.releaseIfLarge();
    }

private:
    // Band b holds the interior rows [top, bottom).
    int bandTop(int band) const { return size_ + band * kBandRows; }
    int bandBottom(int band) const { return std::min(bandTop(band) + kBandRows, size_ + rows_); }

    void matchBand(int band, std::vector<std::uint8_t>& luminance,
                   std::vector<ContourRange>& ranges) const {
        const int Width = image_.cols;
        const int top = bandTop(band), bottom = bandBottom(band);
        // Luminance of rows top - 1 .. bottom, the band's neighbours included.
        convertRows(top - 1, bottom + 1, luminance.data());
        const auto lumRow = [&](int i) {
            return luminance.data() + static_cast<std::size_t>(i - (top - 1)) * Width;
        };
        for (int i = top; i < bottom; ++i) {
            matchInteriorRow(kernel_, thresholds_, {lumRow(i - 1), lumRow(i), lumRow(i + 1)},
                             ranges.data(), Width, size_);
            sink_(i, ranges.data());
        }
    }

    // With the AVX-512 kernel, rows of 16 times the luminance in 16-bit
    // words: the kernel's cells as it computes with them, loaded without
    // widening or shifting. For a bank whose counts it divides unscaled, a
    // row of at least 64 matched pixels, and a colour conversion found equal
    // to this OpenCV's.
    bool usesScaledRows() const {
        return kernel_ == RangeKernel::Avx512 && thresholds_.dividesUnscaled &&
               image_.cols - 2 * size_ >= 64 &&
               (image_.channels() == 1 || greyRowMatchesOpenCv());
    }

    void matchScaledBand(int band, std::vector<std::uint16_t>& luminance,
                         std::vector<ContourRange>& ranges) const {
        const int Width = image_.cols;
        const int top = bandTop(band), bottom = bandBottom(band);
        const auto lumRow = [&](int i) {
            return luminance.data() + static_cast<std::size_t>(i - (top - 1)) * Width;
        };
        for (int i = top - 1; i <= bottom; ++i) scaleRow(i, lumRow(i));
        for (int i = top; i < bottom; ++i) {
            contourRangesAvx512Scaled(thresholds_, {lumRow(i - 1), lumRow(i), lumRow(i + 1)},
                                      ranges.data(), size_, Width - size_);
            std::fill(ranges.begin(), ranges.begin() + size_, ContourRange{0});
            std::fill(ranges.end() - size_, ranges.end(), ContourRange{0});
            sink_(i, ranges.data());
        }
    }

    // Row i as 16 times its luminance.
    void scaleRow(int i, std::uint16_t* out) const {
        const auto* samples = image_.ptr<std::uint8_t>(i);
        if (image_.channels() == 3) {
            scaledGreyRowAvx512(samples, image_.cols, order_ == SampleOrder::Rgb, out);
        } else {
            for (int j = 0; j < image_.cols; ++j)
                out[j] = static_cast<std::uint16_t>(samples[j] << 4);
        }
    }

    // Rows [first, end) of the image as luminance, packed into `out`: a
    // grey image as it stands, a colour one by OpenCV's conversion.
    void convertRows(int first, int end, std::uint8_t* out) const {
        const cv::Mat rows = image_.rowRange(first, end);
        cv::Mat grey(end - first, image_.cols, CV_8UC1, out);
        if (image_.channels() == 1) {
            rows.copyTo(grey);
        } else {
            cv::cvtColor(rows, grey,
                         order_ == SampleOrder::Rgb ? cv::COLOR_RGB2GRAY : cv::COLOR_BGR2GRAY);
        }
        CV_Assert(grey.data == out);
    }

    const cv::Mat& image_;
    SampleOrder order_;
    int size_;
    PatternThresholds thresholds_;
    RangeKernel kernel_;
    const RangeRowSink& sink_;
    int rows_;   // interior rows
    int bands_;
    bool scaledRows_;
};

// OpenCV's pool (TBB on Debian) orders its threads' work in code built
// without ThreadSanitizer, which would take the bands' memory for shared
// without order; built with it, the matcher runs its bands on threads of
// its own, as many as OpenCV uses.
#if defined(__SANITIZE_THREAD__)
constexpr bool kOpenCvThreadsVisible = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kOpenCvThreadsVisible = false;
#else
constexpr bool kOpenCvThreadsVisible = true;
#endif
#else
constexpr bool kOpenCvThreadsVisible = true;
#endif

// Bands on OpenCV's own threads: its pool is warm, and its count is the
// one "as many as OpenCV uses" means. One band a stripe, so that the
// threads end together: the last stripe is the one left waiting for.
void matchOnOpenCvThreads(const BandMatcher& matcher) {
    const int stripes = matcher.bands();
    cv::parallel_for_(
        cv::Range(0, matcher.bands()),
        [&matcher](const cv::Range& bands) { matcher.matchBands(bands.start, bands.end); },
        stripes);
}

// Bands on `workers` threads of this call, the caller's one of them; each
// claims the next band until none is left. A failure in any stops the
// others' claims and is rethrown here.
void matchOnOwnThreads(const BandMatcher& matcher, int workers) {
    std::atomic<int> nextBand{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            for (;;) {
                const int band = nextBand.fetch_add(1, std::memory_order_relaxed);
                if (band >= matcher.bands()) return;
                matcher.matchBands(band, band + 1);
            }
        } catch (...) {
            nextBand.store(matcher.bands(), std::memory_order_relaxed);
            const std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;
        const int wanted = std::min(workers, matcher.bands()) - 1;
        try {
            for (int w = 0; w < wanted; ++w) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than asked: those started and this one share the bands.
        }
        work();
    }  // joins the helpers
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

void matchImageRows(const cv::Mat& image, SampleOrder order, int size, const PatternBank& bank,
                    RangeKernel kernel, int workers, const RangeRowSink& sink) {
    checkImage(image);
    requireBorder(size);
    if (workers < 0 || workers > kMaxWorkers)
        throw std::invalid_argument("the number of workers must be 0..1024, not " +
                                    std::to_string(workers));
    const int Height = image.rows, Width = image.cols;
    const std::vector<ContourRange> empty(static_cast<std::size_t>(std::max(Width, 0)), 0);
    if (!hasInterior(Height, Width, size)) {
        for (int i = 0; i < Height; ++i) sink(i, empty.data());
        return;
    }
    for (int i = 0; i < size; ++i) sink(i, empty.data());
    for (int i = Height - size; i < Height; ++i) sink(i, empty.data());
    const BandMatcher matcher(image, order, size, bank, kernel, sink);
    if (workers != 0)
        matchOnOwnThreads(matcher, workers);
    else if (kOpenCvThreadsVisible)
        matchOnOpenCvThreads(matcher);
    else
        matchOnOwnThreads(matcher, std::clamp(cv::getNumThreads(), 1, kMaxWorkers));
}

}  // namespace analogy
