// Names of the per-image working directories of a batch: each image's natural
// name (see batch_images.hpp), made unique within the batch; and with
// `--flat`, the names of the results kept directly in the batch's folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace contour::frontend {

// One name per natural name, in the same order. A name taken by an earlier
// image gets "-2", "-3", ... appended, skipping names that another image of
// the batch has as its natural name, so the same list of images always maps to
// the same directories.
std::vector<std::string> uniqueWorkdirNames(const std::vector<std::string>& naturalNames);

// With --flat, where the working directories go inside --out: out of sight.
inline constexpr const char* kFlatWorkdirsFolder = ".contour";

// An image's name in a flat batch: the last part of its natural name (a
// folder's "2024/june/sea" is "sea"); made unique by uniqueWorkdirNames.
std::string flatImageName(const std::string& naturalName);
// The name of a kept result in a flat batch: launch::flatResultName.

}  // namespace contour::frontend
