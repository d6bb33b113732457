// Draws the sample photograph that ships with the repo: soft gradients, a few
// overlapping shapes of different contrast, text and sensor-like noise, so
// that every grey-level pair of the bank finds some contours in it.
#include <cstdio>
#include <random>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Channels are in OpenCV's BGR order: blue falls from 230 at the top towards 140 at the bottom,
// while red rises from 140 at the left towards 200 at the right.
cv::Mat skyGradient(int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC3);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            const double down = static_cast<double>(i) / rows;
            const double across = static_cast<double>(j) / cols;
            image.at<cv::Vec3b>(i, j) = cv::Vec3b(cv::saturate_cast<uchar>(230 - 90 * down),
                                                  cv::saturate_cast<uchar>(190 - 60 * down + 20 * across),
                                                  cv::saturate_cast<uchar>(140 + 60 * across));
        }
    return image;
}

// Later shapes cover earlier ones, so the order of the calls is the depth order. Positions scale
// with the image, but the house, tree and text have fixed pixel sizes; OpenCV clips whatever falls
// outside.
void drawScene(cv::Mat& image) {
    const int rows = image.rows, cols = image.cols;
    // Hills.
    std::vector<cv::Point> hill;
    for (int j = 0; j <= cols; j += 8)
        hill.emplace_back(j, static_cast<int>(rows * 0.62 + 40 * std::sin(j / 70.0)));
    // The two bottom corners close the wavy ridge into an area that fillPoly can fill down to the
    // lower edge.
    hill.emplace_back(cols, rows);
    hill.emplace_back(0, rows);
    cv::fillPoly(image, std::vector<std::vector<cv::Point>>{hill}, cv::Scalar(60, 120, 70), cv::LINE_AA);
    // Sun, a house, a tree, a lake.
    cv::circle(image, {cols * 4 / 5, rows / 5}, rows / 10, cv::Scalar(90, 225, 250), cv::FILLED, cv::LINE_AA);
    cv::rectangle(image, {cols / 6, rows / 2}, {cols / 6 + 130, rows / 2 + 110}, cv::Scalar(70, 90, 180), cv::FILLED);
    // At 640 x 480 the walls span x = 106 to 236 and the roof 91 to 251, so it overhangs 15 pixels
    // on each side with its peak centred at 171.
    const std::vector<cv::Point> roof = {{cols / 6 - 15, rows / 2}, {cols / 6 + 65, rows / 2 - 70}, {cols / 6 + 145, rows / 2}};
    cv::fillConvexPoly(image, roof, cv::Scalar(40, 40, 110), cv::LINE_AA);
    cv::rectangle(image, {cols / 6 + 50, rows / 2 + 50}, {cols / 6 + 80, rows / 2 + 110}, cv::Scalar(30, 50, 80), cv::FILLED);
    cv::rectangle(image, {cols / 6 + 95, rows / 2 + 20}, {cols / 6 + 120, rows / 2 + 45}, cv::Scalar(230, 230, 200), cv::FILLED);
    cv::line(image, {cols / 2 + 40, rows * 3 / 4}, {cols / 2 + 40, rows / 2 - 10}, cv::Scalar(30, 60, 90), 12);
    // Drawn after the trunk to hide its top end: the crown reaches down to rows / 2 + 15, the
    // trunk up to rows / 2 - 10.
    cv::circle(image, {cols / 2 + 40, rows / 2 - 40}, 55, cv::Scalar(40, 140, 50), cv::FILLED, cv::LINE_AA);
    cv::ellipse(image, {cols * 3 / 4, rows * 17 / 20}, {cols / 6, rows / 14}, 0, 0, 360, cv::Scalar(200, 150, 90), cv::FILLED, cv::LINE_AA);
    cv::putText(image, "contours", {cols / 2 - 60, rows / 8 + 20}, cv::FONT_HERSHEY_DUPLEX, 1.6,
                cv::Scalar(250, 250, 250), 2, cv::LINE_AA);
}

void addNoise(cv::Mat& image, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, 4.0);
    for (int i = 0; i < image.rows; ++i)
        for (int j = 0; j < image.cols; ++j)
            for (int c = 0; c < 3; ++c) {
                auto& sample = image.at<cv::Vec3b>(i, j)[c];
                // The sum is taken in double, then rounded and clamped to 0..255; a plain cast
                // could wrap a bright sample round to a dark one.
                sample = cv::saturate_cast<uchar>(sample + noise(generator));
            }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: make_sample OUTPUT [WIDTH HEIGHT]\n");
        return 2;
    }
    const int cols = argc == 4 ? std::atoi(argv[2]) : 640;
    const int rows = argc == 4 ? std::atoi(argv[3]) : 480;
    // atoi yields 0 for text that is not a number, so such arguments are also turned away here.
    if (cols < 64 || rows < 64) {
        std::fprintf(stderr, "make_sample: the image must be at least 64 x 64\n");
        return 2;
    }
    cv::Mat image = skyGradient(rows, cols);
    drawScene(image);
    // Blurring comes before the noise: it softens the hard rectangle edges, and in the other order
    // it would smooth the grain away too.
    cv::GaussianBlur(image, image, {3, 3}, 0.8);
    // The constant seed makes repeated runs of the same build draw the same noise.
    addNoise(image, 2026);
    if (!cv::imwrite(argv[1], image)) {
        std::fprintf(stderr, "make_sample: cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
