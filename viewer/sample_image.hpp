// The repository's sample photograph, compiled into the viewer so that the
// empty page can offer it with nothing installed beside the binary.
#pragma once

#include <span>

namespace contour::viewer {

// The PNG bytes of samples/sample.png as it was at build time.
std::span<const unsigned char> sampleImage();

}  // namespace contour::viewer
