// Contour ranges that may still be in the making. A run writes its first
// result image while the matcher is still at work: the matcher overwrites the
// luminance plane with ranges band by band on worker threads, bottom band
// first because a BMP is written bottom row first, and the writer waits only
// for rows that are not final yet. The matching then hides behind the first
// save instead of coming before it; the files and their order are unchanged.
#pragma once

#include <cstdint>
#include <memory>

#include "contour_range.hpp"
#include "fast_matcher.hpp"
#include "range_kernel_dispatch.hpp"
#include "pattern_bank.hpp"
#include "plane.hpp"
#include "result_rows.hpp"

namespace analogy {

// The most worker threads one matching may ask for; more is refused, so
// that no count of threads or bands made from it can overflow.
inline constexpr int kMaxWorkers = 1024;

class ContourRanges {
public:
    // Ranges that are already final.
    explicit ContourRanges(Plane<ContourRange> finished);

    // Starts matching `luminance` with the border `size` (>= 1) and returns
    // at once; the plane becomes the ranges, as toContourRanges makes them.
    // `workers` threads match (0: as many as OpenCV uses, at least one; at
    // most kMaxWorkers, else std::invalid_argument); if no thread can be
    // started the caller matches before this returns.
    static ContourRanges matchInBackground(Plane<std::uint8_t> luminance, int size,
                                           const PatternBank& bank,
                                           RangeKernel kernel = chosenRangeKernel(),
                                           int workers = 0);

    ContourRanges(ContourRanges&&) noexcept;
    ContourRanges& operator=(ContourRanges&&) noexcept;
    ~ContourRanges();  // waits for the workers

    int height() const;
    int width() const;

    // Row i (0 <= i < height()), waiting until its ranges are final.
    const ContourRange* row(int i) const;

    // `rows` reads this object's plane (see plane()); the returned source
    // makes each row only once that row's ranges are final.
    RowSource onceMatched(RowSource rows) const;

    // The plane itself, for row functions wrapped by onceMatched: a row may
    // be read only after row() has returned for it.
    const Plane<ContourRange>& plane() const;

    // Waits for every row and hands the finished plane over, leaving this
    // object empty.
    Plane<ContourRange> finish();

private:
    struct Job;
    explicit ContourRanges(std::unique_ptr<Job> job);
    std::unique_ptr<Job> job_;
};

}  // namespace analogy
