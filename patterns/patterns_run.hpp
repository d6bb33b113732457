// The whole run of contour_patterns, from the banner to the last marker, in
// the current working directory. Returns the exit status.
#pragma once

namespace patterns {

int runContourPatterns();

}  // namespace patterns
