// Writes the seed corpus of the fuzz targets: a few hand-off files and tiny
// images in every format and depth the decoder accepts, plus a few it must
// refuse, a few luminance planes for the fast path, and small PNG and JPEG
// variants for the decoders. Usage: make_corpus DIR, which receives
// DIR/handoff, DIR/run, DIR/fast and DIR/decode.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "crafted_files.hpp"
#include "encoded_files.hpp"

namespace {

namespace fs = std::filesystem;

// Builds small inputs in memory and saves each as one file under the directory of the target that
// reads it. main creates the four directories first, since an output stream opens no file in a
// missing one, and then runs the writers, which share no state. Each writer names its seeds, takes
// their bytes from literals, OpenCV's encoders or the crafted and encoded helpers, and ends in
// writeBytes. Binary mode keeps "\r\n" and zero bytes as they are, and truncation lets a second
// run replace the seeds of the first.
void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Encodes in memory rather than to disk, so a caller can still cut the bytes before saving them.
// The extension, dot included, selects OpenCV's encoder.
std::string encoded(const std::string& extension, const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    cv::imencode(extension, image, bytes);
    return {bytes.begin(), bytes.end()};
}

// A tiny picture with a light square on a dark ground: edges for the matcher.
cv::Mat tinyScene(int rows, int cols) {
    // Colours are in BGR order. Both rectangle corners are included: 6 rows by 7 columns give a
    // light square over rows and columns 1 to 3, with dark ground on all sides.
    cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(30, 60, 120));
    cv::rectangle(image, {1, 1}, {cols / 2, rows / 2}, cv::Scalar(230, 220, 210), cv::FILLED);
    return image;
}

void writeHandOffSeeds(const fs::path& dir) {
    // Each entry varies how the first line ends or what it holds. For "photo\r\r\n" the target
    // expects "photo\r", as just one carriage return goes; "\r\n" alone gives an empty path. The
    // explicit length 11 keeps the bytes after the NUL, where a plain literal would stop at "pho".
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"plain", "photo.png\n"},
        {"crlf", "C:/pictures/photo 1.jpg\r\n"},
        {"no-line-feed", "relative/photo.bmp"},
        {"empty", ""},
        {"only-crlf", "\r\n"},
        {"two-carriage-returns", "photo\r\r\n"},
        {"several-lines", "first.png\nsecond.png\n"},
        {"blanks-kept", "  photo.png \n"},
        {"nul-inside", std::string("pho\0to.png\n", 11)},
        {"long", std::string(300, 'a') + ".png\n"},
    };
    for (const auto& [name, bytes] : seeds) writeBytes(dir / name, bytes);
}

