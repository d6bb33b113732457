// Finding and loading the codec module on first use.
//
// The module is looked for relative to the code that loads it (a program,
// a test, a library), never in the current directory or on a search path:
// - the file named by CONTOUR_CODECS_MODULE, and only that file, when set;
//   it must be a path (with a '/'), since dlopen looks a bare name up on the
//   loader's search path;
// - "contour/" beside the loading file (a library in the library directory);
// - "contour/" in the library directory as an installed program sees it;
// - the build tree's "lib/contour/", for files that live in the build tree.
// It is taken only when it carries this build's identity (codec_module.hpp).
// It is loaded once per process and never unloaded; a failure to load is
// remembered and reported the same way at every later call.
#include "image_codecs.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "codec_module.hpp"

namespace codecs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModuleFile = "libcontour_codecs.so";
constexpr std::string_view kModuleDescription = "the image codec module (OpenCV's image codecs)";

struct LoadedModule {
    const CodecFunctions* functions = nullptr;
    std::string error;
};

// The file the loader's own code was loaded from: a shared object, or the
// program itself (whose link map has no name).
fs::path fileOfThisCode() {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<const void*>(&fileOfThisCode), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) == 0 ||
        map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0')
        return "/proc/self/exe";
    return map->l_name;
}

fs::path folderOfThisCode() {
    std::error_code failed;
    const fs::path file = fs::canonical(fileOfThisCode(), failed);
    if (failed) return {};
    return file.parent_path();
}

bool isWithin(const fs::path& inner, const fs::path& outer) {
    const auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end();
}

std::vector<fs::path> candidateModules() {
    std::vector<fs::path> candidates;
    const fs::path origin = folderOfThisCode();
    if (origin.empty()) return candidates;
    candidates.push_back(origin / "contour" / kModuleFile);
    candidates.push_back((origin / CONTOUR_BINDIR_TO_LIBDIR / "contour" / kModuleFile).lexically_normal());
    const fs::path buildTree = CONTOUR_BUILD_TREE;
    if (isWithin(origin, buildTree)) candidates.push_back(buildTree / "lib" / "contour" / kModuleFile);
    return candidates;
}

std::string quoted(const fs::path& path) {
    std::string text = "'";
    text += path.string();
    text += "'";
    return text;
}

LoadedModule openModule(const fs::path& path) {
    LoadedModule loaded;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        loaded.error = "cannot load ";
        loaded.error += kModuleDescription;
        loaded.error += " ";
        loaded.error += quoted(path);
        loaded.error += ": ";
        loaded.error += reason != nullptr ? reason : "unknown error";
        return loaded;
    }
    const auto* identity = static_cast<const char*>(::dlsym(handle, CONTOUR_CODECS_IDENTITY_SYMBOL));
    if (identity == nullptr || std::string_view(identity) != CONTOUR_CODECS_IDENTITY) {
        loaded.error = quoted(path);
        loaded.error += " is not ";
        loaded.error += kModuleDescription;
        loaded.error += " of this build (";
        loaded.error += CONTOUR_CODECS_IDENTITY;
        loaded.error += ")";
        if (identity != nullptr) {
            loaded.error += " but of ";
            loaded.error += identity;
        }
        return loaded;  // the handle stays open: unloading OpenCV's codecs is not safe
    }
    using Entry = const CodecFunctions* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, CONTOUR_CODECS_ENTRY));
    const CodecFunctions* functions = entry != nullptr ? entry() : nullptr;
    if (functions == nullptr) {
        loaded.error = quoted(path);
        loaded.error += " has no table of codec functions";
        return loaded;
    }
    loaded.functions = functions;
    return loaded;
}

// A name without '/' in the variable, which dlopen would look for on the
// loader's search path, wherever that leads.
LoadedModule refusedBareName(std::string_view named) {
    LoadedModule refused;
    refused.error = kModuleVariable;
    refused.error += " must be the path of ";
    refused.error += kModuleDescription;
    refused.error += ", not the bare name ";
    refused.error += quoted(fs::path(named));
    refused.error += " (write ./";
    refused.error += named;
    refused.error += " for a file in the current directory)";
    return refused;
}

LoadedModule findAndOpenModule() {
    const char* named = std::getenv(kModuleVariable);
    if (named != nullptr && named[0] != '\0') {
        if (std::string_view(named).find('/') == std::string_view::npos) return refusedBareName(named);
        return openModule(named);
    }
    const std::vector<fs::path> candidates = candidateModules();
    for (const fs::path& candidate : candidates) {
        if (::access(candidate.c_str(), F_OK) == 0) return openModule(candidate);
    }
    LoadedModule missing;
    missing.error = "cannot find ";
    missing.error += kModuleDescription;
    missing.error += " ";
    missing.error += kModuleFile;
    missing.error += " (looked for";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        missing.error += i == 0 ? " " : ", ";
        missing.error += quoted(candidates[i]);
    }
    missing.error += "); set ";
    missing.error += kModuleVariable;
    missing.error += " to its path";
    return missing;
}

const CodecFunctions& module() {
    static const LoadedModule loaded = findAndOpenModule();
    if (loaded.functions == nullptr) throw ModuleUnavailable(loaded.error);
    return *loaded.functions;
}

}  // namespace

bool hasDicomSignature(std::span<const unsigned char> head) {
    constexpr std::size_t kPreamble = 128;
    constexpr std::string_view kMagic = "DICM";
    return head.size() >= kPreamble + kMagic.size() &&
           std::equal(kMagic.begin(), kMagic.end(), head.begin() + kPreamble);
}

bool reachesDicomReader(std::span<const unsigned char> head) {
    if (!hasDicomSignature(head)) return false;
    const auto startsWith = [&](std::string_view signature, std::size_t at = 0) {
        return head.size() >= at + signature.size() &&
               std::equal(signature.begin(), signature.end(), head.begin() + at,
                          [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
    };
    using namespace std::string_view_literals;
    const bool claimedFirst = startsWith("\xFF\xD8\xFF"sv) ||                 // JPEG
                              startsWith("\x89PNG\r\n\x1A\n"sv) ||           // PNG
                              startsWith("BM"sv) ||                           // BMP
                              startsWith("II*\0"sv) || startsWith("MM\0*"sv) || // TIFF
                              (startsWith("RIFF"sv) && startsWith("WEBP"sv, 8));  // WebP
    return !claimedFirst;
}

cv::Mat readImage(const std::string& path, int flags) {
    const CodecFunctions& codecs = module();
    // O_NONBLOCK: a FIFO is not waited for here (imread then fails on it).
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) {
        std::array<unsigned char, 132> head{};
        struct stat info {};
        const bool regular = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
        const ssize_t got = regular ? ::pread(descriptor, head.data(), head.size(), 0) : 0;
        ::close(descriptor);
        if (got > 0 && reachesDicomReader(std::span(head.data(), static_cast<std::size_t>(got))))
            return {};
    }
    return codecs.read(path, flags);
}

cv::Mat decodeImage(std::span<const unsigned char> bytes, int flags) {
    const CodecFunctions& codecs = module();
    if (bytes.empty() || reachesDicomReader(bytes)) return {};
    const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<unsigned char*>(bytes.data()));
    return codecs.decode(raw, flags);
}

bool encodeImage(const std::string& extension, const cv::Mat& image, std::vector<unsigned char>& encoded,
                 const std::vector<int>& params) {
    return module().encode(extension, image, encoded, params);
}

bool haveImageReader(const std::string& path) { return module().haveReader(path); }

void ensureLoaded() { module(); }

}  // namespace codecs
