// Names of the per-image working directories of a batch: each image's natural
// name (see batch_images.hpp), made unique within the batch.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace contour::frontend {

// One name per natural name, in the same order. A name taken by an earlier
// image gets "-2", "-3", ... appended, skipping names that another image of
// the batch has as its natural name, so the same list of images always maps to
// the same directories.
std::vector<std::string> uniqueWorkdirNames(const std::vector<std::string>& naturalNames);

}  // namespace contour::frontend
