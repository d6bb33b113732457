// contour: the command people run to detect contours with contour_levels and
// contour_patterns; everything but the entry point lives in contour_frontend.
#include "commands.hpp"

int main(int argc, char** argv) { return contour::app::dispatch(argc, argv); }
