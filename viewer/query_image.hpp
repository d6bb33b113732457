// Checks an uploaded file before any program sees it: it must be a PNG, JPEG,
// BMP, WebP or TIFF image whose header declares a size the programs can
// handle (checked before decoding), and OpenCV must decode it. The accepted image is
// re-encoded as PNG under one fixed name in the working directory, so the
// programs only ever read a file the viewer wrote itself and the browser can
// always show it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace viewer {

// File name of the stored query image inside the working directory.
inline constexpr const char* kQueryFileName = "contour-view-query.png";

// Largest image the viewer accepts, in pixels, so that one upload cannot take
// the programs' memory (a few bytes per pixel) and the page's past what a
// desktop machine has to spare.
inline constexpr long long kMaxQueryPixels = 40'000'000;

struct QueryCheck {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::string error;  // why the upload was refused, when !ok
};

// Decodes `bytes` in colour, as the programs load their query image, and on
// success writes the PNG to `destination`.
QueryCheck checkAndStoreQuery(std::string_view bytes, const std::filesystem::path& destination);

}  // namespace viewer
