// Working-directory names for batches.
#include "batch_names.hpp"

#include <set>

namespace contour {

namespace {

std::string naturalName(const std::filesystem::path& image) {
    std::string name = image.filename().stem().string();
    if (name.empty() || name == "." || name == "..") return "image";
    return name;
}

}  // namespace

std::vector<std::string> uniqueWorkdirNames(const std::vector<std::filesystem::path>& images) {
    std::vector<std::string> natural;
    for (const auto& image : images) natural.push_back(naturalName(image));
    const std::set<std::string> reserved(natural.begin(), natural.end());

    std::set<std::string> taken;
    std::vector<std::string> names;
    for (const auto& name : natural) {
        std::string chosen = name;
        if (taken.count(chosen) > 0) {
            for (int suffix = 2;; ++suffix) {
                chosen = name + "-" + std::to_string(suffix);
                if (taken.count(chosen) == 0 && reserved.count(chosen) == 0) break;
            }
        }
        taken.insert(chosen);
        names.push_back(chosen);
    }
    return names;
}

}  // namespace contour
