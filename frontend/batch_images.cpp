// Walking the folders of a batch.
//
// A walk stays inside the folders it was given: a symbolic link is followed
// only when its target (with every link resolved) lies inside one of them,
// or when the user asked for links to be followed; a link back up the tree
// (`ln -s .. up`) would otherwise bring in every sibling folder. A folder is
// walked once however many ways lead to it, so no loop can form.
//
// Only regular files are read: each entry is opened where the walk found it
// without following a link and without waiting (launch::openPlainFile), and
// sniffed through that descriptor after fstat, so that a FIFO, a device or
// a socket is never opened for reading, and no name swapped meanwhile leads
// the read elsewhere. An empty file (as the kernel's files under /proc show
// themselves) holds no image and is not read at all.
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
#include "result_check.hpp"

namespace contour::frontend {

namespace fs = std::filesystem;

namespace {

using FolderId = std::pair<dev_t, ino_t>;

std::optional<FolderId> folderId(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return FolderId{info.st_dev, info.st_ino};
}

// A regular file that OpenCV recognises by its first bytes, read through the
// descriptor opened where the walk found it. PNG and JPEG are told without
// OpenCV's codecs, which are loaded only for other files and are given the
// descriptor's own name in /proc, so that they read the same file.
bool isImageFile(const fs::path& file) {
    const launch::CheckedFile opened = launch::openPlainFile(file);
    if (!opened.opened() || opened.bytes() == 0) return false;
    if (analogy::formatOfOpenFile(opened.file.get()) != analogy::ImageFormat::Other) return true;
    try {
        return codecs::haveImageReader("/proc/self/fd/" + std::to_string(opened.file.get()));
    } catch (const cv::Exception&) {
        return false;
    }
}

// Whether `inner` is `outer` or lies inside it; both without links.
bool isWithin(const fs::path& inner, const fs::path& outer) {
    const auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end();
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
    FolderWalk(WalkOptions options, const fs::path& outDir, BatchImages& found)
        : options_(options), found_(found) {
        if (auto id = folderId(outDir)) visited_.insert(*id);  // never input
    }

    // Starts the walk of a folder given: links inside the tree may lead
    // anywhere within it (or within another folder given).
    void addRoot(const fs::path& root) {
        std::error_code error;
        fs::path real = fs::canonical(root, error);
        if (!error) roots_.push_back(std::move(real));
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
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) != 0) return;
        if (S_ISLNK(entry.st_mode)) return visitLink(root, relative);
        if (S_ISDIR(entry.st_mode)) return visitFolder(root, relative);
        if (isImageFile(path)) found_.images.push_back({path, withoutExtension(relative)});
    }

    void visitFolder(const fs::path& root, const fs::path& relative) {
        if (options_.recursive && !isResultFolderName(relative.filename().string()))
            walk(root, relative);
    }

    // A link counts as what it leads to, when it may be followed. A link to
    // a file is read through its target, opened as the walk opens files.
    void visitLink(const fs::path& root, const fs::path& relative) {
        std::error_code error;
        const fs::path target = fs::canonical(root / relative, error);
        if (error || !mayFollowTo(target)) return;
        if (folderId(target)) return visitFolder(root, relative);
        if (isImageFile(target)) found_.images.push_back({root / relative, withoutExtension(relative)});
    }

    bool mayFollowTo(const fs::path& target) const {
        if (options_.followLinks) return true;
        return std::any_of(roots_.begin(), roots_.end(),
                           [&](const fs::path& root) { return isWithin(target, root); });
    }

    WalkOptions options_;
    BatchImages& found_;
    std::set<FolderId> visited_;
    std::vector<fs::path> roots_;  // the folders given, without links
};

std::string naturalNameOfFile(const fs::path& file) {
    std::string name = file.filename().stem().string();
    if (name.empty() || name == "." || name == "..") return "image";
    return name;
}

}  // namespace

bool isFolderOperand(const fs::path& operand) { return folderId(operand).has_value(); }

BatchImages expandBatchImages(const std::vector<fs::path>& operands, WalkOptions options,
                              const fs::path& outDir) {
    BatchImages found;
    FolderWalk walk(options, outDir, found);
    for (const auto& operand : operands)
        if (isFolderOperand(operand)) walk.addRoot(operand);
    for (const auto& operand : operands) {
        if (isFolderOperand(operand))
            walk.walk(operand, {});
        else
            found.images.push_back({operand, naturalNameOfFile(operand)});
    }
    return found;
}

}  // namespace contour::frontend
