// Names of the per-image working directories of a batch: the image's file
// name without its extension, made unique within the batch.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace contour {

// One name per image, in the same order. An image whose natural name is
// taken by an earlier image gets "-2", "-3", ... appended, skipping names
// that another image of the batch has as its natural name, so the same list
// of images always maps to the same directories. A name that would leave the
// output directory ("." or "..") becomes "image".
std::vector<std::string> uniqueWorkdirNames(const std::vector<std::filesystem::path>& images);

}  // namespace contour
