// Writing to standard output, and noticing when nobody reads it any more.
#include "result_stream.hpp"

#include <signal.h>

#include <cerrno>

namespace contour::frontend {

void ResultStream::write(const std::string& text) {
    if (closed_) return;
    errno = 0;
    std::fputs(text.c_str(), out_);
    if (std::fflush(out_) == 0 && !std::ferror(out_)) return;
    if (errno != EPIPE) return;
    closed_ = true;
    if (stop_ != nullptr) stop_->request(SIGPIPE);
}

}  // namespace contour::frontend
