// Making and keeping previews; see preview_store.hpp.
#include "preview_store.hpp"

#include "bmp_rows.hpp"
#include "png_encoding.hpp"
#include "png_row_decoder.hpp"

namespace contour::viewer {
namespace {

// The card is 220 CSS pixels wide; twice that stays sharp on a high-density
// screen. The large view fits a big monitor.
constexpr int kCardBox = 440;
constexpr int kLargeBox = 2048;

std::string fullKey(const std::string& key, PreviewSize size) {
    return key + '/' + previewSizeName(size);
}

std::unique_ptr<analogy::RowDecoder> openRows(const PreviewSource& source) {
    std::string error;
    if (source.isBmp) return openBmpRows(source.file, error);
    return analogy::openPngRows(source.file.string()).decoder;
}

}  // namespace

int previewFactor(analogy::ImageSize size, PreviewSize preview) {
    switch (preview) {
    case PreviewSize::Card: return factorToFit(size, kCardBox);
    case PreviewSize::Large: return factorToFit(size, kLargeBox);
    case PreviewSize::Full: break;
    }
    return 1;
}

bool keptAtSize(PreviewSize size) { return size != PreviewSize::Full; }

const char* previewSizeName(PreviewSize size) {
    switch (size) {
    case PreviewSize::Card: return "card";
    case PreviewSize::Large: return "large";
    case PreviewSize::Full: break;
    }
    return "full";
}

std::optional<PreviewSize> previewSizeNamed(std::string_view name) {
    if (name == "card") return PreviewSize::Card;
    if (name == "large") return PreviewSize::Large;
    if (name == "full") return PreviewSize::Full;
    return std::nullopt;
}

PreviewBytes makePreview(const PreviewSource& source, PreviewSize size) {
    const auto rows = openRows(source);
    if (!rows) return nullptr;
    std::string error;
    const RgbImage reduced = reduceRows(*rows, previewFactor(rows->header(), size), source.reduction, error);
    auto png = encodePng(reduced);
    if (!png) return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*png));
}

// Two workers: when a run ends, the previews of its last results are made
// side by side on a two-core machine instead of queueing behind each other.
constexpr int kWorkers = 2;

PreviewStore::PreviewStore() {
    for (int i = 0; i < kWorkers; ++i)
        workers_.emplace_back([this](std::stop_token stop) { work(stop); });
}

PreviewStore::~PreviewStore() {
    for (std::jthread& worker : workers_) worker.request_stop();
    queued_.notify_all();
}

PreviewBytes PreviewStore::get(const std::string& key, const PreviewSource& source,
                               PreviewSize size) {
    if (!keptAtSize(size)) {
        // One at a time: each holds a whole image, and many requests at once
        // would multiply that.
        std::lock_guard turn(fullSizeTurn_);
        return makePreview(source, size);
    }
    return getOrMake(fullKey(key, size), [&] { return makePreview(source, size); });
}

PreviewBytes PreviewStore::getOrMake(const std::string& name,
                                     const std::function<PreviewBytes()>& make) {
    std::promise<PreviewBytes> promise;
    std::shared_future<PreviewBytes> future;
    bool mine = false;
    {
        std::lock_guard lock(mutex_);
        if (auto found = made_.find(name); found != made_.end()) {
            future = found->second;
        } else {
            future = promise.get_future().share();
            made_.emplace(name, future);
            mine = true;
        }
    }
    // The first request makes it; the others wait for that one.
    if (mine) {
        try {
            promise.set_value(make());
        } catch (const std::exception&) {
            promise.set_value(nullptr);  // out of memory: no preview, the BMP stays
        }
    }
    return future.get();
}

void PreviewStore::prepare(const std::string& key, const PreviewSource& source, PreviewSize size) {
    std::lock_guard lock(mutex_);
    jobs_.push_back({key, source, size});
    queued_.notify_one();
}

void PreviewStore::forget(std::string_view prefix) {
    std::lock_guard lock(mutex_);
    std::erase_if(made_, [prefix](const auto& entry) { return entry.first.starts_with(prefix); });
    std::erase_if(jobs_, [prefix](const Job& job) { return job.key.starts_with(prefix); });
}

void PreviewStore::work(std::stop_token stop) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            if (!queued_.wait(lock, stop, [this] { return !jobs_.empty(); })) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        get(job.key, job.source, job.size);
    }
}

}  // namespace contour::viewer
