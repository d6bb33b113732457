// Matching in the background, band by band from the bottom, with the rows
// handed out as soon as every band below them is final.
#include "contour_ranges.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace analogy {

namespace {

// Short bands keep the first save waiting little for its first rows; the two
// rows copied per band stay small next to the plane.
constexpr int kBandRows = 32;

std::vector<std::uint8_t> copyOfRow(const Plane<std::uint8_t>& plane, int i) {
    return {plane[i], plane[i] + plane.width()};
}

}  // namespace

struct ContourRanges::Job {
    Plane<std::uint8_t> plane;
    int size = 1;
    RangeKernel kernel = RangeKernel::Scalar;  // set by matchInBackground
    PatternThresholds thresholds;

    // Band b holds the interior rows [bandStart[b], bandStart[b + 1]).
    // Matching overwrites rows in place, so the luminances of the row just
    // above and just below each band are copied before any band starts.
    std::vector<int> bandStart;
    std::vector<std::vector<std::uint8_t>> rowAbove, rowBelow;

    std::atomic<int> nextBand{0};  // counts down: bands are claimed bottom first

    std::mutex mutex;
    std::condition_variable rowsReady;
    std::vector<char> bandDone;  // guarded by mutex
    int firstDoneBand = 0;       // bands [firstDoneBand, bands) are done; guarded by mutex
    std::atomic<int> readyFrom{0};  // rows [readyFrom, Height) are final

    std::vector<std::vector<std::uint8_t>> scratch;  // two rows for each worker
    std::vector<std::jthread> workers;  // last, so they stop before the rest goes

    // Rows [first, last) of the interior, top to bottom. `above` and `here`
    // are scratch rows of the plane's width.
    void matchBand(int band, std::vector<std::uint8_t>& above, std::vector<std::uint8_t>& here) {
        const int Width = plane.width();
        const int first = bandStart[band], last = bandStart[band + 1];
        std::copy(rowAbove[band].begin(), rowAbove[band].end(), above.begin());
        for (int i = first; i < last; ++i) {
            std::copy(plane[i], plane[i] + Width, here.begin());
            const std::uint8_t* below = i + 1 == last ? rowBelow[band].data() : plane[i + 1];
            matchInteriorRow(kernel, thresholds, {above.data(), here.data(), below}, plane[i],
                             Width, size);
            above.swap(here);
        }
    }

    void markDone(int band) {
        {
            std::lock_guard lock(mutex);
            bandDone[band] = 1;
            while (firstDoneBand > 0 && bandDone[firstDoneBand - 1]) --firstDoneBand;
            // The top border rows were cleared before matching began.
            readyFrom.store(firstDoneBand == 0 ? 0 : bandStart[firstDoneBand],
                            std::memory_order_release);
        }
        rowsReady.notify_all();
    }

    // Worker w: claims bands from the bottom up until none is left.
    void work(int w) {
        for (;;) {
            const int band = nextBand.fetch_sub(1, std::memory_order_relaxed);
            if (band < 0) return;
            matchBand(band, scratch[2 * w], scratch[2 * w + 1]);
            markDone(band);
        }
    }

    void waitForRow(int i) {
        if (i >= readyFrom.load(std::memory_order_acquire)) return;
        std::unique_lock lock(mutex);
        rowsReady.wait(lock, [&] { return i >= readyFrom.load(std::memory_order_relaxed); });
    }

    void waitForAll() {
        waitForRow(0);
        workers.clear();  // joins
    }
};

ContourRanges::ContourRanges(std::unique_ptr<Job> job) : job_(std::move(job)) {}

ContourRanges::ContourRanges(Plane<ContourRange> finished) : job_(std::make_unique<Job>()) {
    job_->plane = std::move(finished);
}

ContourRanges::ContourRanges(ContourRanges&&) noexcept = default;
ContourRanges& ContourRanges::operator=(ContourRanges&&) noexcept = default;
ContourRanges::~ContourRanges() = default;

ContourRanges ContourRanges::matchInBackground(Plane<std::uint8_t> luminance, int size,
                                               const PatternBank& bank, RangeKernel kernel,
                                               int workers) {
    requireBorder(size);
    if (workers < 0 || workers > kMaxWorkers)
        throw std::invalid_argument("the number of workers must be 0..1024, not " +
                                    std::to_string(workers));
    auto job = std::make_unique<Job>();
    job->thresholds = patternThresholds(bank);
    job->plane = std::move(luminance);
    job->size = size;
    job->kernel = kernel;
    Plane<std::uint8_t>& plane = job->plane;
    const int Height = plane.height(), Width = plane.width();
    if (!hasInterior(Height, Width, size)) {
        for (int i = 0; i < Height; ++i) clearRow(plane[i], Width);
        return ContourRanges(std::move(job));
    }

    if (workers == 0) workers = std::clamp(cv::getNumThreads(), 1, kMaxWorkers);
    const int rows = Height - 2 * size;
    const int bands = std::min(rows, std::max((rows + kBandRows - 1) / kBandRows, 4 * workers));
    workers = std::min(workers, bands);
    for (int band = 0; band <= bands; ++band)
        job->bandStart.push_back(size + static_cast<int>(std::int64_t{rows} * band / bands));
    for (int band = 0; band < bands; ++band) {
        job->rowAbove.push_back(copyOfRow(plane, job->bandStart[band] - 1));
        job->rowBelow.push_back(copyOfRow(plane, job->bandStart[band + 1]));
    }
    for (int i = 0; i < size; ++i) clearRow(plane[i], Width);
    for (int i = Height - size; i < Height; ++i) clearRow(plane[i], Width);
    job->bandDone.assign(bands, 0);
    job->firstDoneBand = bands;
    job->readyFrom = Height - size;
    job->nextBand = bands - 1;

    // Made here, so that no worker allocates.
    job->scratch.assign(2 * static_cast<std::size_t>(workers), std::vector<std::uint8_t>(Width));
    Job& running = *job;
    running.workers.reserve(static_cast<std::size_t>(workers));
    int started = 0;
    try {
        for (; started < workers; ++started)
            running.workers.emplace_back([&running, w = started] { running.work(w); });
    } catch (const std::system_error&) {
        // Whatever is left is matched here, with the scratch rows of the
        // worker that could not start; workers that did start claim bands
        // alongside.
        running.work(started);
    }
    return ContourRanges(std::move(job));
}

int ContourRanges::height() const { return job_->plane.height(); }
int ContourRanges::width() const { return job_->plane.width(); }

const ContourRange* ContourRanges::row(int i) const {
    job_->waitForRow(i);
    return job_->plane[i];
}

RowSource ContourRanges::onceMatched(RowSource rows) const {
    return [job = job_.get(), rows = std::move(rows)](int i, unsigned char* bgr) {
        job->waitForRow(i);
        rows(i, bgr);
    };
}

const Plane<ContourRange>& ContourRanges::plane() const { return job_->plane; }

Plane<ContourRange> ContourRanges::finish() {
    job_->waitForAll();
    Plane<ContourRange> finished = std::move(job_->plane);
    job_.reset();
    return finished;
}

}  // namespace analogy
