// The whole run of contour_levels, from the hand-off to the last marker, in
// the current working directory. Returns the exit status.
#pragma once

#include "fast_matcher.hpp"

namespace levels {

// `match` is the fast matcher in the program; the benchmark's floor program
// passes one that finds no contours, and so runs everything else.
int runContourLevels(analogy::RowMatcher match = analogy::matchContourRow);

}  // namespace levels
