// Planes and result images in huge-page memory: a buffer of a huge page or
// more starts on a huge page's boundary (else the kernel cannot map it so),
// a plane made unfilled still holds what is written to it, and a cv::Mat
// whose pixels come from the allocator lives, shares and frees as any other;
// freed large buffers serve the next request of their size.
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
        analogy::freeLarge(memory, bytes);
    }
    void* small = analogy::allocateLarge(0);
    EXPECT_NE(small, nullptr);
    analogy::freeLarge(small, 0);
}

// A loop over photographs of one size gets the buffers it freed back, whole
// pages and all; another size gets other memory, and a kept buffer is not
// handed out twice.
TEST(LargePages, FreedBufferServesTheNextRequestOfItsSize) {
    const std::size_t bytes = 3 * kHugePage - 100;
    void* first = analogy::allocateLarge(bytes);
    static_cast<unsigned char*>(first)[0] = 42;
    analogy::freeLarge(first, bytes);
    void* again = analogy::allocateLarge(bytes - 5);  // the same huge pages
    EXPECT_EQ(again, first);
    EXPECT_EQ(static_cast<unsigned char*>(again)[0], 42);
    void* other = analogy::allocateLarge(bytes);
    EXPECT_NE(other, again);
    analogy::freeLarge(other, bytes);
    void* larger = analogy::allocateLarge(5 * kHugePage);
    EXPECT_NE(larger, other);
    analogy::freeLarge(larger, 5 * kHugePage);
    analogy::freeLarge(again, bytes - 5);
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
