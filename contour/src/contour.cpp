// The public API over the programs' own kernels and row makers: the fast
// matcher's contour ranges, levels::levelMapRows and patterns::patternImageRow.
#include "contour/contour.hpp"

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "compact_luminance.hpp"
#include "contour_range.hpp"
#include "contour_ranges.hpp"
#include "image_matching.hpp"
#include "range_kernel_dispatch.hpp"
#include "large_pages.hpp"
#include "level_rows.hpp"
#include "pattern_bank.hpp"
#include "pattern_rows.hpp"
#include "votes_row.hpp"

namespace contour {

namespace {

using analogy::ContourRange;
using RangePlane = analogy::Plane<ContourRange>;

static_assert(kPatternCount == analogy::NumberOfPatterns);
static_assert(kLevelCount == levels::NumberOfLevels);
static_assert(kMaxThreads == analogy::kMaxWorkers);

// The public decoders of the range byte state the same as the core's.
constexpr bool sameDecoding() {
    for (int range = 0; range < 256; ++range) {
        const auto byte = static_cast<ContourRange>(range);
        if (votesOf(byte) != analogy::contourVotes(byte)) return false;
        for (int p = 0; p < kPatternCount; ++p)
            if (isContourOf(byte, p) != analogy::isContourOf(byte, p)) return false;
    }
    return true;
}
static_assert(sameDecoding());

[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument("contour: " + what); }

std::string depthName(int depth) {
    static constexpr const char* names[] = {"CV_8U",  "CV_8S",  "CV_16U", "CV_16S",
                                            "CV_32S", "CV_32F", "CV_64F", "CV_16F"};
    return depth >= 0 && depth < 8 ? names[depth] : "depth " + std::to_string(depth);
}

void checkImage(const cv::Mat& image) {
    if (image.empty()) refuse("the image is empty");
    if (image.dims != 2) refuse("the image must have two dimensions, not " + std::to_string(image.dims));
    if (image.depth() != CV_8U)
        refuse("the image must have 8-bit unsigned samples (CV_8U), not " + depthName(image.depth()));
    if (image.channels() != 1 && image.channels() != 3)
        refuse("the image must have 1 channel (grey) or 3 (colour), not " +
               std::to_string(image.channels()));
}

void checkBorder(int border) {
    if (border != kLevelsBorder && border != kPatternsBorder)
        refuse("the border must be 1 or 2 pixels, not " + std::to_string(border));
}

// The settings as this library reads them. A caller built against an older
// header passes a shorter Settings (its structSize says how long); one built
// against 1.0 passes {order, threads} without structSize, and its first
// field, a channel order (0 or 1), is smaller than any Settings that has a
// size.
struct Options {
    ChannelOrder order = ChannelOrder::BGR;
    int threads = 0;
};

constexpr std::uint32_t kSizedSettings = offsetof(Settings, threads) + sizeof(int);
static_assert(offsetof(Settings, structSize) == 0);

template <typename Field>
bool hasField(std::uint32_t structSize, std::size_t offset) {
    return offset + sizeof(Field) <= structSize;
}

Options optionsOf(const Settings& settings) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&settings);
    std::uint32_t first = 0;
    std::memcpy(&first, bytes, sizeof first);
    Options options;
    if (first < kSizedSettings) {  // 1.0: {ChannelOrder order; int threads;}
        int order = 0;
        std::memcpy(&order, bytes, sizeof order);
        std::memcpy(&options.threads, bytes + sizeof(int), sizeof options.threads);
        options.order = static_cast<ChannelOrder>(order);
        return options;
    }
    if (hasField<ChannelOrder>(first, offsetof(Settings, order))) options.order = settings.order;
    if (hasField<int>(first, offsetof(Settings, threads))) options.threads = settings.threads;
    return options;
}

void checkSettings(const Options& settings) {
    if (settings.threads < 0 || settings.threads > kMaxThreads)
        refuse("the number of threads must be 0 (automatic) to " + std::to_string(kMaxThreads) +
               ", not " + std::to_string(settings.threads));
    if (settings.order != ChannelOrder::BGR && settings.order != ChannelOrder::RGB)
        refuse("unknown channel order");
}

void checkPattern(int pattern) {
    if (pattern < 0 || pattern >= kPatternCount)
        refuse("the pattern must be 0..13, not " + std::to_string(pattern));
}

