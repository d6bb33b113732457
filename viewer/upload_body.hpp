// Reading an upload's bytes whatever the request's body type: a raw body of
// any Content-Type (curl --data-binary sends form-encoded by default, which
// the HTTP library would otherwise parse and cap at 8 KB) or a multipart form
// (a browser's plain <form>), whose first file part is the image.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <httplib.h>

namespace contour::viewer {

// The upload's bytes, or nothing when they pass `maxBytes`.
std::optional<std::string> readUploadBody(const httplib::Request& request,
                                          const httplib::ContentReader& content,
                                          std::size_t maxBytes);

}  // namespace contour::viewer
