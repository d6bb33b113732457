// contour_levels: started by a front end in the working directory; takes no
// arguments.
#include "levels_run.hpp"

int main() { return levels::runContourLevels(); }
