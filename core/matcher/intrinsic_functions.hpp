// The function forms of OpenCV's universal intrinsics (v_add, v_le, ...) on
// every OpenCV 4. Releases before 4.9 offer only operators on the vector
// types (a + b, a <= b); later ones offer the functions and have dropped the
// operators since 4.11. The kernels call these names only, so the same code
// builds against both.
#pragma once

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/version.hpp>

#if CV_VERSION_MAJOR > 4 || (CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR >= 9)
#define CONTOUR_OPENCV_INTRINSIC_FUNCTIONS 1
#else
#define CONTOUR_OPENCV_INTRINSIC_FUNCTIONS 0
#endif

namespace analogy::simd {

#if CONTOUR_OPENCV_INTRINSIC_FUNCTIONS

using cv::v_add;
using cv::v_and;
using cv::v_gt;
using cv::v_le;
using cv::v_lt;
using cv::v_or;
using cv::v_shr;
using cv::v_sub;

#else

template <typename V>
inline V v_add(const V& a, const V& b) {
    return a + b;
}
template <typename V>
inline V v_sub(const V& a, const V& b) {
    return a - b;
}
template <typename V>
inline V v_and(const V& a, const V& b) {
    return a & b;
}
template <typename V>
inline V v_or(const V& a, const V& b) {
    return a | b;
}
// Comparisons give all bits set in the lanes where they hold.
template <typename V>
inline V v_le(const V& a, const V& b) {
    return a <= b;
}
template <typename V>
inline V v_lt(const V& a, const V& b) {
    return a < b;
}
template <typename V>
inline V v_gt(const V& a, const V& b) {
    return a > b;
}
// Shift right by a count known only at run time (the template form
// cv::v_shr<n> takes a constant).
template <typename V>
inline V v_shr(const V& a, int count) {
    return a >> count;
}

#endif

// a + b + c + ... lane by lane.
template <typename V, typename... More>
inline V v_add_all(const V& a, const More&... more) {
    V total = a;
    ((total = v_add(total, more)), ...);
    return total;
}

}  // namespace analogy::simd
