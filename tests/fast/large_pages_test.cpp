// Planes and result images in huge-page memory: a buffer of a huge page or
// more starts on a huge page's boundary (else the kernel cannot map it so),
// a plane made unfilled still holds what is written to it, and a cv::Mat
// whose pixels come from the allocator lives, shares and frees as any other.
#include <cstdint>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "large_pages.hpp"
#include "plane.hpp"

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

TEST(LargePages, LargeBuffersStartOnAHugePage) {
    for (const std::size_t bytes : {kHugePage, kHugePage + 1, 3 * kHugePage - 7}) {
        void* memory = analogy::allocateLarge(bytes);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % kHugePage, 0u) << bytes;
        static_cast<unsigned char*>(memory)[bytes - 1] = 1;  // the last byte is ours
        analogy::freeLarge(memory);
    }
    void* small = analogy::allocateLarge(0);
    EXPECT_NE(small, nullptr);
    analogy::freeLarge(small);
}

TEST(LargePages, UnfilledPlaneKeepsWhatIsWritten) {
    analogy::Plane<std::uint8_t> plane(1500, 2001, analogy::Plane<std::uint8_t>::Unfilled{});
    for (int i = 0; i < plane.height(); ++i)
        for (int j = 0; j < plane.width(); ++j) plane[i][j] = static_cast<std::uint8_t>(i * 7 + j);
    EXPECT_EQ(plane[1499][2000], static_cast<std::uint8_t>(1499 * 7 + 2000));
    const analogy::Plane<int> filled(3, 4, -5);
    EXPECT_EQ(filled[2][3], -5);
}

TEST(LargePages, MatLivesSharesAndFreesAsAnyOther) {
    cv::Mat image;
    image.allocator = analogy::largePageMatAllocator();
    image.create(1200, 1000, CV_8UC3);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.data) % kHugePage, 0u);
    EXPECT_EQ(image.step[0], 3000u);
    image.setTo(cv::Scalar(1, 2, 3));
    cv::Mat shared = image;                      // one more reference
    const cv::Mat part = image(cv::Rect(10, 20, 30, 40));
    image.release();
    EXPECT_EQ(shared.at<cv::Vec3b>(1199, 999), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(part.at<cv::Vec3b>(39, 29), cv::Vec3b(1, 2, 3));
    const cv::Mat copy = shared.clone();  // OpenCV's own allocator
    shared.release();
    EXPECT_EQ(copy.at<cv::Vec3b>(600, 500), cv::Vec3b(1, 2, 3));
}

}  // namespace
