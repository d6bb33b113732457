// Huge-page backed buffers for planes (see large_pages.hpp for why).
#include "large_pages.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <memory>

namespace analogy {
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

void* allocateLarge(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    void* memory = nullptr;
    if (bytes >= kHugePage) {
        // aligned_alloc wants a multiple of the alignment.
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        if (rounded < bytes) throw std::bad_alloc();
        memory = std::aligned_alloc(kHugePage, rounded);
        // Only a hint: where huge pages are off or short, ordinary pages serve.
        if (memory != nullptr) ::madvise(memory, rounded, MADV_HUGEPAGE);
    } else {
        memory = std::malloc(bytes);
    }
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

void freeLarge(void* memory) noexcept { std::free(memory); }

namespace {

// OpenCV's own allocator's bookkeeping (steps, user data), with the pixels
// from allocateLarge.
class LargePageMatAllocator final : public cv::MatAllocator {
public:
    // cv::Mat::create() asks for fresh pixels only (`given` null); pixels
    // handed in are taken as the caller's, with the steps computed here.
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* given, std::size_t* step,
                           cv::AccessFlag, cv::UMatUsageFlags) const override {
        std::size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step != nullptr) step[i] = total;
            total *= static_cast<std::size_t>(sizes[i]);
        }
        auto record = std::make_unique<cv::UMatData>(this);
        auto* pixels = static_cast<uchar*>(given != nullptr ? given : allocateLarge(total));
        record->data = record->origdata = pixels;
        record->size = total;
        if (given != nullptr) record->flags |= cv::UMatData::USER_ALLOCATED;
        return record.release();  // OpenCV hands it back to deallocate()
    }

    bool allocate(cv::UMatData* record, cv::AccessFlag, cv::UMatUsageFlags) const override {
        return record != nullptr;
    }

    void deallocate(cv::UMatData* record) const override {
        if (record == nullptr) return;
        const std::unique_ptr<cv::UMatData> owned(record);
        if (!(record->flags & cv::UMatData::USER_ALLOCATED)) freeLarge(record->origdata);
        record->origdata = nullptr;
    }
};

}  // namespace

cv::MatAllocator* largePageMatAllocator() {
    // Never destroyed (see the header).
    static LargePageMatAllocator* const allocator = std::make_unique<LargePageMatAllocator>().release();
    return allocator;
}

}  // namespace analogy
