// Contour detection by image analogy, on images in memory.
//
// Every pixel's 3x3 neighbourhood is compared with the two-level example
// patches of 14 grey-level pairs (see greyLevelPairs()); a pair finds a
// contour at a pixel when its best-fitting patch has an edge through the
// centre. These functions give exactly what the programs contour_levels and
// contour_patterns write, pixel for pixel, because they run the same code:
//
//   contourVotes(image)                the votes that contour_levels counts
//   levelMap(image, level)             ContoursL<level>.bmp of contour_levels
//   patternImage(image, pattern)       HRB<pattern + 1>.bmp of contour_patterns
//   patternMask(image, pattern)        the red pixels of that image, as a mask
//   contourRanges(image, border)       the one-byte answer for all 14 pairs
//
// Images: 8-bit (CV_8U) with three channels in blue-green-red order, as
// cv::imread gives them, or with one channel (grey, read as the programs read
// a grey file: every channel the same). ChannelOrder::RGB says that a
// three-channel image is red-green-blue; colour results then come back in
// that order too. Any row stride (a cv::Mat region of interest) is accepted.
//
// Patterns (grey-level pairs) are numbered 0..13 here, as in the range byte;
// the programs' files count from 1 (pattern p is HRB<p + 1>.bmp).
//
// The border: pixels closer than `border` to an edge are never contour
// pixels. contour_levels uses 1, contour_patterns 2; both are accepted.
//
// Errors: every function checks its arguments and throws
// std::invalid_argument with a message that says what is wrong (an empty
// image, another depth or channel count, a border other than 1 or 2, a
// pattern, level or thread count out of range); std::bad_alloc when memory
// runs out; std::runtime_error when the environment variable CONTOUR_KERNEL
// forces a matching kernel that this processor cannot run (its message says
// which and why).
//
// Versions: contour/version.hpp gives the version of the headers
// (CONTOUR_VERSION_MAJOR, ...) and contour::version() that of the library
// loaded at run time. Programs built against 1.0 run unchanged with 1.1.
//
// Threads: matching runs on worker threads (Settings::threads, at most
// kMaxThreads; 0 means OpenCV's own threads, as many as it uses). Calls share
// nothing but caches that are safe across threads (memory freed by one call
// kept for the next): any number of calls may run at once from different
// threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "contour/version.hpp"

namespace contour {

inline constexpr int kPatternCount = 14;  // grey-level pairs, numbered 0..13
inline constexpr int kLevelCount = 4;     // level maps, levels 1..4
inline constexpr int kLevelsBorder = 1;   // the border of contour_levels
inline constexpr int kPatternsBorder = 2; // the border of contour_patterns
inline constexpr int kMaxThreads = 1024;  // the most worker threads Settings may ask for

// One grey-level pair: the dark and the light grey of its example patches,
// on the 0..255 scale of the image's luminance.
struct GreyLevelPair {
    int dark;
    int light;
    bool operator==(const GreyLevelPair&) const = default;
};

// The 14 pairs, entry p being pattern p (fine pairs first).
CONTOUR_API std::array<GreyLevelPair, kPatternCount> greyLevelPairs();

enum class ChannelOrder { BGR, RGB };

// How to match: set the fields you need, e.g.
//   contour::Settings settings;  settings.threads = 2;
//   contour::Settings{contour::ChannelOrder::RGB}      // or {order, threads}
// Settings may gain fields in later versions without breaking programs built
// against this one: `structSize`, set by the constructors to the size this
// header declares, tells the library which fields the caller's Settings has
// (those it lacks keep their defaults). Leave it as the constructors set it.
struct Settings {
    std::uint32_t structSize = sizeof(Settings);
    ChannelOrder order = ChannelOrder::BGR;  // of three-channel images, in and out
    int threads = 0;                         // worker threads, 0..kMaxThreads; 0: as many as OpenCV uses
    // New fields go here, after all earlier ones.

    constexpr Settings() = default;
    // Not explicit, so that {order} and {order, threads} pass as arguments.
    constexpr Settings(ChannelOrder channelOrder, int workerThreads = 0)
        : order(channelOrder), threads(workerThreads) {}
};

// The range byte of a pixel: the contour patterns of a pixel always form one
// run of consecutive pattern numbers [first, end), stored as first in the low
// four bits and end in the high four bits; 0 means no contour for any pattern.
constexpr int firstPattern(std::uint8_t range) { return range & 0x0F; }
constexpr int endPattern(std::uint8_t range) { return range >> 4; }
constexpr bool isContourOf(std::uint8_t range, int pattern) {
    return firstPattern(range) <= pattern && pattern < endPattern(range);
}
constexpr int votesOf(std::uint8_t range) { return endPattern(range) - firstPattern(range); }

// The result of matching one image once, from which every output is made
// without matching again. Holds its own copy of the image's pixels (needed
// for pattern images), so the caller's image may change or go afterwards.
class CONTOUR_API Contours {
public:
    Contours(const cv::Mat& image, int border, const Settings& settings = {});
    Contours(Contours&&) noexcept;
    Contours& operator=(Contours&&) noexcept;
    ~Contours();

    int border() const;
    cv::Size size() const;

    // CV_8UC1: the range byte of every pixel (see isContourOf).
    cv::Mat ranges() const;
    // CV_8UC1: how many patterns find a contour at each pixel, 0..14.
    cv::Mat votes() const;
    // CV_8UC3 in the settings' channel order, level 1..4: black where the
    // votes reach `level`, white elsewhere; in the level-1 map a pixel with
    // exactly one vote is violet (blue 200, green 0, red 100).
    cv::Mat levelMap(int level) const;
    // CV_8UC3 in the settings' channel order: the image (a grey one
    // expanded) with the contour pixels of `pattern` (0..13) pure red.
    cv::Mat patternImage(int pattern) const;
    // CV_8UC1: 255 at the contour pixels of `pattern` (0..13), 0 elsewhere.
    // Use it rather than looking for red in patternImage: the photograph may
    // hold pure red pixels of its own.
    cv::Mat patternMask(int pattern) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One-call forms: each matches the image and makes one output, as the
// member of Contours of the same name describes it, reading the caller's
// pixels in place instead of copying them. The default borders are those of
// the program that writes the output. To make several outputs of one image,
// construct a Contours once instead: each call here matches again.
CONTOUR_API cv::Mat contourRanges(const cv::Mat& image, int border, const Settings& settings = {});
CONTOUR_API cv::Mat contourVotes(const cv::Mat& image, int border = kLevelsBorder,
                                 const Settings& settings = {});
CONTOUR_API cv::Mat levelMap(const cv::Mat& image, int level, int border = kLevelsBorder,
                             const Settings& settings = {});
CONTOUR_API cv::Mat patternImage(const cv::Mat& image, int pattern, int border = kPatternsBorder,
                                 const Settings& settings = {});
CONTOUR_API cv::Mat patternMask(const cv::Mat& image, int pattern, int border = kPatternsBorder,
                                const Settings& settings = {});

}  // namespace contour
