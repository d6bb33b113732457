// Keeping an upload's own name beside the stored query; see upload_name.hpp.
#include "upload_name.hpp"

#include <unistd.h>

#include <cerrno>
#include <span>

#include "atomic_file.hpp"
#include "json_text.hpp"
#include "result_check.hpp"

namespace contour::viewer {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t sequenceLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (text.size() < length || !cli::isValidUtf8(text.substr(0, length))) return 0;
    return length;
}

// Characters that break a line or drive a terminal: C0 and C1 controls,
// DEL, and the line and paragraph separators.
bool isControl(std::string_view character) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(character[i]); };
    if (character.size() == 1) return byte(0) < 0x20 || byte(0) == 0x7f;
    if (character.size() == 2) return byte(0) == 0xc2 && byte(1) < 0xa0;
    return character == "\xe2\x80\xa8" || character == "\xe2\x80\xa9";
}

}  // namespace

std::string uploadDisplayName(std::string_view raw) {
    const auto slash = raw.find_last_of("/\\");
    if (slash != std::string_view::npos) raw.remove_prefix(slash + 1);
    std::string name;
    while (!raw.empty()) {
        const std::size_t bytes = sequenceLength(raw);
        if (bytes == 0) {  // not UTF-8: dropped
            raw.remove_prefix(1);
            continue;
        }
        if (!isControl(raw.substr(0, bytes))) {
            if (name.size() + bytes > kMaxUploadNameBytes) break;
            name.append(raw.substr(0, bytes));
        }
        raw.remove_prefix(bytes);
    }
    return name;
}

bool storeUploadName(const std::filesystem::path& workdir, const std::string& name) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    const std::filesystem::path file = workdir / kQueryNameFileName;
    if (contour::launch::writeFileAtomically(file, std::span<const unsigned char>(bytes, name.size())))
        return true;
    // The name there is the previous image's: a done record of the new one
    // must not be shown under it. Removing takes no room on a full disk.
    ::unlink(file.c_str());
    return false;
}

std::string storedUploadName(const std::filesystem::path& workdir) {
    const contour::launch::CheckedFile file = contour::launch::openPlainFile(workdir / kQueryNameFileName);
    if (!file.opened()) return {};
    // Four times the longest name: room for what the sanitising drops.
    std::string text(4 * kMaxUploadNameBytes, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(file.file.get(), text.data() + got, text.size() - got,
                                  static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return uploadDisplayName(text);
}

}  // namespace contour::viewer
