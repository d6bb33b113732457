// Huffman code lengths from counts, limited in length by moving leaves down
// from the deepest levels until the code fits again (the fewest symbols lose
// a bit, the rarest ones), and the canonical codes of those lengths.
#include "prefix_codes.hpp"

#include <algorithm>
#include <functional>
#include <queue>
#include <stdexcept>
#include <utility>

namespace result_png {
namespace {

// The depth of each leaf of a Huffman tree over `seen`'s counts.
std::vector<int> huffmanDepths(std::span<const std::uint64_t> counts, const std::vector<int>& seen) {
    const std::size_t leaves = seen.size();
    std::vector<int> parent(2 * leaves - 1, -1);
    using Item = std::pair<std::uint64_t, int>;  // count, node; ties broken by node, for the same tree every time
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    for (std::size_t k = 0; k < leaves; ++k)
        queue.push({counts[static_cast<std::size_t>(seen[k])], static_cast<int>(k)});
    int next = static_cast<int>(leaves);
    while (queue.size() > 1) {
        const Item a = queue.top();
        queue.pop();
        const Item b = queue.top();
        queue.pop();
        parent[static_cast<std::size_t>(a.second)] = next;
        parent[static_cast<std::size_t>(b.second)] = next;
        queue.push({a.first + b.first, next++});
    }
    // Every parent is made after its children: the root last.
    std::vector<int> depth(parent.size(), 0);
    for (int node = next - 2; node >= 0; --node)
        depth[static_cast<std::size_t>(node)] = depth[static_cast<std::size_t>(parent[static_cast<std::size_t>(node)])] + 1;
    depth.resize(leaves);
    return depth;
}

// How many leaves each length holds once no leaf is deeper than
// `maxLength`: the too deep ones are lifted to it, which oversubscribes the
// code, and then, one unit of excess at a time, a leaf of the deepest level
// is dropped and a shallower leaf split into two one level further down.
std::vector<int> fittedLengthCounts(const std::vector<int>& depths, int maxLength) {
    std::vector<int> perLength(static_cast<std::size_t>(maxLength) + 1, 0);
    for (const int depth : depths) ++perLength[static_cast<std::size_t>(std::min(depth, maxLength))];
    std::uint64_t total = 0;
    for (int length = 1; length <= maxLength; ++length)
        total += static_cast<std::uint64_t>(perLength[static_cast<std::size_t>(length)]) << (maxLength - length);
    const std::uint64_t full = std::uint64_t{1} << maxLength;
    for (; total > full; --total) {
        --perLength[static_cast<std::size_t>(maxLength)];
        for (int length = maxLength - 1; length > 0; --length)
            if (perLength[static_cast<std::size_t>(length)] > 0) {
                --perLength[static_cast<std::size_t>(length)];
                perLength[static_cast<std::size_t>(length) + 1] += 2;
                break;
            }
    }
    return perLength;
}

}  // namespace

std::vector<std::uint8_t> limitedCodeLengths(std::span<const std::uint64_t> counts, int maxLength) {
    if (maxLength < 1 || maxLength > 15 || counts.size() > (std::size_t{1} << maxLength))
        throw std::invalid_argument("no prefix code of that length holds that many symbols");
    std::vector<std::uint8_t> lengths(counts.size(), 0);
    std::vector<int> seen;
    for (std::size_t s = 0; s < counts.size(); ++s)
        if (counts[s] > 0) seen.push_back(static_cast<int>(s));
    if (seen.empty()) return lengths;
    if (seen.size() == 1) {
        if (counts.size() < 2) throw std::invalid_argument("a prefix code needs two symbols");
        lengths[static_cast<std::size_t>(seen[0])] = 1;
        lengths[seen[0] == 0 ? 1 : 0] = 1;
        return lengths;
    }
    const std::vector<int> depths = huffmanDepths(counts, seen);
    if (*std::max_element(depths.begin(), depths.end()) <= maxLength) {
        for (std::size_t k = 0; k < seen.size(); ++k)
            lengths[static_cast<std::size_t>(seen[k])] = static_cast<std::uint8_t>(depths[k]);
        return lengths;
    }
    // The most frequent symbols take the shortest of the fitted lengths.
    const std::vector<int> perLength = fittedLengthCounts(depths, maxLength);
    std::vector<int> byCount = seen;
    std::stable_sort(byCount.begin(), byCount.end(), [&](int a, int b) {
        return counts[static_cast<std::size_t>(a)] > counts[static_cast<std::size_t>(b)];
    });
    std::size_t next = 0;
    for (int length = 1; length <= maxLength; ++length)
        for (int k = 0; k < perLength[static_cast<std::size_t>(length)]; ++k)
            lengths[static_cast<std::size_t>(byCount[next++])] = static_cast<std::uint8_t>(length);
    return lengths;
}

std::vector<std::uint16_t> canonicalCodes(std::span<const std::uint8_t> lengths) {
    constexpr int kLongest = 15;
    std::vector<int> perLength(kLongest + 1, 0);
    for (const std::uint8_t length : lengths) {
        if (length > kLongest) throw std::invalid_argument("a prefix code longer than 15 bits");
        ++perLength[length];
    }
    perLength[0] = 0;
    std::vector<unsigned> nextCode(kLongest + 1, 0);
    unsigned code = 0;
    for (int length = 1; length <= kLongest; ++length) {
        code = (code + static_cast<unsigned>(perLength[static_cast<std::size_t>(length) - 1])) << 1;
        nextCode[static_cast<std::size_t>(length)] = code;
    }
    std::vector<std::uint16_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const int length = lengths[s];
        if (length == 0) continue;
        const unsigned canonical = nextCode[static_cast<std::size_t>(length)]++;
        unsigned reversed = 0;
        for (int bit = 0; bit < length; ++bit) reversed |= ((canonical >> bit) & 1u) << (length - 1 - bit);
        codes[s] = static_cast<std::uint16_t>(reversed);
    }
    return codes;
}

}  // namespace result_png
