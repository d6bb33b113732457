// The encoders a result can be converted with, timed on result BMPs. PNG:
// OpenCV's cv::imencode at level 1 (what `contour --format png` used before),
// libspng at zlib level 1 with the "up" filter, and the encoders of
// result_png (RGB through zlib row by row or through libdeflate whole; a
// palette PNG for a level map). TIFF and lossless WebP: OpenCV's (what
// --format tiff|webp used before) and result_png's with each compression or
// method. Each line: encoder, seconds (best of three; one run for OpenCV's
// WebP, which is slow), bytes; every file is checked to decode to the BMP's
// pixels.
//
// With --tiles, the viewer's tiles instead: a screenful (6 x 4) of 256 x 256
// tiles from the middle of each BMP, each encoded on its own, by libspng at
// zlib level 2 with its adaptive filters (the viewer's encoder until tiles
// took result_png's) and by result_png's encoder of an image in memory
// ("up" filter, libdeflate level 1); each tile checked as above.
//
// With --webp-peak, one lossless WebP encoding of BMP, by libwebp at METHOD
// or, for METHOD mapN, as the level-N map it is by result_png's own encoder
// (what --format webp does with a level map), plain or with a
// provenance-sized description in XMP, into a sink that only counts: prints
// the bytes and the process's peak resident memory, to be compared between
// two runs, and the peak before the encoding began.
//
// With --webp-maps, each level map (N BMP pairs) as WebP by libwebp at
// method 1 and by result_png's own encoder: seconds (best of three), bytes,
// exactness, and the ratios of the two.
//
// Usage: png_encoders BMP [--palette N] ...   (N: the level of a level map)
//        png_encoders --tiles BMP ...
//        png_encoders --webp-peak METHOD|mapN plain|xmp BMP
//        png_encoders --webp-maps N BMP [N BMP ...]
#include <spng.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bmp_rows.hpp"
#include "result_encoders.hpp"
#include "tiff_encoder.hpp"
#include "webp_encoder.hpp"
#include "webp_palette_encoder.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes withOpenCv(const cv::Mat& image) {
    Bytes out;
    cv::imencode(".png", image, out, {cv::IMWRITE_PNG_COMPRESSION, 1});
    return out;
}

// An RGB image through libspng at zlib `level`; with `upFilter` every row
// takes the "up" filter, otherwise libspng chooses (adaptive).
Bytes encodeWithSpng(const cv::Mat& rgb, int level, bool upFilter) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
    if (upFilter) spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(rgb.cols);
    ihdr.height = static_cast<std::uint32_t>(rgb.rows);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    Bytes out;
    if (spng_encode_image(ctx, rgb.data, rgb.total() * 3, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        std::size_t size = 0;
        int error = 0;
        void* buffer = spng_get_png_buffer(ctx, &size, &error);
        if (buffer) {
            out.assign(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
            std::free(buffer);
        }
    }
    spng_ctx_free(ctx);
    return out;
}

Bytes withSpng(const cv::Mat& image) {
    cv::Mat rgb;
    cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
    return encodeWithSpng(rgb, 1, true);
}

// Tiles as the viewer encoded them before: libspng's default filters
// (adaptive) at zlib level 2.
Bytes tileWithSpng(const cv::Mat& rgb) { return encodeWithSpng(rgb, 2, false); }

Bytes tileInMemory(const cv::Mat& rgb) {
    return result_png::encodeRgbImagePng(rgb.cols, rgb.rows, std::span(rgb.data, rgb.total() * 3));
}

// A screenful of tiles from the middle of `bmp`, each encoded by `encode`:
// seconds (best of three) for all of them, their bytes, and whether each
// decodes to its pixels.
void reportTiles(const char* name, const cv::Mat& bmp, const std::function<Bytes(const cv::Mat&)>& encode) {
    constexpr int kSide = 256;
    std::vector<cv::Mat> bgrTiles, rgbTiles;
    for (int ty = 0; ty < 4; ++ty)
        for (int tx = 0; tx < 6; ++tx) {
            const cv::Rect region(std::max(0, bmp.cols / 2 - 3 * kSide) + tx * kSide,
                                  std::max(0, bmp.rows / 2 - 2 * kSide) + ty * kSide, kSide, kSide);
            if ((region & cv::Rect(0, 0, bmp.cols, bmp.rows)) != region) continue;
            bgrTiles.push_back(bmp(region).clone());
            cv::Mat rgb;
            cv::cvtColor(bgrTiles.back(), rgb, cv::COLOR_BGR2RGB);
            rgbTiles.push_back(rgb);
        }
    double best = 1e9;
    std::vector<Bytes> out(rgbTiles.size());
    for (int k = 0; k < 3; ++k) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t t = 0; t < rgbTiles.size(); ++t) out[t] = encode(rgbTiles[t]);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::size_t bytes = 0;
    bool exact = !rgbTiles.empty();
    for (std::size_t t = 0; t < out.size(); ++t) {
        bytes += out[t].size();
        const cv::Mat back = cv::imdecode(out[t], cv::IMREAD_COLOR);
        exact = exact && !back.empty() && back.size() == bgrTiles[t].size() &&
                cv::norm(back, bgrTiles[t], cv::NORM_INF) == 0;
    }
    std::printf("  %-22s %8.3f s %12zu bytes in %zu tiles%s\n", name, best, bytes, out.size(),
                exact ? "" : "  NOT EXACT");
}

