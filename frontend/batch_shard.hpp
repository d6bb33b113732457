// Splitting a batch into shards, so that the job runner of a cluster can run
// it as N independent tasks: `--shard K/N` runs only shard K (0 to N-1) of N.
//
// An image belongs to shard fnv1a64(working-directory name) mod N. The name
// is unique within the batch and depends only on the command line and the
// images' names (never on the machine, the build or the file system's listing
// order), so every task of an array computes the same split, the shards
// together hold each image of the batch exactly once, and adding images to a
// folder moves no image that was there (unless an added image takes its
// working-directory name, which then gets a "-2" as it would without shards).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace contour::frontend {

struct Shard {
    std::size_t index = 0;  // K, from 0 to count - 1
    std::size_t count = 1;  // N

    // The text it was given as, "K/N".
    std::string text() const { return std::to_string(index) + "/" + std::to_string(count); }
};

// The most shards a batch can be split into (far more than any array).
inline constexpr std::size_t kMaxShards = 1'000'000;

// "K/N" with whole numbers 0 <= K < N <= kMaxShards, nothing else around them.
std::optional<Shard> parseShard(std::string_view text);

// The 64-bit FNV-1a hash of the bytes: written out here rather than
// std::hash, whose values differ between libraries and may change.
std::uint64_t fnv1a64(std::string_view bytes);

// The shard, from 0 to count - 1, of the image with this working-directory
// name (relative to --out, '/' between folders, as batch_names.hpp makes it).
std::size_t shardOfName(std::string_view workdirName, std::size_t count);

inline bool inShard(std::string_view workdirName, const Shard& shard) {
    return shardOfName(workdirName, shard.count) == shard.index;
}

}  // namespace contour::frontend