void writeImageSeeds(const fs::path& dir) {
    const cv::Mat scene = tinyScene(6, 7);
    cv::Mat grey, alpha, deep;
    cv::cvtColor(scene, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(scene, alpha, cv::COLOR_BGR2BGRA);
    // 257 stretches 8-bit samples over the full 16-bit range: 255 becomes 65535 and 120 becomes
    // 30840.
    scene.convertTo(deep, CV_16UC3, 257.0);

    writeBytes(dir / "colour.png", encoded(".png", scene));
    writeBytes(dir / "grey.png", encoded(".png", grey));
    writeBytes(dir / "alpha.png", encoded(".png", alpha));
    writeBytes(dir / "sixteen-bit.png", encoded(".png", deep));
    writeBytes(dir / "colour.bmp", encoded(".bmp", scene));
    writeBytes(dir / "grey.bmp", encoded(".bmp", grey));
    writeBytes(dir / "colour.jpg", encoded(".jpg", scene));
    writeBytes(dir / "grey.pgm", encoded(".pgm", grey));
    writeBytes(dir / "colour.ppm", encoded(".ppm", scene));
    writeBytes(dir / "one-pixel.png", encoded(".png", tinyScene(1, 1)));

    std::vector<std::uint8_t> indices;
    // One index per pixel, cycling through 0, 1, 2 so that each of the three palette entries is
    // used and none is out of range.
    for (int k = 0; k < 5 * 4; ++k) indices.push_back(static_cast<std::uint8_t>(k % 3));
    writeBytes(dir / "palette.bmp",
               crafted::paletteBmp(5, 4, {{10, 20, 200}, {240, 240, 240}, {0, 0, 0}}, indices));

    const std::string png = encoded(".png", scene);
    writeBytes(dir / "truncated.png", png.substr(0, png.size() / 2));
    // 100000 by 100000 is 10^10 pixels, above OpenCV's default limit of 2^30, so the claimed size
    // alone is enough for a refusal.
    writeBytes(dir / "claims-huge.png", crafted::pngClaiming(100000, 100000));
    writeBytes(dir / "claims-huge.bmp", crafted::bmpClaiming(100000, 100000));
}

// Seeds of the fast path target: width, height and border bytes, then
// luminances (see fast_path_fuzz.cpp).
void writeFastSeeds(const fs::path& dir) {
    // The inverse of the target's header parsing, which computes 1 + byte % 70 for the width and 1
    // + byte % 12 for the height; a width of 40 is stored as 39. Sizes beyond 70 by 12 would wrap.
    // The flags byte gives the border as 1 + flags % 3, and its top bit folds the values.
    auto seed = [](int width, int height, int flags, const std::vector<int>& values) {
        std::string bytes{static_cast<char>(width - 1), static_cast<char>(height - 1),
                          static_cast<char>(flags)};
        for (const int v : values) bytes.push_back(static_cast<char>(v));
        return bytes;
    };
    std::vector<int> ramp, step, checker;
    // The target repeats the values when the plane has more pixels: 40 by 8 needs 320, so the ramp
    // restarts after 256.
    for (int k = 0; k < 256; ++k) ramp.push_back(k);
    // As long as the row of 40 it is used with, so each row is the same and a vertical edge lies
    // between columns 19 and 20.
    for (int k = 0; k < 40; ++k) step.push_back(k % 40 < 20 ? 16 : 200);
    for (int k = 0; k < 33; ++k) checker.push_back(k % 2 == 0 ? 0 : 255);
    writeBytes(dir / "ramp-wide", seed(40, 8, 0, ramp));
    writeBytes(dir / "step-border-two", seed(40, 6, 1, step));
    writeBytes(dir / "checker-odd-width", seed(33, 5, 0, checker));
    // 0x80 sets the folding bit and also gives border 3, because 128 % 3 is 2. Folding turns the
    // ramp into multiples of 16 from 0 to 240.
    writeBytes(dir / "folded-levels", seed(19, 7, 0x80, ramp));
    writeBytes(dir / "three-by-three", seed(3, 3, 0, {10, 200, 30, 90, 120, 60, 250, 0, 77}));
    writeBytes(dir / "flat", seed(17, 4, 2, {128}));
}

// Every PNG colour type and a few depths, JPEG variants the row decoder
// takes and those it leaves to cv::imread, and files cut short.
void writeDecodeSeeds(const fs::path& dir) {
    using namespace decodetest;
    const auto png = [](PngColour colour, int depth, bool trns) {
        PngSpec spec;
        // Nine pixels do not fill whole bytes at low depths: a 1-bit row takes 9 bits, hence two
        // bytes with unused bits at the end.
        spec.width = 9, spec.height = 6, spec.colour = colour, spec.bitDepth = depth;
        spec.transparency = trns;
        return encodePng(spec);
    };
    const auto jpeg = [](JpegColour colour, int h, int v, bool progressive) {
        JpegSpec spec;
        // 19 by 11 is no multiple of the 8 or 16 pixel JPEG blocks, so the right and bottom blocks
        // are only partly covered by the picture. Luma factors 2,2 mean 4:2:0 and 2,1 mean 4:2:2.
        spec.width = 19, spec.height = 11, spec.colour = colour, spec.lumaH = h, spec.lumaV = v;
        spec.progressive = progressive, spec.quality = 50;
        return encodeJpeg(spec);
    };
    const std::vector<std::pair<std::string, Bytes>> seeds = {
        {"grey-1bit.png", png(PngColour::Grey, 1, false)},
        {"grey-16bit-trns.png", png(PngColour::Grey, 16, true)},
        {"grey-alpha.png", png(PngColour::GreyAlpha, 8, false)},
        {"rgb-16bit.png", png(PngColour::Rgb, 16, false)},
        {"rgba.png", png(PngColour::Rgba, 8, false)},
        {"palette-4bit-trns.png", png(PngColour::Palette, 4, true)},
        {"interlaced.png",
         [] {
             // Built in place because the png helper has no interlace parameter; colour and depth
             // keep the defaults of PngSpec.
             PngSpec spec;
             spec.width = 9, spec.height = 6, spec.interlaced = true;
             return encodePng(spec);
         }()},
        {"cut.png", cut(png(PngColour::Rgb, 8, false), 90)},
        {"baseline-420.jpg", jpeg(JpegColour::YCbCr, 2, 2, false)},
        {"progressive-422.jpg", jpeg(JpegColour::YCbCr, 2, 1, true)},
        {"grey.jpg", jpeg(JpegColour::Grey, 1, 1, false)},
        {"cmyk.jpg", jpeg(JpegColour::Cmyk, 1, 1, false)},
        {"exif-orientation-6.jpg",
         withExifOrientation(jpeg(JpegColour::YCbCr, 1, 1, false), 6, ByteOrder::Little)},
        {"cut-in-pixel-data.jpg", [&] {
             // The cut point follows the encoded length, so it stays at three quarters even if the
             // encoder's output changes size.
             const Bytes whole = jpeg(JpegColour::YCbCr, 2, 2, true);
             return cut(whole, whole.size() * 3 / 4);
         }()},
    };
    for (const auto& [name, bytes] : seeds) writeBytes(dir / name, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus DIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    fs::create_directories(root / "handoff");
    fs::create_directories(root / "run");
    fs::create_directories(root / "fast");
    writeHandOffSeeds(root / "handoff");
    writeImageSeeds(root / "run");
    writeFastSeeds(root / "fast");
    fs::create_directories(root / "decode");
    writeDecodeSeeds(root / "decode");
    return 0;
}
