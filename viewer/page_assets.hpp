// The page's own files (HTML, CSS, JavaScript), compiled into the binary so
// the viewer needs nothing installed beside it. The list is fixed at build
// time and is the only set of static paths the server answers.
#pragma once

#include <span>
#include <string_view>

namespace contour::viewer {

struct PageAsset {
    std::string_view path;         // request path, "/" for the page itself
    std::string_view contentType;
    std::string_view body;
};

std::span<const PageAsset> pageAssets();

}  // namespace contour::viewer
