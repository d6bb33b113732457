// The whole run of contour_levels, from the hand-off to the last marker, in
// the current working directory. Returns the exit status.
#pragma once

namespace levels {

int runContourLevels();

}  // namespace levels
