// How much disk the results of a converting batch (`--format` other than bmp)
// may take at once. The programs write every result as a 24-bit BMP, which
// stays until its conversion removes it; a batch that started programs as
// fast as processors allow would pile up BMPs faster than they convert. So
// an image's program starts only while the BMPs it will write, added to
// those of the images running or waiting for conversion, fit the budget.
//
// An image's share is known before it runs from its header's pixel size: one
// result is a BMP of rows padded to four bytes, times the program's result
// count. The share is taken when the image starts and given back one result
// at a time as each BMP is removed (converted, dropped, never written), the
// rest when the image ends. An image whose share alone exceeds the budget,
// or whose size its header does not tell, starts only when nothing else
// holds any: it runs alone, and the batch never waits forever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "image_header.hpp"
#include "run_driver.hpp"
#include "wake_pipe.hpp"

namespace contour::frontend {

// The bytes of one result BMP of an image of this size, as the programs
// write it: a 54-byte header and 24-bit rows padded to four bytes. An image
// turned by its Exif orientation gives the larger of both ways.
std::uint64_t resultBmpBytes(imagefile::ImageSize size);

class ConversionBudget : public launch::StartGate {
public:
    // `resultBytes`: per driver job, the bytes of one of its result BMPs,
    // nothing when unknown. `limit`: the bytes that may be held at once.
    ConversionBudget(std::vector<std::optional<std::uint64_t>> resultBytes,
                     std::size_t resultsPerImage, std::uint64_t limit);

    // The default limit: `imagesAtOnce` times the results of the largest
    // image whose size is known (jobs + 1 images: those running and one
    // more whose BMPs wait for conversion).
    static std::uint64_t defaultLimit(const std::vector<std::optional<std::uint64_t>>& resultBytes,
                                      std::size_t resultsPerImage, std::size_t imagesAtOnce);

    bool admit(std::size_t job) override;
    int wakeFd() const override { return wake_.fd(); }
    void drainWakeUps() override { wake_.drain(); }

    // One result BMP of `job` is gone or will never come. Any thread.
    void releaseResult(std::size_t job);
    // `job` has ended: whatever it still holds is given back. Any thread.
    void releaseAll(std::size_t job);

    std::uint64_t limit() const { return limit_; }
    std::uint64_t held() const;

private:
    struct Share {
        std::uint64_t perResult = 0;
        std::uint64_t left = 0;  // still held
        bool open = false;       // admitted and not yet ended
    };
    std::uint64_t need(std::size_t job) const;
    void giveBack(Share& share, std::uint64_t bytes);

    std::vector<std::optional<std::uint64_t>> resultBytes_;
    std::size_t resultsPerImage_;
    std::uint64_t limit_;
    mutable std::mutex mutex_;  // guards everything below
    std::vector<Share> shares_;
    std::uint64_t held_ = 0;
    std::size_t open_ = 0;
    launch::WakePipe wake_;
};

}  // namespace contour::frontend
