// Saving result images on other threads while keeping the order that a front
// end sees. Each submission is a save and a mark (creating the image's
// marker). Saves may run side by side; a mark runs only after its own save
// has finished and after the marks of all earlier submissions, so every
// image is complete before its marker exists and markers appear in
// submission order.
#pragma once

#include <functional>
#include <future>

namespace patterns {

class OrderedSaves {
public:
    OrderedSaves() = default;
    OrderedSaves(const OrderedSaves&) = delete;
    OrderedSaves& operator=(const OrderedSaves&) = delete;
    ~OrderedSaves() { waitForAll(); }

    // Starts `save` on a thread of its own (or runs both here when no thread
    // can be started). The result is ready once the mark has run; until then
    // whatever the save reads must stay unchanged.
    std::shared_future<void> submit(std::function<void()> save, std::function<void()> mark);

    // Returns once every submitted save and mark has run.
    void waitForAll();

private:
    std::shared_future<void> lastMarked_;
};

}  // namespace patterns
