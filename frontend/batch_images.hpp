// The images of a batch. A file given on the command line is one image; a
// folder stands for the images in it (with `recursive`, in its subfolders
// too), chosen by their content, not their names, in an order that depends
// only on the names (never on the order the file system lists them in). Each
// image comes with its natural working-directory name: the file's name
// without extension, or for an image found in a folder its path relative to
// that folder without extension, so that the working directories mirror the
// folder tree.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace contour::frontend {

struct BatchImage {
    std::filesystem::path file;  // as given, or the folder as given joined with the path inside
    std::string naturalName;     // e.g. "sea", or "2024/june/sea" for a folder's image
};

struct BatchImages {
    std::vector<BatchImage> images;
    std::vector<std::string> problems;  // folders that could not be read, one message each
};

// How folders are walked: into their subfolders or not, and whether links
// that lead outside the folders given are followed.
struct WalkOptions {
    bool recursive = false;
    bool followLinks = false;
};

// True when `operand` names a folder (after following links).
bool isFolderOperand(const std::filesystem::path& operand);

// Expands the operands in order. Inside a folder, only regular files are
// read, and a symbolic link is followed only when its target lies inside a
// folder given (or with `followLinks`). Never entered: `outDir` (the batch's
// own output, whose result images are valid images), any result folder, and
// a folder already visited (a link may lead back up the tree).
BatchImages expandBatchImages(const std::vector<std::filesystem::path>& operands,
                              WalkOptions options, const std::filesystem::path& outDir);

}  // namespace contour::frontend
