// The whole run of contour_patterns, from the banner to the last marker, in
// the current working directory. Returns the exit status.
#pragma once

#include "fast_matcher.hpp"

namespace patterns {

// `match` is the fast matcher in the program; the benchmark's floor program
// passes one that finds no contours, and so runs everything else.
int runContourPatterns(analogy::RowMatcher match = analogy::matchContourRow);

}  // namespace patterns
