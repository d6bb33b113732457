// The one-byte luminance plane of the fast path holds exactly the grey
// values of the reference plane TabL_Y.
#include "fast_support.hpp"
#include "test_support.hpp"

namespace {

using namespace analogy;

// The sizes are compared first, so the loops stay inside both planes. The byte is widened to int
// for the comparison, so a reference value outside 0..255 counts as a difference and does not
// wrap.
bool sameValues(const Plane<std::uint8_t>& compact, const Plane<int>& reference) {
    if (compact.height() != reference.height() || compact.width() != reference.width())
        return false;
    for (int i = 0; i < compact.height(); ++i)
        for (int j = 0; j < compact.width(); ++j)
            if (compact[i][j] != reference[i][j]) return false;
    return true;
}

TEST(CompactLuminance, HoldsTheReferenceGreyValues) {
    unsigned seed = 40;
    for (const auto& [rows, cols] : {std::pair{1, 1}, {1, 17}, {9, 1}, {64, 48}, {33, 101}}) {
        const cv::Mat srcL = testsupport::randomImage(rows, cols, CV_8UC3, seed++);
        EXPECT_TRUE(sameValues(compactLuminancePlane(srcL), luminancePlane(srcL)))
            << rows << "x" << cols;
    }
    // A view into a larger image has rows that are not contiguous.
    const cv::Mat large = testsupport::randomImage(40, 50, CV_8UC3, seed++);
    // The view takes 31 * 3 = 93 bytes of each 150-byte row, so code that steps by the view's own
    // width would read wrong pixels from the second row on.
    const cv::Mat view = large(cv::Rect(3, 5, 31, 20));
    EXPECT_TRUE(sameValues(compactLuminancePlane(view), luminancePlane(view)));
}

TEST(CompactLuminance, LoadsLikeTheReferenceAndRefusesWhatItCannotLoad) {
    testsupport::TempDir dir;
    const auto file = dir.path() / "query.png";
    // 21 rows by 13 columns: unequal sides show up a swap of width and height below.
    testsupport::writeImage(file, testsupport::randomImage(21, 13, CV_8UC3, 7));
    const auto compact = loadCompactLuminance(file.string());
    const auto reference = loadLuminance(file.string());
    // Stops here if either load failed, since both results are dereferenced next.
    ASSERT_TRUE(compact && reference);
    EXPECT_TRUE(testsupport::sameImage(compact->srcL, reference->srcL));
    EXPECT_EQ(compact->Width, 13);
    EXPECT_EQ(compact->Height, 21);
    EXPECT_TRUE(sameValues(compact->luminance, reference->TabL_Y));

    EXPECT_FALSE(loadCompactLuminance((dir.path() / "missing.png").string()));
    // This file exists, unlike the one above, but cannot be decoded; both must give an empty
    // result.
    testsupport::writeFile(dir.path() / "garbage.png", "not an image");
    EXPECT_FALSE(loadCompactLuminance((dir.path() / "garbage.png").string()));
}

}  // namespace
