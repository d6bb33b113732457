// Memory for whole image planes, asking the kernel for transparent huge pages.
//
// A plane of megabytes is touched page by page the first time it is written,
// and each 4 KB page costs a fault. On virtual machines a fault is dear: the
// faults of a 6-megapixel plane cost more than matching it. A buffer of at
// least one huge page (2 MB) is therefore aligned to 2 MB and marked with
// madvise(MADV_HUGEPAGE), so that the kernel maps it 512 pages at a time
// where it can (where huge pages are off, nothing changes). Smaller buffers
// come from the ordinary heap. A few large buffers freed are kept for the
// next request of the same size (a loop over photographs of one size), so
// that their pages are not faulted in again.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include <opencv2/core/mat.hpp>

namespace analogy {

// At least `bytes` bytes (one when zero), suitably aligned for any scalar;
// throws std::bad_alloc when there is no memory. Its contents are whatever
// the memory held before.
void* allocateLarge(std::size_t bytes);
// Frees what allocateLarge(bytes) gave, with the same `bytes`.
void freeLarge(void* memory, std::size_t bytes) noexcept;

// A std::allocator-like allocator for planes of trivial values: its memory
// comes from allocateLarge, and an element constructed without a value is
// left uninitialised (default-initialised), so that a plane that is written
// whole before it is read is not written twice.
template <typename T>
struct LargePageAllocator {
    static_assert(std::is_trivially_copyable_v<T>);
    using value_type = T;

    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocateLarge(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { freeLarge(p, n * sizeof(T)); }

    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const LargePageAllocator<U>&) const noexcept { return true; }
};

// An OpenCV allocator whose matrices' pixels come from allocateLarge: set it
// on an empty cv::Mat before create(), for an image made whole here and
// handed to the caller. It lives as long as the process, since a matrix may
// be freed late, after static objects are gone (a Python array at exit).
cv::MatAllocator* largePageMatAllocator();

}  // namespace analogy
