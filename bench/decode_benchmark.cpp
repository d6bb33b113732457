// decode_benchmark: the row decoders against cv::imread(IMREAD_COLOR) on a
// synthetic photograph saved as PNG and as JPEG (24 Mpx by default). For
// each file it times, in alternating order, cv::imread, the row decoder
// filling one reused row buffer (how a streaming run will use it) and
// loadImage (the row decoder filling a whole image), and prints the median
// of each and its ratio to cv::imread's.
//
// Usage: decode_benchmark [ROUNDS [WIDTH HEIGHT]]   (default 9, 6000 x 4000)
// The files are written to /dev/shm when it exists, so that the disk is not
// measured.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "image_loading.hpp"
#include "photo_like.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> seconds) {
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

double secondsOf(const std::function<bool()>& decode) {
    const auto start = Clock::now();
    if (!decode()) {
        std::fprintf(stderr, "decode_benchmark: a decode failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool imreadDecodes(const std::string& path) { return !cv::imread(path, cv::IMREAD_COLOR).empty(); }

bool rowsDecodeIntoOneBuffer(const std::string& path) {
    analogy::DecoderChoice choice = analogy::chooseDecoder(path);
    if (choice.route != analogy::DecodeRoute::Rows) return false;
    const analogy::ImageSize size = choice.rows->header();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(size.width) * 3);
    for (int i = 0; i < size.height; ++i)
        if (!choice.rows->nextRow(row)) return false;
    return true;
}

bool loadImageDecodes(const std::string& path) { return !analogy::loadImage(path).bgr.empty(); }

void compare(const std::string& label, const std::string& path, int rounds) {
    struct Way {
        const char* name;
        bool (*decode)(const std::string&);
        std::vector<double> seconds;
    };
    std::vector<Way> ways = {{"cv::imread", imreadDecodes, {}},
                             {"rows, one buffer", rowsDecodeIntoOneBuffer, {}},
                             {"loadImage", loadImageDecodes, {}}};
    for (int round = 0; round < rounds; ++round)
        for (std::size_t k = 0; k < ways.size(); ++k) {
            Way& way = ways[(k + static_cast<std::size_t>(round)) % ways.size()];  // rotate order
            way.seconds.push_back(secondsOf([&] { return way.decode(path); }));
        }
    const double reference = median(ways[0].seconds);
    std::printf("%s (%ju bytes):\n", label.c_str(),
                static_cast<std::uintmax_t>(fs::file_size(path)));
    for (const Way& way : ways)
        std::printf("  %-18s median %8.1f ms   ratio to cv::imread %.2f\n", way.name,
                    1000 * median(way.seconds), median(way.seconds) / reference);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc >= 2 ? std::atoi(argv[1]) : 9;
    const int width = argc >= 4 ? std::atoi(argv[2]) : 6000;
    const int height = argc >= 4 ? std::atoi(argv[3]) : 4000;
    if (rounds < 1 || width < 1 || height < 1) {
        std::fprintf(stderr, "usage: %s [ROUNDS [WIDTH HEIGHT]]\n", argv[0]);
        return 2;
    }
    const fs::path folder =
        fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const std::string stem = (folder / ("decode-benchmark-" + std::to_string(::getpid()))).string();
    const cv::Mat photo = bench::photoLikeImage(width, height, 2024);
    const std::string png = stem + ".png", jpeg = stem + ".jpg";
    const bool written =
        cv::imwrite(png, photo) && cv::imwrite(jpeg, photo, {cv::IMWRITE_JPEG_QUALITY, 95});
    if (written) {
        std::printf("%d x %d, %d rounds\n", width, height, rounds);
        compare("PNG", png, rounds);
        compare("JPEG (quality 95, 4:2:0)", jpeg, rounds);
    }
    fs::remove(png);
    fs::remove(jpeg);
    if (!written)
        std::fprintf(stderr, "%s: cannot write the test files in %s\n", argv[0], folder.c_str());
    return written ? 0 : 1;
}