void checkLevel(int level) {
    if (level < 1 || level > kLevelCount)
        refuse("the level must be 1..4, not " + std::to_string(level));
}

// The image as the programs load it: blue-green-red, a grey file expanded to
// three equal channels. Shares the caller's pixels when they are that already.
cv::Mat programColour(const cv::Mat& image, ChannelOrder order) {
    if (image.channels() == 3 && order == ChannelOrder::BGR) return image;
    cv::Mat bgr;
    cv::cvtColor(image, bgr, image.channels() == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_RGB2BGR);
    return bgr;
}

analogy::SampleOrder sampleOrderOf(ChannelOrder order) {
    return order == ChannelOrder::RGB ? analogy::SampleOrder::Rgb : analogy::SampleOrder::Bgr;
}

// An image made whole here for the caller, in memory that faults in huge
// pages where the system allows (large_pages.hpp).
cv::Mat largePageMat(int height, int width, int type) {
    cv::Mat out;
    out.allocator = analogy::largePageMatAllocator();
    out.create(height, width, type);
    return out;
}

// A one-channel image made row by row from the range bytes of each row as
// the matcher hands the row over, while it is still in the cache:
// rowOf(ranges, pixels, width) fills a row of the result.
template <typename RowOf>
cv::Mat rangeImage(const cv::Mat& image, ChannelOrder order, int border, int threads,
                   RowOf rowOf) {
    cv::Mat out = largePageMat(image.rows, image.cols, CV_8UC1);
    const int Width = image.cols;
    analogy::matchImageRows(image, sampleOrderOf(order), border, analogy::initPatternBank(),
                            analogy::chosenRangeKernel(), threads,
                            [&out, Width, rowOf](int i, const ContourRange* in) {
                                rowOf(in, out.ptr<std::uint8_t>(i), Width);
                            });
    return out;
}

// The contour ranges of every pixel as a plane, for the results made from
// it row by row.
RangePlane matchRanges(const cv::Mat& image, ChannelOrder order, int border, int threads) {
    RangePlane ranges(image.rows, image.cols, RangePlane::Unfilled{});
    const auto Width = static_cast<std::size_t>(image.cols);
    analogy::matchImageRows(image, sampleOrderOf(order), border, analogy::initPatternBank(),
                            analogy::chosenRangeKernel(), threads,
                            [&ranges, Width](int i, const ContourRange* in) {
                                std::memcpy(ranges[i], in, Width);
                            });
    return ranges;
}

// A one-channel image made row by row from a plane of ranges.
template <typename RowOf>
cv::Mat planeImage(const RangePlane& ranges, RowOf rowOf) {
    const int Height = ranges.height(), Width = ranges.width();
    cv::Mat out = largePageMat(Height, Width, CV_8UC1);
    for (int i = 0; i < Height; ++i) rowOf(ranges[i], out.ptr<std::uint8_t>(i), Width);
    return out;
}

// A three-channel image made by a row maker of the programs, in the
// caller's channel order.
cv::Mat rowsImage(int height, int width, const analogy::RowSource& rows, ChannelOrder order) {
    cv::Mat out = largePageMat(height, width, CV_8UC3);
    for (int i = 0; i < height; ++i) rows(i, out.ptr<unsigned char>(i));
    if (order == ChannelOrder::RGB) cv::cvtColor(out, out, cv::COLOR_BGR2RGB);
    return out;
}

// The rows of the one-channel results: the range bytes, the vote counts,
// and one pattern's mask.
void rangeRow(const ContourRange* ranges, std::uint8_t* row, int width) {
    std::memcpy(row, ranges, static_cast<std::size_t>(width));
}

void votesRow(const ContourRange* ranges, std::uint8_t* row, int width) {
    analogy::votesOfRow(ranges, width, row);
}

// A row made pixel by pixel. The width is copied into a local: a byte store
// may alias anything, so the compiler would otherwise reload it after every
// pixel and not vectorise.
auto maskRow(int pattern) {
    return [pattern](const ContourRange* ranges, std::uint8_t* row, int width) {
        const int p = pattern, pixels = width;
        for (int j = 0; j < pixels; ++j)
            row[j] = static_cast<std::uint8_t>(analogy::isContourOf(ranges[j], p) ? 255 : 0);
    };
}

