// floor_levels: what contour_levels costs without any matching. The same run
// (hand-off, load and luminance plane, four maps and markers written with the
// same calls), but no pixel gets a vote, so every map is plain white. The
// program benchmark measures contour_levels against it.
#include "levels_run.hpp"
#include "no_matching.hpp"

int main() { return levels::runContourLevels(noContourRow); }
