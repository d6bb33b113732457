// floor_patterns: what contour_patterns costs without any matching. The same
// run (banner, hand-off, load and luminance plane, fourteen result files and
// markers written with the same calls), but no pixel is a contour pixel, so
// every file is an unpainted copy of the query image. The program benchmark
// measures contour_patterns against it.
#include "no_matching.hpp"
#include "patterns_run.hpp"

int main() { return patterns::runContourPatterns(noContourRow); }
