// libjpeg reports a fatal error through error_exit, which must not return.
// Here it longjmps back to the one libjpeg call in progress. Each such call
// sits in a small function of its own (the guarded* functions below) whose
// frame holds no C++ object with a destructor, and between it and the
// longjmp there are only libjpeg's C frames and the callbacks here, which
// hold none either: no destructor is ever skipped. Everything with a
// destructor lives in JpegSession, outside those frames.
//
// What OpenCV does, and is done here alike: the file is read with libjpeg's
// stdio source, so a file cut inside its pixel data decodes with a warning
// and the rest of the image filled in by libjpeg, and the image counts;
// warnings are never fatal; default decompression settings; colour files
// come out as JCS_EXT_BGR; an error while finishing, after the last row,
// does not undo the image. Where OpenCV lets libjpeg print its first warning
// on standard error, the decoder keeps it for the program to tell in its own
// words (RowDecoder::warning).
#include "jpeg_row_decoder.hpp"

#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <csetjmp>
#include <memory>
#include <utility>

#include "exif_orientation.hpp"
#include "file_handle.hpp"
#include "jpeg_scan_count.hpp"

namespace analogy {

namespace {

struct ErrorManager {
    jpeg_error_mgr library;  // first, so that libjpeg's pointer is this struct's
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char firstWarning[JMSG_LENGTH_MAX];  // empty until libjpeg warns
    bool tooManyScans;
};

struct ScanLimit {
    jpeg_progress_mgr library;  // first, as above
    int maxScans;
};

[[noreturn]] void errorExit(j_common_ptr info) {
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Warnings (level -1; higher levels are trace messages) are counted and the
// first is kept, the one libjpeg's own emit_message would print: a program's
// standard error carries only its own lines, and the program tells it.
void keepWarning(j_common_ptr info, int level) {
    if (level >= 0) return;
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    if (info->err->num_warnings == 0) (*info->err->format_message)(info, error->firstWarning);
    ++info->err->num_warnings;
}

// Called by libjpeg while it reads the file; stops a file with too many scans.
void checkScanCount(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    const auto* limit = reinterpret_cast<ScanLimit*>(info->progress);
    if (decompress->input_scan_number <= limit->maxScans) return;
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    error->tooManyScans = true;  // the message is made outside libjpeg's frames
    std::longjmp(error->jump, 1);
}

// All the state of one decompression, at a fixed address because libjpeg
// keeps pointers into it.
struct JpegSession {
    jpeg_decompress_struct info{};
    ErrorManager error{};
    ScanLimit scanLimit{};
    FileHandle file;
    bool created = false;

    JpegSession() = default;
    JpegSession(const JpegSession&) = delete;
    JpegSession& operator=(const JpegSession&) = delete;
    ~JpegSession() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

// The guarded calls: each returns false when libjpeg gave up, with the
// reason in session->error.message. Nothing in them may have a destructor.

bool guardedCreate(JpegSession* session) {
    session->info.err = jpeg_std_error(&session->error.library);
    session->error.library.error_exit = errorExit;
    session->error.library.emit_message = keepWarning;
    if (setjmp(session->error.jump) != 0) return false;
    jpeg_create_decompress(&session->info);
    session->created = true;
    return true;
}

bool guardedReadHeader(JpegSession* session) {
    if (setjmp(session->error.jump) != 0) return false;
    jpeg_stdio_src(&session->info, session->file.get());
    jpeg_save_markers(&session->info, JPEG_APP0 + 1, 0xFFFF);
    return jpeg_read_header(&session->info, TRUE) == JPEG_HEADER_OK;
}

bool guardedStart(JpegSession* session) {
    if (setjmp(session->error.jump) != 0) return false;
    session->info.out_color_space = JCS_EXT_BGR;
    session->info.out_color_components = 3;
    return jpeg_start_decompress(&session->info) == TRUE;
}

bool guardedReadRow(JpegSession* session, JSAMPROW row) {
    if (setjmp(session->error.jump) != 0) return false;
    return jpeg_read_scanlines(&session->info, &row, 1) == 1;
}

bool guardedFinish(JpegSession* session) {
    if (setjmp(session->error.jump) != 0) return false;
    jpeg_finish_decompress(&session->info);
    return true;
}

bool hasHuffmanTables(const jpeg_decompress_struct& info) {
    return info.ac_huff_tbl_ptrs[0] != nullptr || info.ac_huff_tbl_ptrs[1] != nullptr ||
           info.dc_huff_tbl_ptrs[0] != nullptr || info.dc_huff_tbl_ptrs[1] != nullptr;
}

bool keepsStoredOrientation(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr;
         marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1) continue;
        if (!app1KeepsStoredOrientation({marker->data, marker->data_length})) return false;
    }
    return true;
}

class JpegRowDecoder final : public RowDecoder {
public:
    JpegRowDecoder(std::unique_ptr<JpegSession> session, ImageSize size)
        : session_(std::move(session)), size_(size) {}

