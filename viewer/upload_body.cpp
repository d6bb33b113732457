// The body is read through the library's content reader, which hands over
// the bytes as they come, so the size limit holds for every body type and a
// form body is never parsed as form fields.
#include "upload_body.hpp"

namespace contour::viewer {
namespace {

// Appends to `into` while the total stays within `maxBytes`.
bool appendWithin(std::string& into, const char* data, std::size_t length, std::size_t maxBytes) {
    if (length > maxBytes - into.size()) return false;
    into.append(data, length);
    return true;
}

// The first part that carries a file, else the first part.
std::optional<std::string> readMultipart(const httplib::ContentReader& content,
                                         std::size_t maxBytes) {
    std::string firstPart, firstFile;
    int part = -1;
    int filePart = -1;
    std::size_t total = 0;
    const bool whole = content(
        [&](const httplib::MultipartFormData& header) {
            ++part;
            if (filePart < 0 && !header.filename.empty()) filePart = part;
            return true;
        },
        [&](const char* data, std::size_t length) {
            if (length > maxBytes - total) return false;
            total += length;
            if (part == 0) firstPart.append(data, length);
            if (part == filePart) firstFile.append(data, length);
            return true;
        });
    if (!whole) return std::nullopt;
    return filePart >= 0 ? firstFile : firstPart;
}

}  // namespace

std::optional<std::string> readUploadBody(const httplib::Request& request,
                                          const httplib::ContentReader& content,
                                          std::size_t maxBytes) {
    if (request.is_multipart_form_data()) return readMultipart(content, maxBytes);
    std::string body;
    const bool whole = content([&](const char* data, std::size_t length) {
        return appendWithin(body, data, length, maxBytes);
    });
    if (!whole) return std::nullopt;
    return body;
}

}  // namespace contour::viewer
