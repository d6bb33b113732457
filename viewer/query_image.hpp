// Checks an uploaded file before any program sees it: it must be a PNG, JPEG,
// BMP, WebP or TIFF image whose header declares a size the programs can
// handle (checked before decoding), within the programs' own limits (the scan
// limit of progressive JPEGs among them), and it must load as the programs
// load their query image, from the file. The accepted image is re-encoded as
// PNG under one fixed name in the working directory, so the programs only
// ever read a file the viewer wrote itself and the browser can always show it.
//
// The check runs in a child process of the viewer under memory and processor
// limits (see upload_check.hpp), so a hostile file costs a bounded amount.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "image_header.hpp"
#include "result_check.hpp"

namespace contour::viewer {

using imagefile::ImageSize;
using imagefile::readImageSize;

// File name of the stored query image inside the working directory.
inline constexpr const char* kQueryFileName = "contour-view-query.png";

// Beginning of the name of the private file in which an upload waits for its
// check (the rest is made unique, so no file of the user's is ever replaced).
inline constexpr const char* kUploadFilePrefix = ".contour-view-upload.";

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

// Why a header's declared size is refused, or nothing. No header value can
// make the arithmetic overflow.
std::optional<std::string> declaredSizeRefusal(ImageSize size);

// The stored query at `path`, opened as contour::launch::openPlainFile opens a
// result: taken only when it is a PNG whose header declares a size that
// declaredSizeRefusal passes, as every query the viewer writes is. The
// viewer serves, lists and previews the query through this alone.
contour::launch::CheckedFile openStoredQuery(const std::filesystem::path& path);

// Loads the file `upload` in colour, as the programs load their query image,
// and on success writes the PNG to `destination`.
QueryCheck checkAndStoreQuery(const std::filesystem::path& upload,
                              const std::filesystem::path& destination);

}  // namespace contour::viewer
