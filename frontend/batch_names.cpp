// Working-directory names for batches.
#include "batch_names.hpp"

#include <cstdio>
#include <set>

#include "handoff_protocol.hpp"

namespace contour::frontend {

// Gives the images of a batch distinct directory names and, for flat batches, cuts a natural name
// down to its last part. A first pass collects all natural names as reserved, so a suffixed name
// never takes one that another image has by nature.
std::vector<std::string> uniqueWorkdirNames(const std::vector<std::string>& natural) {
    const std::set<std::string> reserved(natural.begin(), natural.end());

    std::set<std::string> taken;
    std::vector<std::string> names;
    for (const auto& name : natural) {
        std::string chosen = name;
        if (taken.count(chosen) > 0) {
            for (int suffix = 2;; ++suffix) {
                // For "a", "a", "a-2" the second "a" skips the reserved "a-2" and becomes "a-3",
                // so the third keeps its own name.
                chosen = name + "-" + std::to_string(suffix);
                if (taken.count(chosen) == 0 && reserved.count(chosen) == 0) break;
            }
        }
        taken.insert(chosen);
        names.push_back(chosen);
    }
    return names;
}

std::string flatImageName(const std::string& naturalName) {
    const std::size_t slash = naturalName.rfind('/');
    return slash == std::string::npos ? naturalName : naturalName.substr(slash + 1);
}

}  // namespace contour::frontend
