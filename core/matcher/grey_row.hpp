// A row of a colour image to luminance, as OpenCV's grey conversion gives
// it for 8-bit samples: (3735 B + 19235 G + 9798 R + 16384) >> 15, the BT.601
// weights in 15-bit fixed point. OpenCV's own conversion costs as much as
// half of matching when the luminance is made band by band beside the
// matcher; this one, on AVX-512BW, a small part of it. The tests hold it to
// cv::cvtColor on every colour; since the OpenCV loaded at run time may
// round otherwise (earlier versions used 14-bit weights), the matcher uses
// it only after a probe of many colours has found it equal there.
#pragma once

#include <cstdint>

namespace analogy {

// `pixels` samples of three bytes (blue first, or red first when `rgb`) to
// 16 times their luminance, as 16-bit words: the cells of
// contourRangesAvx512Scaled. Runs AVX-512BW instructions: call it only where
// rangeKernelAvailable(RangeKernel::Avx512) holds.
void scaledGreyRowAvx512(const std::uint8_t* colour, int pixels, bool rgb, std::uint16_t* grey);

// Whether scaledGreyRowAvx512 gives 16 times what the OpenCV of this
// process gives, in both orders, on a probe of 65536 colours (every blue and
// green level, red mixed in); worked out on the first call. False where
// AVX-512BW is missing.
bool greyRowMatchesOpenCv();

}  // namespace analogy
