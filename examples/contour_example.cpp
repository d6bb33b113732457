// Writes the surest contours of a photograph (at least 4 of the 14 votes), as
// contour_levels writes ContoursL4.bmp.
#include <contour/contour.hpp>
#include <opencv2/imgcodecs.hpp>

int main(int argc, char** argv) {
    if (argc != 3) return 2;  // usage: contour_example PHOTO OUTPUT.bmp
    const cv::Mat photo = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (photo.empty()) return 1;
    return cv::imwrite(argv[2], contour::levelMap(photo, 4)) ? 0 : 1;
}
