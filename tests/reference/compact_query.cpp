// Loading the query image with the one-byte plane.
#include "compact_query.hpp"

#include "luminance.hpp"

namespace analogy {

std::optional<CompactQuery> loadCompactLuminance(const std::string& QUERY_IMAGE) {
    return loadQueryImage(QUERY_IMAGE, &CompactQuery::luminance, compactLuminancePlane);
}

}  // namespace analogy
