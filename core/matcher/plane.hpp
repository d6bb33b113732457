// Plane: a Height x Width grid of values indexed [row][column], row 0 at the
// top of the image. The programs keep one: the one-byte luminance plane, which
// the fast matcher turns into the contour ranges in place; the reference
// matcher's luminance, difference and vote planes are Planes too. The rows
// live in one contiguous buffer so that a plane is a single allocation that
// frees itself; plane[i] yields a pointer to row i, which keeps the familiar
// plane[i][j] spelling.
#pragma once

#include <cstddef>
#include <vector>

#include "large_pages.hpp"

namespace analogy {

template <typename T>
class Plane {
public:
    Plane() = default;
    Plane(int height, int width, T fill = T{})
        : height_(height), width_(width),
          cells_(static_cast<std::size_t>(height) * static_cast<std::size_t>(width), fill) {}

    // A plane whose every cell the caller writes before reading it: no
    // value is written first.
    struct Unfilled {};
    Plane(int height, int width, Unfilled)
        : height_(height), width_(width),
          cells_(static_cast<std::size_t>(height) * static_cast<std::size_t>(width)) {}

    int height() const { return height_; }
    int width() const { return width_; }

    T* operator[](int row) { return cells_.data() + static_cast<std::size_t>(row) * width_; }
    const T* operator[](int row) const {
        return cells_.data() + static_cast<std::size_t>(row) * width_;
    }

    T* data() { return cells_.data(); }
    const T* data() const { return cells_.data(); }

    bool operator==(const Plane&) const = default;

private:
    int height_ = 0;
    int width_ = 0;
    std::vector<T, LargePageAllocator<T>> cells_;
};

}  // namespace analogy
