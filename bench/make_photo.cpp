// make_photo: writes the synthetic photograph that the program benchmark
// uses. Usage: make_photo OUT.png [WIDTH HEIGHT [SEED]]
#include <cstdio>
#include <cstdlib>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "photo_like.hpp"

int main(int argc, char** argv) {
    // Three arguments are refused because a width needs its height; a seed is taken only after
    // both.
    if (argc != 2 && argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s OUT.png [WIDTH HEIGHT [SEED]]\n", argv[0]);
        return 2;
    }
    const int width = argc >= 4 ? std::atoi(argv[2]) : 6000;
    const int height = argc >= 4 ? std::atoi(argv[3]) : 4000;
    const unsigned seed = argc == 5 ? static_cast<unsigned>(std::atoi(argv[4])) : 2024u;
    // std::atoi turns text that is not a number into 0, so a mistyped size is refused here. A
    // mistyped seed passes as seed 0.
    if (width < 1 || height < 1) {
        std::fprintf(stderr, "%s: width and height must be positive\n", argv[0]);
        return 2;
    }
    const cv::Mat image = bench::photoLikeImage(width, height, seed);
    // Status 1 means the image could not be written, status 2 a wrong command line.
    if (!cv::imwrite(argv[1], image)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
