// contour_patterns: started by a front end in the working directory; takes no
// arguments.
#include "patterns_run.hpp"

int main() { return patterns::runContourPatterns(); }
