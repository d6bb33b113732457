// A fixed ring of slots passed from one thread to another: a producer fills
// a free slot and publishes it, a consumer takes the published slots in
// order and releases them for reuse. Memory is the slots given at the start,
// whatever the amount of work, and each side waits only when the ring is
// full or empty. Used between the row decoder and the matcher (batches of
// decoded rows) and between the matcher and the file writer (blocks of
// result rows); a slot holds many rows so that the threads seldom need to
// wake each other.
//
// Either side may give up: the producer closes the ring (after its last
// slot, or on failure), the consumer stops it (when it goes away early); the
// other side's waits then end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace analogy {

template <typename Slot>
class HandoffRing {
public:
    // `slots` must not be empty.
    explicit HandoffRing(std::vector<Slot> slots) : slots_(std::move(slots)) {}

    // Producer: the next slot to fill, once it is free; nullptr when the
    // consumer has stopped.
    Slot* waitForFree() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || published_ - released_ < slots_.size(); });
        return stopped_ ? nullptr : &slots_[published_ % slots_.size()];
    }

    // Producer: the slot from waitForFree is filled.
    void publish() { advance(published_); }

    // Producer: no slot will follow. Whatever the producer wrote before is
    // seen by the consumer once waitForReady returns nullptr.
    void close() { settle(closed_); }

    // Consumer: the next published slot; nullptr once the ring is closed and
    // every published slot has been taken, or when the consumer has stopped.
    Slot* waitForReady() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || closed_ || taken_ < published_; });
        if (stopped_ || taken_ == published_) return nullptr;
        return &slots_[taken_++ % slots_.size()];
    }

    // Consumer: the oldest slot taken is done with and free again.
    void release() { advance(released_); }

    // Consumer: no slot will be taken any more; the producer's waits end.
    void stop() { settle(stopped_); }

    // The slots themselves, for a side that works without a second thread.
    std::vector<Slot>& slots() { return slots_; }

private:
    void advance(std::size_t& count) {
        {
            std::lock_guard lock(mutex_);
            ++count;
        }
        changed_.notify_all();
    }
    void settle(bool& flag) {
        {
            std::lock_guard lock(mutex_);
            flag = true;
        }
        changed_.notify_all();
    }

    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t published_ = 0;  // guarded by mutex_, as are the three below
    std::size_t taken_ = 0;
    std::size_t released_ = 0;
    bool closed_ = false;
    bool stopped_ = false;
};

}  // namespace analogy
