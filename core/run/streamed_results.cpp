// Writing every result of a run at once, each row at its place in its BMP,
// the files filled on threads of their own.
#include "streamed_results.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "decode_limits.hpp"
#include "bmp_file.hpp"

namespace analogy {

namespace {

// About this many bytes of rows per result and block: few system calls and
// few hand-overs to the writers, and memory that stays small next to the
// image.
constexpr std::size_t kBlockBytes = 256 * 1024;
// Blocks in each ring: one being made, one being written, and one to spare
// for the uneven pace of the threads.
constexpr std::size_t kBlocks = 3;
// Writer threads: two, each with at least two results, balance the files'
// pages against the decoder and the matcher on a two-core machine (one
// writer alone is what the others wait for, even with the four level maps).
constexpr std::size_t kMostLanes = 2;
constexpr std::size_t kResultsPerLane = 2;

std::size_t laneCount(std::size_t results) {
    return std::clamp<std::size_t>(results / kResultsPerLane, 1, kMostLanes);
}

std::vector<std::vector<unsigned char>> blockRows(std::size_t results, std::size_t bytes) {
    // Zeroed once: the padding at the end of each row stays zero.
    return std::vector<std::vector<unsigned char>>(results, std::vector<unsigned char>(bytes, 0));
}

bool writeAtOffset(std::size_t, TemporaryResult& file, const unsigned char* bytes, std::size_t count,
                   std::uint64_t offset) {
    return file.writeAt(bytes, count, offset);
}

}  // namespace

StreamedResults::StreamedResults(const std::vector<std::string>& paths, int width, int height,
                                 BlockWrite write)
    : height_(height),
      stride_(bmpRowStride(width)),
      blockRows_(static_cast<int>(std::clamp<std::size_t>(kBlockBytes / std::max<std::size_t>(stride_, 1), 1,
                                                          static_cast<std::size_t>(std::max(height, 1))))),
      results_(paths.size()),
      write_(write ? std::move(write) : BlockWrite(writeAtOffset)),
      laneOf_(paths.size()),
      placeOf_(paths.size()) {
    const std::vector<unsigned char> header = bmpHeader(width, height);
    for (std::size_t k = 0; k < paths.size(); ++k) {
        Result& result = results_[k];
        if (!bmpCanHold({width, height})) {  // beyond the format's size field
            result.error = EFBIG;
            continue;
        }
        errno = 0;
        result.file.emplace(paths[k]);
        if (!result.file->opened()) {
            result.error = errno != 0 ? errno : EIO;
            result.file.reset();
            continue;
        }
        if (!result.file->writeAt(header.data(), header.size(), 0)) fail(result, errno);
    }
    // Results dealt out in turn, so that each lane has its share.
    const std::size_t lanes = laneCount(paths.size());
    const std::size_t blockBytes = stride_ * static_cast<std::size_t>(blockRows_);
    for (std::size_t l = 0; l < lanes; ++l) {
        const std::size_t count = (paths.size() + lanes - 1 - l) / lanes;
        std::vector<Block> blocks(kBlocks);
        for (Block& block : blocks) block.rows = blockRows(count, blockBytes);
        lanes_.push_back(std::make_unique<Lane>(std::move(blocks)));
    }
    for (std::size_t k = 0; k < paths.size(); ++k) {
        laneOf_[k] = k % lanes;
        placeOf_[k] = lanes_[k % lanes]->results.size();
        lanes_[k % lanes]->results.push_back(k);
    }
    for (const auto& lane : lanes_) startWriting(*lane);
}

StreamedResults::~StreamedResults() {
    for (const auto& lane : lanes_) lane->blocks.stop();
    for (const auto& lane : lanes_)
        if (lane->writer.joinable()) lane->writer.join();
}

void StreamedResults::startWriting(Lane& lane) {
    try {
        lane.writer = std::thread([this, &lane] { writeAll(lane); });
        lane.threaded = true;
    } catch (const std::system_error&) {
        lane.threaded = false;  // its blocks are written as they are finished
    }
}

void StreamedResults::fail(Result& result, int reason) {
    result.error = reason != 0 ? reason : EIO;
    result.file.reset();  // removes the temporary file: no cut image stays
}

unsigned char* StreamedResults::row(std::size_t k, int i) {
    Lane& lane = *lanes_[laneOf_[k]];
    if (lane.filling == nullptr || i >= lane.filling->end) {
        lane.filling = lane.threaded ? lane.blocks.waitForFree() : &lane.blocks.slots().front();
        lane.filling->start = i;
        lane.filling->end = std::min(height_, i + blockRows_);
    }
    return lane.filling->rows[placeOf_[k]].data() +
           stride_ * static_cast<std::size_t>(lane.filling->end - 1 - i);
}

void StreamedResults::writeBlock(const Lane& lane, const Block& block) {
    const std::size_t bytes = stride_ * static_cast<std::size_t>(block.end - block.start);
    const std::uint64_t offset = kBmpHeaderBytes + stride_ * static_cast<std::uint64_t>(height_ - block.end);
    for (std::size_t place = 0; place < lane.results.size(); ++place) {
        const std::size_t k = lane.results[place];
        Result& result = results_[k];
        if (result.error != 0 || !result.file) continue;
        if (!write_(k, *result.file, block.rows[place].data(), bytes, offset)) fail(result, errno);
    }
}

void StreamedResults::writeAll(Lane& lane) {
    while (const Block* block = lane.blocks.waitForReady()) {
        writeBlock(lane, *block);
        lane.blocks.release();
    }
}

void StreamedResults::rowsDone(int i) {
    for (const auto& lane : lanes_) {
        if (lane->filling == nullptr || i + 1 != lane->filling->end) continue;
        if (lane->threaded) lane->blocks.publish();
        else writeBlock(*lane, *lane->filling);
        lane->filling = nullptr;
    }
}

void StreamedResults::finishWriting() {
    for (const auto& lane : lanes_) lane->blocks.close();
    for (const auto& lane : lanes_)
        if (lane->writer.joinable()) lane->writer.join();
}

bool StreamedResults::commit(std::size_t k) {
    finishWriting();
    Result& result = results_[k];
    if (result.error == 0 && result.file && result.file->commit()) {
        result.file.reset();
        return true;
    }
    if (result.error == 0) result.error = errno != 0 ? errno : EIO;
    result.file.reset();
    errno = result.error;
    return false;
}

}  // namespace analogy
