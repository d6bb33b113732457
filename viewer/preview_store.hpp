// The previews the page shows: each result and the query image shrunk to the
// card, to a large view, or at full size, as PNG, made from the file's rows
// (never a whole decode). Card and large previews are made once and kept
// until the next run or upload, and requests for one being made wait for it
// instead of making it again; full-size images (tens of megabytes at 24
// megapixels, asked for only when zooming) are made for each request. The
// card previews of results are made as soon as a result counts, on threads
// of their own, so that they are ready when the page asks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "preview_reduction.hpp"

namespace contour::viewer {

enum class PreviewSize { Card, Large, Full };

// "card", "large" or "full"; nothing for any other word.
std::optional<PreviewSize> previewSizeNamed(std::string_view name);
const char* previewSizeName(PreviewSize size);

// Whether previews of this size are kept once made.
bool keptAtSize(PreviewSize size);

// The block factor of a preview of an image of `size`.
int previewFactor(analogy::ImageSize size, PreviewSize preview);

// What a preview is made of: the file (a result BMP, or the query PNG) and
// how its blocks are reduced. The file is opened through the same check as
// when it is served (openResultBmp, openStoredQuery) each time a preview is
// made, and read through that descriptor only.
struct PreviewSource {
    std::filesystem::path file;
    bool isBmp = true;
    Reduction reduction = Reduction::Average;
};

// A preview as PNG, or why there is none: `status` is the HTTP answer (404
// when there is nothing to preview, 409 when the file under the name is
// refused or cannot be read, 503 when memory ran out) and `refusal` its
// words.
struct Preview {
    std::shared_ptr<const std::vector<std::uint8_t>> png;
    int status = 200;
    std::string refusal;
    analogy::ImageSize source{};  // of the image previewed, when known
    explicit operator bool() const { return png != nullptr; }
};

// A preview that is not there, for `status` and `refusal`.
Preview noPreview(int status, std::string refusal);

class PreviewStore {
public:
    PreviewStore();
    ~PreviewStore();
    PreviewStore(const PreviewStore&) = delete;
    PreviewStore& operator=(const PreviewStore&) = delete;

    // The preview under `key` (the caller's name for the image), made now
    // unless it is made or being made.
    Preview get(const std::string& key, const PreviewSource& source, PreviewSize size);

    // Has the preview made in the background.
    void prepare(const std::string& key, const PreviewSource& source, PreviewSize size);

    // Drops every preview whose key begins with `prefix`.
    void forget(std::string_view prefix);

private:
    struct Job {
        std::string key;
        PreviewSource source;
        PreviewSize size;
    };
    void work(std::stop_token stop);
    // The image under `name`, made by `make` unless it is made or being made.
    Preview getOrMake(const std::string& name, const std::function<Preview()>& make);

    std::mutex mutex_;
    std::mutex fullSizeTurn_;
    std::condition_variable_any queued_;
    std::map<std::string, std::shared_future<Preview>> made_;
    std::deque<Job> jobs_;
    std::vector<std::jthread> workers_;
};

// The preview of `source` at `size`, made now. Never throws: a file refused,
// rows that end early and memory that runs out all end in a refusal.
Preview makePreview(const PreviewSource& source, PreviewSize size);

}  // namespace contour::viewer
