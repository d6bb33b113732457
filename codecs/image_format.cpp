// The signatures are the ones OpenCV's PNG and JPEG decoders check; no other
// decoder that OpenCV tries before them accepts either.
#include "image_format.hpp"

#include <algorithm>
#include <array>
#include <fstream>

namespace analogy {

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 3> kJpegSignature = {0xFF, 0xD8, 0xFF};

template <std::size_t N>
bool startsWith(std::span<const std::uint8_t> head, const std::array<std::uint8_t, N>& signature) {
    return head.size() >= N && std::equal(signature.begin(), signature.end(), head.begin());
}

}  // namespace

ImageFormat formatOfSignature(std::span<const std::uint8_t> head) {
    if (startsWith(head, kPngSignature)) return ImageFormat::Png;
    if (startsWith(head, kJpegSignature)) return ImageFormat::Jpeg;
    return ImageFormat::Other;
}

ImageFormat formatOfFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::array<char, kPngSignature.size()> head{};
    file.read(head.data(), head.size());
    const auto got = static_cast<std::size_t>(file.gcount());
    std::array<std::uint8_t, kPngSignature.size()> bytes{};
    std::copy_n(head.begin(), got, bytes.begin());
    return formatOfSignature(std::span<const std::uint8_t>(bytes.data(), got));
}

}  // namespace analogy
