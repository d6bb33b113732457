// Admitting a converting batch's images by the disk their BMPs take; see
// conversion_budget.hpp.
#include "conversion_budget.hpp"

#include <algorithm>

#include "result_bmp_size.hpp"

namespace contour::frontend {

// Computes the disk space of result BMPs and keeps count of how much of it admitted jobs hold.
// admit reserves a job's whole share, releaseResult returns it in parts, and releaseAll returns
// the rest and closes the share. Each release that frees something wakes the waiting side through
// the pipe, so that refused jobs can be tried again.
std::uint64_t resultBmpBytes(imagefile::ImageSize size) {
    if (size.width <= 0 || size.height <= 0) return 0;
    const auto width = static_cast<std::uint64_t>(size.width);
    const auto height = static_cast<std::uint64_t>(size.height);
    return std::max(protocol::resultBmpFileBytes(width, height), protocol::resultBmpFileBytes(height, width));
}

ConversionBudget::ConversionBudget(std::vector<std::optional<std::uint64_t>> resultBytes,
                                   std::size_t resultsPerImage, std::uint64_t limit)
    : resultBytes_(std::move(resultBytes)),
      resultsPerImage_(std::max<std::size_t>(1, resultsPerImage)),
      limit_(limit),
      shares_(resultBytes_.size()) {}

std::uint64_t ConversionBudget::defaultLimit(
    const std::vector<std::optional<std::uint64_t>>& resultBytes, std::size_t resultsPerImage,
    std::size_t imagesAtOnce) {
    // Unknown sizes are passed over. If none is known the limit is 0, every such job needs 1, and
    // they run one at a time.
    std::uint64_t largest = 0;
    for (const auto& bytes : resultBytes)
        if (bytes) largest = std::max(largest, *bytes);
    return largest * resultsPerImage * std::max<std::size_t>(1, imagesAtOnce);
}

// An image of unknown size counts as more than the whole budget: it runs alone.
std::uint64_t ConversionBudget::need(std::size_t job) const {
    if (!resultBytes_[job]) return limit_ + 1;
    return *resultBytes_[job] * resultsPerImage_;
}

bool ConversionBudget::admit(std::size_t job) {
    std::lock_guard lock(mutex_);
    Share& share = shares_.at(job);
    // Asking again for an admitted job must not reserve its share twice.
    if (share.open) return true;
    const std::uint64_t wanted = need(job);
    // Comparing `wanted` with the limit first keeps the unsigned subtraction from wrapping. With
    // limit 100 and 60 held, a job wanting 50 does not fit, as 60 > 50.
    const bool fits = wanted <= limit_ && held_ <= limit_ - wanted;
    if (!fits && open_ > 0) return false;
    // For an unknown size the share is split evenly, rounded down: limit 100 and 3 results give 33
    // each, and releaseAll returns the last 2.
    share.perResult = resultBytes_[job].value_or(wanted / resultsPerImage_);
    share.left = wanted;
    share.open = true;
    held_ += wanted;
    ++open_;
    return true;
}

// With mutex_ held.
void ConversionBudget::giveBack(Share& share, std::uint64_t bytes) {
    // The cap keeps `left` and `held_` from wrapping below zero when more results are released
    // than the share covers.
    bytes = std::min(bytes, share.left);
    share.left -= bytes;
    held_ -= bytes;
    if (bytes > 0) wake_.wake();
}

void ConversionBudget::releaseResult(std::size_t job) {
    std::lock_guard lock(mutex_);
    Share& share = shares_.at(job);
    if (share.open) giveBack(share, share.perResult);
}

void ConversionBudget::releaseAll(std::size_t job) {
    std::lock_guard lock(mutex_);
    Share& share = shares_.at(job);
    if (!share.open) return;
    giveBack(share, share.left);
    share.open = false;
    --open_;
    // Wakes even when no bytes were left, because a job too large for the budget waits for `open_`
    // to reach zero.
    wake_.wake();
}

std::uint64_t ConversionBudget::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

}  // namespace contour::frontend
