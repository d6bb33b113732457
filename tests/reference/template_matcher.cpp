// Plain evaluation of all 26 window sums per pixel; see template_matcher.hpp.
#include "template_matcher.hpp"

namespace analogy {

void computeDiffPlanes(const Plane<int>& TabL_Y, int Height, int Width, int SA, int GA,
                       Plane<int>& DiffSA, Plane<int>& DiffGA) {
    for (int k = 0; k < Height; ++k)
        for (int l = 0; l < Width; ++l) {
            // Squaring makes lighter and darker deviations count alike: grey 100 against levels 96
            // and 128 gives 16 and 784. With greys and levels in 0..255, nine such squares total
            // at most 585225, well within int.
            const int toLight = TabL_Y[k][l] - SA;
            const int toDark = TabL_Y[k][l] - GA;
            DiffSA[k][l] = toLight * toLight;
            DiffGA[k][l] = toDark * toDark;
        }
}

namespace {

int windowSum(const Mask& mask, const Plane<int>& DiffSA, const Plane<int>& DiffGA, int i,
              int j) {
    int diff = 0;
    for (int m = 0; m < 3; ++m)
        for (int n = 0; n < 3; ++n) {
            const Plane<int>& plane = mask[m][n] == MaskCell::S ? DiffSA : DiffGA;
            // m and n run from 0 to 2, so the - 1 centres the window on (i, j); on an edge pixel
            // it would read outside the planes.
            diff += plane[i - 1 + m][j - 1 + n];
        }
    return diff;
}

}  // namespace

int selectTemplate(const Plane<int>& DiffSA, const Plane<int>& DiffGA, int i, int j) {
    int DiffMin = windowSum(PatternLRA[0], DiffSA, DiffGA, i, j);
    int SelectedTemplate = 0;
    for (int TemplateNumber = 1; TemplateNumber < NumberOfTemplates; ++TemplateNumber) {
        const int diff = windowSum(PatternLRA[TemplateNumber], DiffSA, DiffGA, i, j);
        // The strict comparison keeps the earlier template on a tie: sums 40, 25, 25 select
        // template 1, not 2.
        if (diff < DiffMin) {
            DiffMin = diff;
            SelectedTemplate = TemplateNumber;
        }
    }
    return SelectedTemplate;
}

void markContourPixel(cv::Mat& srcL, int i, int j) {
    // The access assumes 8-bit three-channel pixels, stored blue, green, red.
    srcL.at<cv::Vec3b>(i, j) = cv::Vec3b(0, 0, 255);
}

}  // namespace analogy
