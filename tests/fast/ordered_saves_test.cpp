// The order a front end sees when contour_patterns saves on other threads:
// each image complete before its marker, the markers in order, and the last
// marker last, even when later saves finish first.
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ordered_saves.hpp"

namespace {

using namespace std::chrono_literals;

// What happened, in the order it happened, across threads.
class EventLog {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

std::size_t positionOf(const std::vector<std::string>& events, const std::string& event) {
    for (std::size_t n = 0; n < events.size(); ++n)
        if (events[n] == event) return n;
    ADD_FAILURE() << event << " never happened";
    return events.size();
}

TEST(OrderedSaves, MarksFollowTheirImageAndEachOtherWhateverOrderSavesFinish) {
    constexpr int count = 8;
    EventLog log;
    patterns::OrderedSaves saves;
    for (int n = 0; n < count; ++n) {
        // Earlier saves take longer, so later ones would finish first.
        const auto delay = std::chrono::milliseconds(5 * (count - n));
        saves.submit(
            [&log, n, delay] {
                std::this_thread::sleep_for(delay);
                log.add("saved " + std::to_string(n));
            },
            [&log, n] { log.add("marked " + std::to_string(n)); });
    }
    saves.waitForAll();
    const auto events = log.events();
    ASSERT_EQ(events.size(), 2u * count);
    for (int n = 0; n < count; ++n) {
        EXPECT_LT(positionOf(events, "saved " + std::to_string(n)),
                  positionOf(events, "marked " + std::to_string(n)));
        if (n > 0) {
            EXPECT_LT(positionOf(events, "marked " + std::to_string(n - 1)),
                      positionOf(events, "marked " + std::to_string(n)));
        }
    }
    EXPECT_EQ(events.back(), "marked " + std::to_string(count - 1));
}

TEST(OrderedSaves, ASaveThatThrowsStillGetsItsMarkInOrderAndReportsTheError) {
    EventLog log;
    patterns::OrderedSaves saves;
    auto first = saves.submit([] { throw std::runtime_error("disk gone"); },
                              [&log] { log.add("marked 0"); });
    saves.submit([&log] { log.add("saved 1"); }, [&log] { log.add("marked 1"); });
    saves.waitForAll();
    EXPECT_THROW(first.get(), std::runtime_error);
    const auto events = log.events();
    EXPECT_LT(positionOf(events, "marked 0"), positionOf(events, "marked 1"));
}

}  // namespace
