// Loading the query image with the one-byte plane; the conversion itself is
// in compact_luminance_plane.cpp.
#include "compact_luminance.hpp"

#include "luminance.hpp"

namespace analogy {

std::optional<CompactQuery> loadCompactLuminance(const std::string& QUERY_IMAGE) {
    return loadQueryImage(QUERY_IMAGE, &CompactQuery::luminance, compactLuminancePlane);
}

}  // namespace analogy
