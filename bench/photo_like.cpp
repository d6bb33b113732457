// Built in layers, as a scene would be: sky-like background gradient, objects
// in front of it, texture, then the blur of a lens and the noise of a sensor.
#include "photo_like.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace bench {
namespace {

cv::Mat backgroundGradient(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    for (int i = 0; i < height; ++i) {
        auto* row = image.ptr<cv::Vec3b>(i);
        // v runs from 0 in the top row to 1 in the bottom one, and u likewise from left to right.
        // The max keeps an image one pixel high or wide from dividing by zero. The top left pixel
        // comes out as blue 200, green 170, red 120.
        const double v = static_cast<double>(i) / std::max(1, height - 1);
        for (int j = 0; j < width; ++j) {
            const double u = static_cast<double>(j) / std::max(1, width - 1);
            row[j] = cv::Vec3b(cv::saturate_cast<uchar>(200 - 120 * v + 30 * u),
                               cv::saturate_cast<uchar>(170 - 90 * v + 20 * std::sin(6 * u)),
                               cv::saturate_cast<uchar>(120 + 60 * v - 40 * u));
        }
    }
    return image;
}

cv::Scalar randomColour(cv::RNG& rng) {
    return cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
}

// Shapes may run over the edge, where OpenCV clips them, and later ones cover earlier ones. Every
// draw advances the caller's generator, so changing the count or the order of draws also changes
// the noise added afterwards.
void drawObjects(cv::Mat& image, cv::RNG& rng) {
    const int width = image.cols;
    const int height = image.rows;
    const int scale = std::max(1, std::min(width, height));
    for (int n = 0; n < 60; ++n) {
        const cv::Point centre(rng.uniform(0, width), rng.uniform(0, height));
        // The upper bound is exclusive: a shorter side of 4000 gives radii from 101 to 667. The
        // added 1 and 2 keep the range non-empty and the radius at least 1 for tiny images.
        const int radius = rng.uniform(scale / 40 + 1, scale / 6 + 2);
        switch (n % 4) {
            case 0:
                cv::circle(image, centre, radius, randomColour(rng), cv::FILLED, cv::LINE_AA);
                break;
            case 1:
                cv::rectangle(image, centre, centre + cv::Point(radius, radius / 2),
                              randomColour(rng), cv::FILLED, cv::LINE_AA);
                break;
            case 2:
                cv::ellipse(image, centre, cv::Size(radius, radius / 3), rng.uniform(0, 180), 0,
                            360, randomColour(rng), cv::FILLED, cv::LINE_AA);
                break;
            default:
                // A radius below 10 would give a thickness of 0, which cv::line rejects.
                cv::line(image, centre,
                         centre + cv::Point(rng.uniform(-radius, radius), rng.uniform(-radius, radius)),
                         randomColour(rng), std::max(1, radius / 10), cv::LINE_AA);
        }
    }
}

void addNoise(cv::Mat& image, cv::RNG& rng, double sigma) {
    // Signed 16-bit values hold negative noise and sums beyond 255; the conversion back to 8 bits
    // clamps them, so 250 + 12 becomes 255.
    cv::Mat noise(image.size(), CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
    cv::Mat sum;
    image.convertTo(sum, CV_16SC3);
    sum += noise;
    sum.convertTo(image, CV_8UC3);
}

}  // namespace

cv::Mat photoLikeImage(int width, int height, unsigned seed) {
    cv::RNG rng(seed);
    cv::Mat image = backgroundGradient(width, height);
    drawObjects(image, rng);
    addNoise(image, rng, 12.0);  // texture, softened by the lens below
    cv::GaussianBlur(image, image, cv::Size(5, 5), 1.2);
    addNoise(image, rng, 3.0);   // sensor noise
    return image;
}

}  // namespace bench
