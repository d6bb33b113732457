// A BMP's pixel rows lie at fixed offsets (each padded to four bytes), so a
// row is one positioned read, in whichever order the file stores them. The
// header was checked when the file was opened, so every row lies within the
// file as it was then; a file cut since ends in an error, not a wrong image.
#include "bmp_rows.hpp"

#include "file_descriptor.hpp"

namespace result_png {
namespace {

class BmpRows final : public analogy::RowDecoder {
public:
    explicit BmpRows(contour::launch::CheckedFile bmp) : bmp_(std::move(bmp)), reader_(bmp_) {}

    analogy::ImageSize header() const override { return {reader_.width(), reader_.height()}; }

    bool nextRow(std::span<std::uint8_t> bgr) override {
        if (next_ >= reader_.height()) return false;
        if (!reader_.readRow(next_, bgr)) {
            error_ = "the BMP file ends before its last row";
            next_ = reader_.height();
            return false;
        }
        ++next_;
        return true;
    }

    const std::string& error() const override { return error_; }
    bool refusedByLimit() const override { return false; }

private:
    contour::launch::CheckedFile bmp_;
    BmpRowReader reader_;
    int next_ = 0;
    std::string error_;
};

}  // namespace

bool BmpRowReader::readRow(int row, std::span<std::uint8_t> bgr) const {
    if (row < 0 || row >= layout_.height) return false;
    const auto stored = static_cast<std::uint64_t>(layout_.bottomUp ? layout_.height - 1 - row : row);
    const std::size_t rowBytes = static_cast<std::size_t>(layout_.width) * 3;
    if (bgr.size() < rowBytes) return false;
    const std::uint64_t offset = layout_.pixelOffset + stored * layout_.rowStride();
    return posix::readAllAt(fd_, bgr.data(), rowBytes, offset);
}

contour::launch::CheckedFile openResultBmp(const std::filesystem::path& path) {
    contour::launch::CheckedFile bmp =
        contour::launch::openWholeBmp(path, analogy::openCvPixelLimits().maxPixels);
    if (!bmp.opened()) return bmp;
    if (auto refusal = analogy::pixelLimitRefusal({bmp.bmp.width, bmp.bmp.height})) {
        bmp.file.reset();
        bmp.problem = contour::launch::FileProblem::NotWhole;
        bmp.refusal = std::move(*refusal);
    }
    return bmp;
}

std::unique_ptr<analogy::RowDecoder> bmpRows(contour::launch::CheckedFile bmp) {
    return std::make_unique<BmpRows>(std::move(bmp));
}

std::unique_ptr<analogy::RowDecoder> openBmpRows(const std::filesystem::path& path,
                                                 std::string& error) {
    contour::launch::CheckedFile bmp = openResultBmp(path);
    if (!bmp.opened()) {
        error = bmp.refusal;
        return nullptr;
    }
    return bmpRows(std::move(bmp));
}

}  // namespace result_png
