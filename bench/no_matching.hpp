// The floor programs' stand-in for the matcher: every pixel's contour range
// empty, written over the luminance plane as the matcher writes its ranges,
// so that a floor run holds the same memory and writes the same files with
// the same calls, only without matching.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "contour_range.hpp"
#include "contour_ranges.hpp"
#include "pattern_bank.hpp"
#include "plane.hpp"

inline analogy::ContourRanges noContourRanges(
    analogy::Plane<std::uint8_t> luminance, int, const analogy::PatternBank&) {
    std::fill_n(luminance.data(),
                static_cast<std::size_t>(luminance.width()) * luminance.height(),
                analogy::ContourRange{0});
    return analogy::ContourRanges(std::move(luminance));
}