Bytes withRows(const std::string& path, const std::function<result_png::Encoded(
                                            const result_png::BmpRowReader&, const result_png::ByteSink&)>& encode) {
    const auto bmp = result_png::openResultBmp(path);
    const result_png::BmpRowReader rows(bmp);
    Bytes out;
    encode(rows, [&out](std::span<const std::uint8_t> bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return true;
    });
    return out;
}

// libtiff seeks back, so the TIFF goes into an anonymous file first.
Bytes withTiff(const std::string& path, std::span<const protocol::BgrColour> palette,
               result_png::TiffCompression compression) {
    const auto bmp = result_png::openResultBmp(path);
    const result_png::BmpRowReader rows(bmp);
    const int fd = ::memfd_create("tiff", 0);
    std::string message;
    Bytes out;
    if (result_png::encodeTiff(rows, palette, fd, message, compression) == result_png::Encoded::Written) {
        out.resize(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
        if (::pread(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) out.clear();
    }
    ::close(fd);
    return out;
}

void report(const char* name, const cv::Mat& bmp, const std::function<Bytes()>& encode, int rounds = 3) {
    double best = 1e9;
    Bytes out;
    for (int k = 0; k < rounds; ++k) {
        const auto start = std::chrono::steady_clock::now();
        out = encode();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const cv::Mat back = cv::imdecode(out, cv::IMREAD_COLOR);
    const bool exact = !back.empty() && back.size() == bmp.size() && cv::norm(back, bmp, cv::NORM_INF) == 0;
    std::printf("  %-22s %8.3f s %12zu bytes%s\n", name, best, out.size(), exact ? "" : "  NOT EXACT");
}

// A description as long as a result's provenance.
constexpr const char* kBenchDescription =
    "{\"tool\":\"contour\",\"version\":\"1.1.0\",\"program\":\"patterns\",\"pair\":3,\"dark\":0,"
    "\"light\":96,\"border\":2,\"image\":\"sea.jpg\",\"width\":6000,\"height\":4000,"
    "\"modified\":\"2026-06-01T09:30:00.000000000Z\",\"xxh3\":\"0123456789abcdef\"}";

// `method`: libwebp's method, or "mapN" for the own encoder of a level-N map.
int webpPeak(const std::string& method, bool xmp, const std::string& path) {
    const auto bmp = result_png::openResultBmp(path);
    const result_png::BmpRowReader rows(bmp);
    std::size_t bytes = 0;
    const result_png::ByteSink counting = [&bytes](std::span<const std::uint8_t> part) {
        bytes += part.size();
        return true;
    };
    const char* description = xmp ? kBenchDescription : "";
    // The program's own libraries (OpenCV's among them) before any encoding.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const bool own = method.rfind("map", 0) == 0;
    const auto encoded =
        own ? result_png::encodeWebpPalette(rows, protocol::levelMapColours(std::stoi(method.substr(3))), counting,
                                            description)
            : result_png::encodeWebp(rows, counting, std::stoi(method), description);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("webp %s%s %-5s %12zu bytes, peak %ld KB (%ld KB before encoding)%s\n", own ? "" : "m",
                method.c_str(), xmp ? "xmp" : "plain", bytes, usage.ru_maxrss, before.ru_maxrss,
                encoded == result_png::Encoded::Written ? "" : "  FAILED");
    return encoded == result_png::Encoded::Written ? 0 : 1;
}

// Seconds (best of three) and the file of `encode` over the rows of `path`.
std::pair<double, Bytes> timedRows(const std::string& path,
                                   const std::function<result_png::Encoded(const result_png::BmpRowReader&,
                                                                           const result_png::ByteSink&)>& encode) {
    double best = 1e9;
    Bytes out;
    for (int k = 0; k < 3; ++k) {
        const auto start = std::chrono::steady_clock::now();
        out = withRows(path, encode);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return {best, out};
}

int webpMaps(int argc, char** argv) {
    for (int k = 2; k + 1 < argc; k += 2) {
        const int level = std::stoi(argv[k]);
        const std::string path = argv[k + 1];
        const cv::Mat bmp = cv::imread(path, cv::IMREAD_COLOR);
        const auto colours = protocol::levelMapColours(level);
        const auto exact = [&](const Bytes& out) {
            const cv::Mat back = cv::imdecode(out, cv::IMREAD_COLOR);
            return !back.empty() && back.size() == bmp.size() && cv::norm(back, bmp, cv::NORM_INF) == 0;
        };
        const auto [libwebpSeconds, libwebpFile] = timedRows(path, [](const auto& rows, const auto& sink) {
            return result_png::encodeWebp(rows, sink, 1, kBenchDescription);
        });
        const auto [ownSeconds, ownFile] = timedRows(path, [&](const auto& rows, const auto& sink) {
            return result_png::encodeWebpPalette(rows, colours, sink, kBenchDescription);
        });
        std::printf("%s (%dx%d), level %d\n", path.c_str(), bmp.cols, bmp.rows, level);
        std::printf("  %-22s %8.3f s %12zu bytes%s\n", "libwebp m1 xmp", libwebpSeconds, libwebpFile.size(),
                    exact(libwebpFile) ? "" : "  NOT EXACT");
        std::printf("  %-22s %8.3f s %12zu bytes%s\n", "own palette xmp", ownSeconds, ownFile.size(),
                    exact(ownFile) ? "" : "  NOT EXACT");
        std::printf("  own/libwebp: time %.2f, size %.2f\n", ownSeconds / libwebpSeconds,
                    static_cast<double>(ownFile.size()) / static_cast<double>(libwebpFile.size()));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--webp-peak")
        return webpPeak(argv[2], std::string(argv[3]) == "xmp", argv[4]);
    if (argc > 1 && std::string(argv[1]) == "--webp-maps") return webpMaps(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--tiles") {
        for (int k = 2; k < argc; ++k) {
            const cv::Mat bmp = cv::imread(argv[k], cv::IMREAD_COLOR);
            std::printf("%s (%dx%d), tiles\n", argv[k], bmp.cols, bmp.rows);
            reportTiles("libspng zlib 2 adaptive", bmp, tileWithSpng);
            reportTiles("libdeflate 1 up", bmp, tileInMemory);
        }
        return 0;
    }
    for (int k = 1; k < argc; ++k) {
        const std::string path = argv[k];
        int level = 0;
        if (k + 2 < argc + 1 && k + 1 < argc && std::string(argv[k + 1]) == "--palette") {
            level = std::stoi(argv[k + 2]);
            k += 2;
        }
        const cv::Mat bmp = cv::imread(path, cv::IMREAD_COLOR);
        std::printf("%s (%dx%d)\n", path.c_str(), bmp.cols, bmp.rows);
        report("opencv level 1", bmp, [&] { return withOpenCv(bmp); });
        report("libspng zlib 1 up", bmp, [&] { return withSpng(bmp); });
        report("rows zlib 1 up", bmp, [&] {
            return withRows(path, [](const auto& rows, const auto& sink) {
                return result_png::encodeRgbPng(rows, sink, result_png::RgbDeflate::Zlib);
            });
        });
        report("rows own huffman average", bmp, [&] {
            return withRows(path, [](const auto& rows, const auto& sink) {
                return result_png::encodeRgbPng(rows, sink, result_png::RgbDeflate::Huffman);
            });
        });
        report("rows rle average", bmp, [&] {
            return withRows(path, [](const auto& rows, const auto& sink) {
                return result_png::encodeRgbPng(rows, sink, result_png::RgbDeflate::RunLength);
            });
        });
        report("rows huffman average", bmp, [&] {
            return withRows(path, [](const auto& rows, const auto& sink) {
                return result_png::encodeRgbPng(rows, sink, result_png::RgbDeflate::HuffmanOnly);
            });
        });
        report("whole libdeflate 1 up", bmp, [&] {
            return withRows(path, [](const auto& rows, const auto& sink) {
                return result_png::encodeRgbPng(rows, sink, result_png::RgbDeflate::Libdeflate);
            });
        });
        const auto colours = level > 0 ? protocol::levelMapColours(level) : std::vector<protocol::BgrColour>{};
        if (level > 0) {
            report("palette rows zlib 1", bmp, [&] {
                return withRows(path, [&](const auto& rows, const auto& sink) {
                    return result_png::encodePalettePng(rows, colours, sink);
                });
            });
            report("webp own palette", bmp, [&] {
                return withRows(path, [&](const auto& rows, const auto& sink) {
                    return result_png::encodeWebpPalette(rows, colours, sink);
                });
            });
        }
        report("opencv tiff", bmp, [&] {
            Bytes out;
            cv::imencode(".tiff", bmp, out);
            return out;
        });
        using result_png::TiffCompression;
        for (const auto& [name, compression] :
             {std::pair{"tiff fast", TiffCompression::Fast}, std::pair{"tiff lzw", TiffCompression::Lzw},
              std::pair{"tiff deflate 1", TiffCompression::Deflate},
              std::pair{"tiff none", TiffCompression::None}})
            report(name, bmp, [&] { return withTiff(path, colours, compression); });
        report("opencv webp lossless", bmp, [&] {
            Bytes out;
            cv::imencode(".webp", bmp, out, {cv::IMWRITE_WEBP_QUALITY, 101});
            return out;
        }, 1);
        for (const int method : {0, 1, 2}) {
            const std::string name = "webp lossless m" + std::to_string(method);
            report(name.c_str(), bmp, [&] {
                return withRows(path, [method](const auto& rows, const auto& sink) {
                    return result_png::encodeWebp(rows, sink, method);
                });
            });
            report((name + " xmp").c_str(), bmp, [&] {
                return withRows(path, [method](const auto& rows, const auto& sink) {
                    return result_png::encodeWebp(rows, sink, method, kBenchDescription);
                });
            });
        }
    }
    return 0;
}
