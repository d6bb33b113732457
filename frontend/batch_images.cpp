// Walking the folders of a batch.
#include "batch_images.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <opencv2/core.hpp>

#include "display_text.hpp"
#include "handoff_protocol.hpp"
#include "image_codecs.hpp"
#include "image_format.hpp"

namespace contour::frontend {

namespace fs = std::filesystem;

namespace {

using FolderId = std::pair<dev_t, ino_t>;

std::optional<FolderId> folderId(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return FolderId{info.st_dev, info.st_ino};
}

// A regular file (after links) that OpenCV recognises by its first bytes.
// Anything else, a named pipe above all, is never opened. PNG and JPEG are
// told without OpenCV's codecs, which are loaded only for other files.
bool isImageFile(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (analogy::formatOfFile(file.string()) != analogy::ImageFormat::Other) return true;
    try {
        return codecs::haveImageReader(file.string());
    } catch (const cv::Exception&) {
        return false;
    }
}

bool isResultFolderName(const std::string& name) {
    return name == protocol::kLevelsResultFolder || name == protocol::kPatternsResultFolder;
}

std::string withoutExtension(const fs::path& relative) {
    fs::path name = relative;
    name.replace_extension();
    return name.generic_string();
}

class FolderWalk {
public:
    FolderWalk(bool recursive, const fs::path& outDir, BatchImages& found)
        : recursive_(recursive), found_(found) {
        if (auto id = folderId(outDir)) visited_.insert(*id);  // never input
    }

    void walk(const fs::path& root, const fs::path& relative) {
        const fs::path folder = relative.empty() ? root : root / relative;
        const auto id = folderId(folder);
        if (!id || !visited_.insert(*id).second) return;
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error))
            names.push_back(entry->path().filename().string());
        if (error) {
            found_.problems.push_back("cannot read folder " + launch::quotedPath(folder) + ": " +
                                      error.message());
            return;
        }
        std::sort(names.begin(), names.end());
        for (const auto& name : names) visit(root, relative / name);
    }

private:
    void visit(const fs::path& root, const fs::path& relative) {
        const fs::path path = root / relative;
        if (folderId(path)) {
            if (recursive_ && !isResultFolderName(relative.filename().string()))
                walk(root, relative);
            return;
        }
        if (isImageFile(path)) found_.images.push_back({path, withoutExtension(relative)});
    }

    bool recursive_;
    BatchImages& found_;
    std::set<FolderId> visited_;
};

std::string naturalNameOfFile(const fs::path& file) {
    std::string name = file.filename().stem().string();
    if (name.empty() || name == "." || name == "..") return "image";
    return name;
}

}  // namespace

bool isFolderOperand(const fs::path& operand) { return folderId(operand).has_value(); }

BatchImages expandBatchImages(const std::vector<fs::path>& operands, bool recursive,
                              const fs::path& outDir) {
    BatchImages found;
    FolderWalk walk(recursive, outDir, found);
    for (const auto& operand : operands) {
        if (isFolderOperand(operand))
            walk.walk(operand, {});
        else
            found.images.push_back({operand, naturalNameOfFile(operand)});
    }
    return found;
}

}  // namespace contour::frontend
