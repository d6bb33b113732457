// Making and keeping previews; see preview_store.hpp.
#include "preview_store.hpp"

#include <new>

#include "bmp_rows.hpp"
#include "file_refusal.hpp"
#include "png_encoding.hpp"
#include "png_row_decoder.hpp"
#include "query_image.hpp"

namespace contour::viewer {
namespace {

// The card is 220 CSS pixels wide; twice that stays sharp on a high-density
// screen. The large view fits a big monitor.
constexpr int kCardBox = 440;
constexpr int kLargeBox = 2048;

std::string fullKey(const std::string& key, PreviewSize size) {
    return key + '/' + previewSizeName(size);
}

// The rows of the source's file, opened and checked; or nothing, with the
// refusal in `refusal`.
std::unique_ptr<analogy::RowDecoder> openRows(const PreviewSource& source, Preview& refusal) {
    const std::string name = source.file.filename().string();
    if (source.isBmp) {
        contour::launch::CheckedFile bmp = result_png::openResultBmp(source.file);
        if (!bmp.opened()) {
            refusal = noPreview(refusalStatus(bmp), refusalMessage(name, bmp));
            return nullptr;
        }
        return result_png::bmpRows(std::move(bmp));
    }
    const contour::launch::CheckedFile png = openStoredQuery(source.file);
    if (!png.opened()) {
        refusal = noPreview(refusalStatus(png), refusalMessage(name, png));
        return nullptr;
    }
    // The decoder opens the file the descriptor holds, whatever stands under
    // the name by now.
    auto opening = analogy::openPngRows(descriptorPath(png));
    if (!opening.decoder)
        refusal = noPreview(409, name + " cannot be decoded: " + opening.reason + ".");
    return std::move(opening.decoder);
}

Preview previewOf(const PreviewSource& source, PreviewSize size) {
    Preview refusal;
    const auto rows = openRows(source, refusal);
    if (!rows) return refusal;
    std::string error;
    const RgbImage reduced = reduceRows(*rows, previewFactor(rows->header(), size), source.reduction, error);
    if (!error.empty())
        return noPreview(409, source.file.filename().string() + " cannot be read: " + error + ".");
    auto png = encodePng(reduced);
    if (!png) return noPreview(503, "The preview could not be encoded.");
    return {std::make_shared<const std::vector<std::uint8_t>>(std::move(*png)), 200, {}, rows->header()};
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

Preview noPreview(int status, std::string refusal) { return {nullptr, status, std::move(refusal), {}}; }

Preview makePreview(const PreviewSource& source, PreviewSize size) {
    try {
        return previewOf(source, size);
    } catch (const std::bad_alloc&) {
        return noPreview(503, "There is not enough memory for this preview now.");
    } catch (const std::exception&) {  // a size beyond what a vector can hold
        return noPreview(503, "The preview could not be made.");
    }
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

Preview PreviewStore::get(const std::string& key, const PreviewSource& source,
                               PreviewSize size) {
    if (!keptAtSize(size)) {
        // One at a time: each holds a whole image, and many requests at once
        // would multiply that.
        std::lock_guard turn(fullSizeTurn_);
        return makePreview(source, size);
    }
    return getOrMake(fullKey(key, size), [&] { return makePreview(source, size); });
}

Preview PreviewStore::getOrMake(const std::string& name, const std::function<Preview()>& make) {
    std::promise<Preview> promise;
    std::shared_future<Preview> future;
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
    // The first request makes it; the others wait for that one, so the
    // promise is kept whatever happens.
    if (mine) {
        try {
            promise.set_value(make());
        } catch (...) {
            promise.set_value(noPreview(503, "The preview could not be made."));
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
