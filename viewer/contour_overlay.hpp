// The contours drawn over the photograph, for the page's overlay view: the
// pixels of a vote level, or of one or several grey-level pairs, in one
// colour over the query image. The contour pixels come from the installed
// library's per-pixel contour ranges, never from the red of a pattern image:
// a photograph may hold pure red pixels of its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "image_tiles.hpp"
#include "preview_store.hpp"

namespace contour::viewer {

// What the overlay shows: the pixels with at least `level` votes (1..4), or,
// when `level` is 0, those of the pairs in `pairs` (0..13).
struct OverlayChoice {
    int level = 0;
    std::vector<int> pairs;
};

// The choice a request names: `level` "1".."4", or `pairs` a comma-separated
// list of pair numbers 1..14 as the page shows them. Nothing when neither or
// both are given, or a number is out of range.
std::optional<OverlayChoice> overlayChoiceFrom(std::string_view level, std::string_view pairs);

// The overlay's colour, blue-green-red: cyan, which no contour result uses.
inline constexpr std::array<std::uint8_t, 3> kOverlayBgr{255, 255, 0};

class ContourOverlay {
public:
    // The overlay of the query image at `query` (its upload `version`) for
    // `choice`, shrunk for `size`; a refusal when the image cannot be read.
    // Never throws.
    Preview make(const std::filesystem::path& query, std::uint64_t version,
                 const OverlayChoice& choice, PreviewSize size);

    // Tile `tile` of the query image, with the contours of `choice` over it
    // when one is given (the photograph alone otherwise): cut from the image
    // decoded once per upload, which the overlay keeps anyway. Never throws.
    Preview tile(const std::filesystem::path& query, std::uint64_t version,
                 const OverlayChoice* choice, const TileRequest& tile);

    // Has the image of upload `version` decoded on a thread of its own, so
    // that the first tile of an enlarged view need not wait for the whole
    // photograph's decode. One at a time: a call while one runs is dropped.
    void prepareImage(const std::filesystem::path& query, std::uint64_t version);

private:
    Preview cutTile(const std::filesystem::path& query, std::uint64_t version,
                    const OverlayChoice* choice, const TileRequest& tile);
    Preview paint(const std::filesystem::path& query, std::uint64_t version,
                  const OverlayChoice& choice, PreviewSize size);
    // The image and, when `withRanges`, its ranges, each made once per
    // upload; the file is opened through openStoredQuery. A refusal when it
    // cannot be loaded.
    std::optional<Preview> load(const std::filesystem::path& query, std::uint64_t version,
                                cv::Mat& image, cv::Mat& ranges, bool withRanges = true);

    std::mutex mutex_;
    std::mutex fullSizeTurn_;  // full-size overlays are made one at a time
    std::uint64_t version_ = 0;
    cv::Mat image_;
    cv::Mat ranges_;
    std::atomic<bool> preparing_ = false;
    std::mutex preparerTurn_;  // guards preparer_ itself
    std::jthread preparer_;    // last: joined before the image it fills goes
};

}  // namespace contour::viewer