    ImageSize header() const override { return size_; }

    bool nextRow(std::span<std::uint8_t> bgr) override {
        if (finished_) return fail("no rows left");
        if (bgr.size() < static_cast<std::size_t>(size_.width) * 3)
            return fail("the row buffer is too small");
        if (!started_ && !start()) return false;
        if (!guardedReadRow(session_.get(), bgr.data())) return failFromLibrary();
        if (++rowsRead_ == size_.height) return finish();
        return true;
    }

    const std::string& error() const override { return error_; }

    std::string warning() const override { return session_->error.firstWarning; }

    bool refusedByLimit() const override { return session_->error.tooManyScans; }

private:
    bool start() {
        started_ = true;
        JpegSession& session = *session_;
        session.scanLimit.library.progress_monitor = checkScanCount;
        session.scanLimit.maxScans = kMaxJpegScans;
        session.info.progress = &session.scanLimit.library;
        if (!guardedStart(&session)) return failFromLibrary();
        if (session.info.output_width != static_cast<JDIMENSION>(size_.width) ||
            session.info.output_height != static_cast<JDIMENSION>(size_.height) ||
            session.info.output_components != 3)
            return fail("the decoder's output differs from the header");
        return true;
    }

    // Reads the rest of the file as OpenCV does. Only too many scans there
    // undo the image: any other error after the last row leaves OpenCV's
    // image standing.
    bool finish() {
        finished_ = true;
        if (!guardedFinish(session_.get()) && session_->error.tooManyScans)
            return failFromLibrary();
        return true;
    }

    bool failFromLibrary() {
        return fail(session_->error.tooManyScans ? tooManyScansMessage()
                                                 : std::string(session_->error.message));
    }

    bool fail(std::string why) {
        error_ = std::move(why);
        finished_ = true;
        return false;
    }

    std::unique_ptr<JpegSession> session_;
    ImageSize size_;
    int rowsRead_ = 0;
    bool started_ = false;
    bool finished_ = false;
    std::string error_;
};

}  // namespace

RowDecoderOpening openJpegRows(const std::string& path) {
    auto session = std::make_unique<JpegSession>();
    session->file = openForReading(path);
    if (!session->file) return declinedOpening("cannot open the file");
    if (!guardedCreate(session.get()) || !guardedReadHeader(session.get()))
        return declinedOpening(std::string("reading the header: ") + session->error.message);

    const jpeg_decompress_struct& info = session->info;
    const ImageSize size{static_cast<int>(info.image_width), static_cast<int>(info.image_height)};
    if (auto refusal = pixelLimitRefusal(size)) return refusedOpening(std::move(*refusal), size);
    if (info.num_components == 4) return declinedOpening("four components (CMYK or YCCK)", size);
    if (!info.arith_code && !hasHuffmanTables(info))
        return declinedOpening("no Huffman tables (Motion-JPEG)", size);
    if (!keepsStoredOrientation(info))
        return declinedOpening("EXIF orientation that turns the image", size);

    return takenOpening(std::make_unique<JpegRowDecoder>(std::move(session), size), size);
}

}  // namespace analogy
