// Each submission is one task: its save, then a wait for the previous
// submission's task, then its mark. The chain of waits puts the marks in
// order; the saves are not in the chain, so they overlap.
#include "ordered_saves.hpp"

#include <exception>
#include <system_error>
#include <utility>

namespace patterns {
namespace {

void saveThenMarkAfter(const std::function<void()>& save, const std::function<void()>& mark,
                       const std::shared_future<void>& previous) {
    // A save that throws still lets the marks stay in order before the
    // exception reaches whoever waits on this submission.
    std::exception_ptr failure;
    try {
        save();
    } catch (...) {
        failure = std::current_exception();
    }
    if (previous.valid()) previous.wait();
    mark();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::shared_future<void> OrderedSaves::submit(std::function<void()> save,
                                              std::function<void()> mark) {
    std::shared_future<void> previous = lastMarked_;
    auto task = [save = std::move(save), mark = std::move(mark), previous] {
        saveThenMarkAfter(save, mark, previous);
    };
    try {
        lastMarked_ = std::async(std::launch::async, task).share();
    } catch (const std::system_error&) {
        // No thread to be had: do the work here, still in order.
        std::promise<void> done;
        try {
            task();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
        lastMarked_ = done.get_future().share();
    }
    return lastMarked_;
}

void OrderedSaves::waitForAll() {
    if (lastMarked_.valid()) lastMarked_.wait();
}

}  // namespace patterns
