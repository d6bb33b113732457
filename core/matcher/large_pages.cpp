// Huge-page backed buffers for planes (see large_pages.hpp for why).
#include "large_pages.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace analogy {
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Large buffers freed and kept for the next request of the same size. A
// loop over photographs of one size asks for the same buffers call after
// call; handed back to the system they would come back as fresh pages, and
// on a virtual machine the faults of fresh pages cost as much as matching
// them. A few buffers and a bounded total are kept; an older one is freed
// to make room for a newer one.
class KeptBuffers {
public:
    // A kept buffer of exactly `bytes`, or null.
    void* take(std::size_t bytes) {
        const std::lock_guard lock(mutex_);
        for (std::size_t k = 0; k < kept_.size(); ++k)
            if (kept_[k].bytes == bytes) {
                void* memory = kept_[k].memory;
                total_ -= bytes;
                kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(k));
                return memory;
            }
        return nullptr;
    }

    // Keeps the buffer, or frees it when it alone is over the bound.
    void keep(void* memory, std::size_t bytes) noexcept {
        if (bytes > kMostBytes) return std::free(memory);
        const std::lock_guard lock(mutex_);
        while (!kept_.empty() && (kept_.size() == kMostBuffers || total_ + bytes > kMostBytes)) {
            std::free(kept_.front().memory);
            total_ -= kept_.front().bytes;
            kept_.erase(kept_.begin());
        }
        kept_.push_back({memory, bytes});  // never grows past kMostBuffers: reserved
        total_ += bytes;
    }

    KeptBuffers() { kept_.reserve(kMostBuffers); }

private:
    static constexpr std::size_t kMostBuffers = 4;
    static constexpr std::size_t kMostBytes = std::size_t{64} << 20;
    struct Kept {
        void* memory;
        std::size_t bytes;
    };
    std::mutex mutex_;
    std::vector<Kept> kept_;
    std::size_t total_ = 0;
};

// Never destroyed: buffers are freed until the very end of the process (a
// Python array at exit), after static objects are gone.
KeptBuffers& keptBuffers() {
    static KeptBuffers* const kept = std::make_unique<KeptBuffers>().release();
    return *kept;
}

// What a large request takes: whole huge pages.
std::size_t roundedToHugePages(std::size_t bytes) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (rounded < bytes) throw std::bad_alloc();
    return rounded;
}

}  // namespace

void* allocateLarge(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    void* memory = nullptr;
    if (bytes >= kHugePage) {
        const std::size_t rounded = roundedToHugePages(bytes);
        if (void* kept = keptBuffers().take(rounded)) return kept;
        // aligned_alloc wants a multiple of the alignment.
        memory = std::aligned_alloc(kHugePage, rounded);
        // Only a hint: where huge pages are off or short, ordinary pages serve.
        if (memory != nullptr) ::madvise(memory, rounded, MADV_HUGEPAGE);
    } else {
        memory = std::malloc(bytes);
    }
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

void freeLarge(void* memory, std::size_t bytes) noexcept {
    if (memory == nullptr) return;
    if (bytes < kHugePage) return std::free(memory);
    keptBuffers().keep(memory, (bytes + kHugePage - 1) / kHugePage * kHugePage);
}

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
        if (!(record->flags & cv::UMatData::USER_ALLOCATED))
            freeLarge(record->origdata, record->size);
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
