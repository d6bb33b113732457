// Overlay images from the library's contour ranges. The ranges are matched
// once, with the border of contour_levels (1): a pixel's range depends only
// on its 3 x 3 neighbourhood, so the ranges of contour_patterns (border 2)
// are the same ones without the ring of pixels one step inside the edge,
// which the pairs' overlay leaves out.
#include "contour_overlay.hpp"

#include <charconv>
#include <new>

#include <contour/contour.hpp>

#include "file_refusal.hpp"
#include "image_loading.hpp"
#include "png_encoding.hpp"
#include "query_image.hpp"

namespace contour::viewer {
namespace {

// Turns one query image and its contour ranges into PNG overlays and tiles. The request's text
// becomes an OverlayChoice; load then supplies the decoded image and, where contours are wanted,
// its ranges, from a cache under mutex_ that holds one upload at a time. paint and cutTile mark
// the contours row by row, feed each image row with its marks to a BlockReducer and encode what it
// returns, while make and tile turn exceptions into 503 answers. prepareImage fills the same cache
// ahead of time from a background thread.
std::optional<int> numberIn(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so comparing `end` with the end of
    // the text is what refuses "3x"; empty text and numbers too large for an int come back as an
    // error.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

bool insideBorder(int x, int y, cv::Size size, int border) {
    return x >= border && y >= border && x < size.width - border && y < size.height - border;
}

// One byte per pixel of row `y`: nonzero where the choice sees a contour.
void markRow(const cv::Mat& ranges, int y, const OverlayChoice& choice, std::vector<std::uint8_t>& marks) {
    const std::uint8_t* range = ranges.ptr<std::uint8_t>(y);
    for (int x = 0; x < ranges.cols; ++x) {
        bool marked = false;
        // A level marks the pixels with that many votes or more: level 3 takes those with 3 and
        // with 4. Pairs are looked at only when the level is 0.
        if (choice.level > 0) {
            marked = contour::votesOf(range[x]) >= choice.level;
        } else if (insideBorder(x, y, ranges.size(), contour::kPatternsBorder)) {
            for (const int pair : choice.pairs) marked |= contour::isContourOf(range[x], pair);
        }
        marks[static_cast<std::size_t>(x)] = marked ? 1 : 0;
    }
}

}  // namespace

std::optional<OverlayChoice> overlayChoiceFrom(std::string_view level, std::string_view pairs) {
    // Equal emptiness means that both were given or neither was, and both cases are refused.
    if (level.empty() == pairs.empty()) return std::nullopt;
    OverlayChoice choice;
    if (!level.empty()) {
        const auto number = numberIn(level, 1, contour::kLevelCount);
        if (!number) return std::nullopt;
        choice.level = *number;
        return choice;
    }
    // Each round takes the number before the first comma and keeps the rest: "3,14" stores 2,
    // leaves "14", then stores 13 and ends. An empty item, as in ",3" or "1,,2", fails in
    // numberIn.
    while (!pairs.empty()) {
        const auto comma = pairs.find(',');
        const auto number = numberIn(pairs.substr(0, comma), 1, contour::kPatternCount);
        // Repeated numbers are kept, since marking a pixel twice changes nothing; the cap on the
        // list's length bounds the work markRow does per pixel however long the request is.
        if (!number || choice.pairs.size() >= contour::kPatternCount) return std::nullopt;
        choice.pairs.push_back(*number - 1);
        pairs = comma == std::string_view::npos ? std::string_view() : pairs.substr(comma + 1);
        if (comma != std::string_view::npos && pairs.empty()) return std::nullopt;  // "1,"
    }
    return choice;
}

std::optional<Preview> ContourOverlay::load(const std::filesystem::path& query,
                                            std::uint64_t version, cv::Mat& image,
                                            cv::Mat& ranges, bool withRanges) {
    // Held through decoding and matching, so that requests arriving together for a new upload wait
    // for one decode instead of each starting their own.
    std::lock_guard lock(mutex_);
    // The test for an empty image matters before the first load: version_ starts at 0 and would
    // otherwise match an upload numbered 0.
    if (version_ != version || image_.empty()) {
        const std::string name = query.filename().string();
        const contour::launch::CheckedFile file = openStoredQuery(query);
        if (!file.opened()) return noPreview(refusalStatus(file), refusalMessage(name, file));
        // Decodes the very file that was checked, even if its name has been given to another
        // since; `file` has to stay alive until the decoder is done, as the path refers to its
        // descriptor.
        analogy::LoadedImage loaded = analogy::loadImage(descriptorPath(file));
        if (loaded.bgr.empty())
            return noPreview(409, name + " cannot be decoded" +
                                      (loaded.error.empty() ? "" : ": " + loaded.error) + ".");
        // The old ranges go together with the old image, or the next overlay would draw the former
        // upload's contours. A refusal above returns before this point and leaves the cache as it
        // was.
        ranges_ = cv::Mat();
        image_ = std::move(loaded.bgr);
        version_ = version;
    }
    // Ranges are matched only when first asked for, so plain photograph tiles never wait for them.
    // If matching throws, the image stays cached and a later call tries again.
    if (withRanges && ranges_.empty()) ranges_ = contour::Contours(image_, contour::kLevelsBorder).ranges();
    // These copies share the cached pixels and count as owners: a caller may go on reading them
    // without the lock after another upload has replaced the cache. Callers must not write to
    // them.
    image = image_;
    ranges = ranges_;
    return std::nullopt;
}

void ContourOverlay::prepareImage(const std::filesystem::path& query, std::uint64_t version) {
    // The exchange tests and sets the flag in one step, so of two simultaneous calls only one goes
    // on.
    if (preparing_.exchange(true)) return;
    // The thread before may have cleared preparing_ before the call that
    // started it stored it: the turn makes this call wait for that.
    std::lock_guard turn(preparerTurn_);
    if (preparer_.joinable()) preparer_.join();  // it has ended: preparing_ was false
    // The path and version are captured by value because the thread outlives this call and the
    // caller's references.
    preparer_ = std::jthread([this, query, version] {
        try {
            cv::Mat image, ranges;
            load(query, version, image, ranges, false);
        } catch (const std::exception&) {
            // Only a head start: the tile that needs the image loads it again.
        }
        preparing_ = false;
    });
}

Preview ContourOverlay::make(const std::filesystem::path& query, std::uint64_t version,
                             const OverlayChoice& choice, PreviewSize size) {
    // bad_alloc derives from std::exception, so its handler must stay first to give the more
    // precise message.
    try {
        return paint(query, version, choice, size);
    } catch (const std::bad_alloc&) {
        return noPreview(503, "There is not enough memory for this overlay now.");
    } catch (const std::exception&) {
        return noPreview(503, "The overlay could not be made.");
    }
}

Preview ContourOverlay::tile(const std::filesystem::path& query, std::uint64_t version,
                             const OverlayChoice* choice, const TileRequest& tile) {
    try {
        return cutTile(query, version, choice, tile);
    } catch (const std::bad_alloc&) {
        return noPreview(503, "There is not enough memory for this tile now.");
    } catch (const std::exception&) {
        return noPreview(503, "The tile could not be made.");
    }
}

Preview ContourOverlay::cutTile(const std::filesystem::path& query, std::uint64_t version,
                                const OverlayChoice* choice, const TileRequest& tile) {
    cv::Mat image, ranges;
    if (auto refusal = load(query, version, image, ranges, choice != nullptr)) return *refusal;
    const auto region = tileRegion({image.cols, image.rows}, tile);
    if (!region) return noPreview(404, "There is no such tile of the photograph.");
    BlockReducer reducer({region->width, region->height}, region->factor, Reduction::Average, kOverlayBgr);
    std::vector<std::uint8_t> marks(static_cast<std::size_t>(image.cols));
    const std::span<const std::uint8_t> noMarks;
    for (int y = region->top; y < region->top + region->height; ++y) {
        // Marks the whole row, not just the tile's columns, because markRow tests the border in
        // image coordinates; the tile's part is cut out below.
        if (choice != nullptr) markRow(ranges, y, *choice, marks);
        const std::size_t left = static_cast<std::size_t>(region->left);
        const std::size_t width = static_cast<std::size_t>(region->width);
        reducer.addRow({image.ptr<std::uint8_t>(y) + left * 3, width * 3},
                       choice != nullptr ? std::span<const std::uint8_t>(marks).subspan(left, width) : noMarks);
    }
    auto png = encodePng(reducer.finish());
    if (!png) return noPreview(503, "The tile could not be encoded.");
    return {std::make_shared<const std::vector<std::uint8_t>>(std::move(*png)), 200, {},
            {image.cols, image.rows}};
}

Preview ContourOverlay::paint(const std::filesystem::path& query, std::uint64_t version,
                              const OverlayChoice& choice, PreviewSize size) {
    cv::Mat image, ranges;
    if (auto refusal = load(query, version, image, ranges)) return *refusal;
    // Taken only for full size, and after load has released mutex_, so that waiting for a turn
    // does not block smaller overlays or tiles. It is held until the PNG is encoded.
    std::unique_lock<std::mutex> turn(fullSizeTurn_, std::defer_lock);
    if (size == PreviewSize::Full) turn.lock();
    const analogy::ImageSize source{image.cols, image.rows};
    BlockReducer reducer(source, previewFactor(source, size), Reduction::Average, kOverlayBgr);
    std::vector<std::uint8_t> marks(static_cast<std::size_t>(image.cols));
    for (int y = 0; y < image.rows; ++y) {
        markRow(ranges, y, choice, marks);
        reducer.addRow({image.ptr<std::uint8_t>(y), static_cast<std::size_t>(image.cols) * 3}, marks);
    }
    auto png = encodePng(reducer.finish());
    if (!png) return noPreview(503, "The overlay could not be encoded.");
    return {std::make_shared<const std::vector<std::uint8_t>>(std::move(*png)), 200, {}, source};
}

}  // namespace contour::viewer
