// core_only: a program that links OpenCV's core and nothing else of it, and
// does next to nothing. Its start-up is the floor that the programs' and
// contour's own start-up is measured against (bench/startup.sh).
#include <opencv2/core.hpp>

int main() {
    // One call into the library, so that the link cannot be dropped.
    return cv::getNumberOfCPUs() > 0 ? 0 : 1;
}
