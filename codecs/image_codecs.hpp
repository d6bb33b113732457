// OpenCV's image codecs (imgcodecs), reached only when a file needs them.
//
// Linking imgcodecs costs every process about 0.2 s at start (it pulls in
// some 120 libraries), while most runs read PNG or JPEG through the row
// decoders and write BMP themselves. So nothing here links imgcodecs: the
// first call loads the project's codec module, which does, and later calls
// reuse it. Each function behaves as the OpenCV function it is named after;
// OpenCV's own exceptions pass through unchanged.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace codecs {

// The codec module cannot be found or loaded. The message names the module
// and the reason, in words fit for a user.
class ModuleUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether `head`, a file's first bytes, bears DICOM's signature ("DICM"
// after a 128-byte preamble).
bool hasDicomSignature(std::span<const unsigned char> head);

// Whether OpenCV would hand the file to its DICOM reader: DICOM's signature,
// and none of the signatures that OpenCV's JPEG, PNG, BMP, TIFF and WebP
// readers claim first (a photograph may hold "DICM" at byte 128 by
// chance). GDCM's reader aborts the whole process on some malformed files
// (a failed assertion, found by fuzzing); this tool reads photographs, so
// such a file is never given to OpenCV: it decodes to no image, as a file
// OpenCV cannot read does.
bool reachesDicomReader(std::span<const unsigned char> head);

// cv::imread(path, flags), or no image for a file that reaches the DICOM reader.
cv::Mat readImage(const std::string& path, int flags);

// cv::imdecode(bytes, flags), or no image for bytes that reach the DICOM reader.
cv::Mat decodeImage(std::span<const unsigned char> bytes, int flags);

// cv::imencode(extension, image, encoded, params).
bool encodeImage(const std::string& extension, const cv::Mat& image,
                 std::vector<unsigned char>& encoded, const std::vector<int>& params = {});

// cv::haveImageReader(path): whether a codec recognises the file's first bytes.
bool haveImageReader(const std::string& path);

// Loads the module now, if it is not loaded yet; throws ModuleUnavailable.
void ensureLoaded();

// The environment variable that names the module's file explicitly.
inline constexpr const char* kModuleVariable = "CONTOUR_CODECS_MODULE";

}  // namespace codecs