cv::Mat levelMapOf(const RangePlane& ranges, int level, ChannelOrder order) {
    return rowsImage(ranges.height(), ranges.width(), levels::levelMapRows(ranges, level), order);
}

cv::Mat patternImageOf(const cv::Mat& colour, const RangePlane& ranges, int pattern,
                       ChannelOrder order) {
    return rowsImage(ranges.height(), ranges.width(),
                     patterns::patternImageRows(colour, ranges, pattern), order);
}

Options checkCall(const cv::Mat& image, int border, const Settings& given) {
    checkImage(image);
    checkBorder(border);
    const Options settings = optionsOf(given);
    checkSettings(settings);
    return settings;
}

}  // namespace

const char* version() { return CONTOUR_VERSION_STRING; }

std::array<GreyLevelPair, kPatternCount> greyLevelPairs() {
    const analogy::PatternBank bank = analogy::initPatternBank();
    std::array<GreyLevelPair, kPatternCount> pairs{};
    for (int p = 0; p < kPatternCount; ++p) pairs[p] = {bank.GA[p], bank.SA[p]};
    return pairs;
}

struct Contours::Impl {
    cv::Mat colour;  // blue-green-red, owned
    RangePlane ranges;
    int border = kLevelsBorder;
    ChannelOrder order = ChannelOrder::BGR;
};

Contours::Contours(const cv::Mat& image, int border, const Settings& given)
    : impl_(std::make_unique<Impl>()) {
    const Options settings = checkCall(image, border, given);
    impl_->colour = programColour(image, settings.order);
    if (impl_->colour.data == image.data) impl_->colour = image.clone();
    impl_->ranges = matchRanges(impl_->colour, ChannelOrder::BGR, border, settings.threads);
    impl_->border = border;
    impl_->order = settings.order;
}

Contours::Contours(Contours&&) noexcept = default;
Contours& Contours::operator=(Contours&&) noexcept = default;
Contours::~Contours() = default;

int Contours::border() const { return impl_->border; }
cv::Size Contours::size() const { return impl_->colour.size(); }
cv::Mat Contours::ranges() const { return planeImage(impl_->ranges, rangeRow); }
cv::Mat Contours::votes() const { return planeImage(impl_->ranges, votesRow); }

cv::Mat Contours::levelMap(int level) const {
    checkLevel(level);
    return levelMapOf(impl_->ranges, level, impl_->order);
}

cv::Mat Contours::patternImage(int pattern) const {
    checkPattern(pattern);
    return patternImageOf(impl_->colour, impl_->ranges, pattern, impl_->order);
}

cv::Mat Contours::patternMask(int pattern) const {
    checkPattern(pattern);
    return planeImage(impl_->ranges, maskRow(pattern));
}

// The functions that give one image match the caller's image as it is (any
// channel order, a grey image as its own luminance): no copy of it is made.

cv::Mat contourRanges(const cv::Mat& image, int border, const Settings& given) {
    const Options settings = checkCall(image, border, given);
    return rangeImage(image, settings.order, border, settings.threads, rangeRow);
}

cv::Mat contourVotes(const cv::Mat& image, int border, const Settings& given) {
    const Options settings = checkCall(image, border, given);
    return rangeImage(image, settings.order, border, settings.threads, votesRow);
}

cv::Mat levelMap(const cv::Mat& image, int level, int border, const Settings& given) {
    const Options settings = checkCall(image, border, given);
    checkLevel(level);
    return levelMapOf(matchRanges(image, settings.order, border, settings.threads), level,
                      settings.order);
}

cv::Mat patternImage(const cv::Mat& image, int pattern, int border, const Settings& given) {
    const Options settings = checkCall(image, border, given);
    checkPattern(pattern);
    const cv::Mat colour = programColour(image, settings.order);
    return patternImageOf(colour, matchRanges(colour, ChannelOrder::BGR, border, settings.threads),
                          pattern, settings.order);
}

cv::Mat patternMask(const cv::Mat& image, int pattern, int border, const Settings& given) {
    const Options settings = checkCall(image, border, given);
    checkPattern(pattern);
    return rangeImage(image, settings.order, border, settings.threads, maskRow(pattern));
}

}  // namespace contour
