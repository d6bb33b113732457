// Writes the surest contours of a photograph (at least 4 of the 14 votes), as
// contour_levels writes ContoursL4.bmp.
#include <contour/contour.hpp>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: contour_example PHOTO OUTPUT.bmp\n");
        return 2;
    }
    const cv::Mat photo = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "contour_example: cannot read '%s'\n", argv[1]);
        return 1;
    }
    if (!cv::imwrite(argv[2], contour::levelMap(photo, 4))) {
        std::fprintf(stderr, "contour_example: cannot write '%s'\n", argv[2]);
        return 1;
    }
    return 0;
}
