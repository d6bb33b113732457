// The shard rule of batches.
#include "batch_shard.hpp"

#include "options.hpp"

namespace contour::frontend {

// Reads "K/N" and assigns names to shards by hash. The count is parsed before the index because it
// sets the index's upper bound: "2/3" is accepted, "3/3" is not.
std::optional<Shard> parseShard(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto count =
        cli::parseWholeNumber(text.substr(slash + 1), 1, static_cast<long>(kMaxShards));
    if (!count) return std::nullopt;
    const auto index = cli::parseWholeNumber(text.substr(0, slash), 0, *count - 1);
    if (!index) return std::nullopt;
    return Shard{static_cast<std::size_t>(*index), static_cast<std::size_t>(*count)};
}

std::uint64_t fnv1a64(std::string_view bytes) {
    constexpr std::uint64_t kOffsetBasis = 14695981039346656037ULL;
    constexpr std::uint64_t kPrime = 1099511628211ULL;
    std::uint64_t hash = kOffsetBasis;
    for (const char byte : bytes) {
        // Without the cast, a byte above 127 would be sign-extended where char is signed, and
        // machines would disagree on the hash.
        hash ^= static_cast<unsigned char>(byte);
        hash *= kPrime;
    }
    return hash;
}

// `count` must not be zero; parseShard admits no count below 1.
std::size_t shardOfName(std::string_view workdirName, std::size_t count) {
    return static_cast<std::size_t>(fnv1a64(workdirName) % count);
}

}  // namespace contour::frontend
