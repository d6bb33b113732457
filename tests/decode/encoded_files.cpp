// The encoders are driven with their C interfaces. libjpeg's default error
// handler would end the process with exit(); here it aborts instead, so that
// a broken test file shows as a crash of the test that made it.
#include "encoded_files.hpp"

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#include <jpeglib.h>
#include <zlib.h>

namespace decodetest {

namespace {

// Lets std::unique_ptr release the encoder context when encodePng is left, also when checkSpng
// throws halfway through.
struct SpngFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// libspng reports success as 0, so a nonzero status becomes an exception that names the failed
// step and libspng's own text for it.
void checkSpng(int status, const char* what) {
    if (status != 0) throw std::runtime_error(std::string(what) + ": " + spng_strerror(status));
}

std::uint8_t spngColourType(PngColour colour) {
    switch (colour) {
    case PngColour::Grey: return SPNG_COLOR_TYPE_GRAYSCALE;
    case PngColour::GreyAlpha: return SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    case PngColour::Rgb: return SPNG_COLOR_TYPE_TRUECOLOR;
    case PngColour::Rgba: return SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    case PngColour::Palette: return SPNG_COLOR_TYPE_INDEXED;
    }
    return SPNG_COLOR_TYPE_TRUECOLOR;
}

// A palette pixel counts as one sample because the rows store its index, not its colour.
int samplesPerPixel(PngColour colour) {
    switch (colour) {
    case PngColour::Grey:
    case PngColour::Palette: return 1;
    case PngColour::GreyAlpha: return 2;
    case PngColour::Rgb: return 3;
    case PngColour::Rgba: return 4;
    }
    return 3;
}

// Raw PNG rows (packed samples, 16-bit big endian), with every palette index
// below `paletteSize` so that the file is valid.
Bytes randomPngRows(const PngSpec& spec, int paletteSize, std::mt19937& random) {
    // Counted in bits and rounded up, because each PNG row starts on a byte of its own: 5 grey
    // pixels at 1 bit give 5 bits, and (5 + 7) / 8 = 1 byte.
    const std::size_t rowBits =
        static_cast<std::size_t>(spec.width) * samplesPerPixel(spec.colour) * spec.bitDepth;
    const std::size_t rowBytes = (rowBits + 7) / 8;
    Bytes rows(rowBytes * spec.height);
    if (spec.colour != PngColour::Palette) {
        for (auto& byte : rows) byte = static_cast<std::uint8_t>(random());
        return rows;
    }
    const int perByte = 8 / spec.bitDepth;
    for (int i = 0; i < spec.height; ++i)
        for (int j = 0; j < spec.width; ++j) {
            const auto index = static_cast<unsigned>(random() % static_cast<unsigned>(paletteSize));
            // The leftmost pixel takes the highest bits of its byte. At 4 bits there are two
            // pixels per byte, so j = 0 shifts by 8 - 4 * 1 = 4 and j = 1 by 8 - 4 * 2 = 0. The
            // bits are combined with OR, which relies on the rows starting out as zeros.
            const int shift = 8 - spec.bitDepth * (j % perByte + 1);
            rows[i * rowBytes + static_cast<std::size_t>(j / perByte)] |=
                static_cast<std::uint8_t>(index << shift);
        }
    return rows;
}

// Fills the form of tRNS that the colour type calls for: one alpha per palette entry, one grey
// sample, or one red, green and blue triple. PNG forbids the chunk for types that have an alpha
// channel, so a spec should not ask for it there.
void setTransparency(spng_ctx* png, const PngSpec& spec, int paletteSize, std::mt19937& random) {
    spng_trns trns{};
    // Kept below 2^bitDepth, since a transparent colour outside the sample range could match no
    // pixel: at 8 bits the values run from 0 to 255.
    const auto sample = [&] {
        return static_cast<std::uint16_t>(random() % (1u << spec.bitDepth));
    };
    if (spec.colour == PngColour::Palette) {
        trns.n_type3_entries = static_cast<std::uint32_t>(paletteSize);
        for (int k = 0; k < paletteSize; ++k)
            trns.type3_alpha[k] = static_cast<std::uint8_t>(random());
    } else if (spec.colour == PngColour::Grey) {
        trns.gray = sample();
    } else {
        trns.red = sample(), trns.green = sample(), trns.blue = sample();
    }
    checkSpng(spng_set_trns(png, &trns), "tRNS");
}

}  // namespace

// Builds the smallest TIFF block that holds an orientation: 8 header bytes, a 2-byte entry count,
// one 12-byte entry and a 4-byte link, 26 in all. Tests patch and cut this block by position, so a
// change of layout breaks them.
Bytes exifTiff(int orientation, ByteOrder order) {
    const bool little = order == ByteOrder::Little;
    Bytes tiff;
    const auto put16 = [&](unsigned value) {
        const auto low = static_cast<std::uint8_t>(value),
                   high = static_cast<std::uint8_t>(value >> 8);
        tiff.push_back(little ? low : high);
        tiff.push_back(little ? high : low);
    };
    // Both the halves here and the bytes in put16 swap with the order: 8 is written as 08 00 00 00
    // in little endian and as 00 00 00 08 in big endian.
    const auto put32 = [&](unsigned value) {
        if (little)
            put16(value & 0xFFFF), put16(value >> 16);
        else
            put16(value >> 16), put16(value & 0xFFFF);
    };
    tiff.push_back(little ? 'I' : 'M');
    tiff.push_back(little ? 'I' : 'M');
    put16(42);
    put32(8);       // the first directory follows the header
    put16(1);       // one entry
    put16(0x0112);  // orientation
    put16(3);       // SHORT
    put32(1);       // one value
    // A SHORT sits in the first two bytes of the four-byte value field in either byte order, so it
    // is written with put16 and padded afterwards, not with put32.
    put16(static_cast<unsigned>(orientation));
    put16(0);  // the value field's unused half
    put32(0);  // no next directory
    return tiff;
}

Bytes encodePng(const PngSpec& spec) {
    // Palette, transparency and rows all draw from this one generator. The same spec gives the
    // same pixels only while the order of these draws stays as it is.
    std::mt19937 random(spec.seed);
    std::unique_ptr<spng_ctx, SpngFree> context(spng_ctx_new(SPNG_CTX_ENCODER));
    spng_ctx* png = context.get();
    checkSpng(spng_set_option(png, SPNG_ENCODE_TO_BUFFER, 1), "to buffer");
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(spec.width);
    ihdr.height = static_cast<std::uint32_t>(spec.height);
    ihdr.bit_depth = static_cast<std::uint8_t>(spec.bitDepth);
    ihdr.color_type = spngColourType(spec.colour);
    ihdr.interlace_method = spec.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
    checkSpng(spng_set_ihdr(png, &ihdr), "IHDR");

    int paletteSize = 0;
    // At 4 bits this gives 15 entries, so index 15 is never used. At 1 bit the lower bound of 2
    // applies, and both indices are valid.
    if (spec.colour == PngColour::Palette) {
        // Fewer entries than the depth allows, so that unused indices stay out.
        paletteSize = std::max(2, (1 << spec.bitDepth) - 1);
        spng_plte plte{};
        plte.n_entries = static_cast<std::uint32_t>(paletteSize);
        for (int k = 0; k < paletteSize; ++k)
            plte.entries[k] = {static_cast<std::uint8_t>(random()),
                               static_cast<std::uint8_t>(random()),
                               static_cast<std::uint8_t>(random()), 255};
        checkSpng(spng_set_plte(png, &plte), "PLTE");
    }
    if (spec.transparency) setTransparency(png, spec, paletteSize, random);
    // Declared outside the block below because the exif struct only points at these bytes, and
    // they must still exist when the image is encoded.
    Bytes exifData;
    if (spec.exifOrientation) {
        exifData = exifTiff(*spec.exifOrientation, ByteOrder::Big);
        spng_exif exif{};
        exif.length = exifData.size();
        exif.data = reinterpret_cast<char*>(exifData.data());
        checkSpng(spng_set_exif(png, &exif), "eXIf");
    }
    Bytes rows = randomPngRows(spec, paletteSize, random);
    // SPNG_FMT_PNG says that the rows are already in the file's own sample layout, so no
    // conversion takes place. Finalizing also writes the closing IEND chunk, which completes the
    // buffer fetched next.
    checkSpng(spng_encode_image(png, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
              "encoding");
    std::size_t length = 0;
    int error = 0;
    // libspng hands the buffer over to the caller, who must release it with free(). It is owned
    // before the error is checked, so a throw does not leak it.
    std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(png, &length, &error),
                                                       &std::free);
    checkSpng(error, "the encoded buffer");
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
    return Bytes(bytes, bytes + length);
}

namespace {

// libjpeg requires that error_exit does not return, since its code carries on as if the call had
// ended there.
[[noreturn]] void abortOnJpegError(j_common_ptr info) {
    (*info->err->output_message)(info);
    std::abort();
}

// This is the space of the samples handed in, not of the file. YCbCr and Rgb share one input, as
// do Cmyk and Ycck; encodeJpeg then picks the stored space.
J_COLOR_SPACE inputSpace(JpegColour colour) {
    switch (colour) {
    case JpegColour::Grey: return JCS_GRAYSCALE;
    case JpegColour::YCbCr:
    case JpegColour::Rgb: return JCS_RGB;
    case JpegColour::Cmyk:
    case JpegColour::Ycck: return JCS_CMYK;
    }
    return JCS_RGB;
}

// Gradients with noise: smooth areas as in photographs, and detail in every
// channel so that chroma subsampling and rounding show.
Bytes jpegSamples(const JpegSpec& spec, int components) {
    std::mt19937 random(spec.seed);
    Bytes samples(static_cast<std::size_t>(spec.width) * spec.height * components);
    std::size_t at = 0;
    for (int i = 0; i < spec.height; ++i)
        for (int j = 0; j < spec.width; ++j)
            for (int c = 0; c < components; ++c) {
                // Each channel has its own slopes: at i = 2, j = 3, c = 1 the base is 2 * 7 * 2 +
                // 3 * 5 * 2 = 58, and noise of 0 to 40 makes it 58 to 98. Wrapping at 256 adds
                // sharp edges.
                const int base = (i * 7 * (c + 1) + j * 5 * (3 - c % 3)) % 256;
                samples[at++] =
                    static_cast<std::uint8_t>((base + static_cast<int>(random() % 41)) % 256);
            }
    return samples;
}

}  // namespace

Bytes encodeJpeg(const JpegSpec& spec) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    // The error manager must be in place before jpeg_create_compress, which can already report
    // errors. error_exit is replaced afterwards because jpeg_std_error fills in all the handlers.
    info.err = jpeg_std_error(&error);
    error.error_exit = abortOnJpegError;
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    // Given a null buffer, libjpeg allocates and grows its own. The pointer and length are final
    // only after jpeg_finish_compress, and the caller frees the memory.
    jpeg_mem_dest(&info, &buffer, &length);

    info.image_width = static_cast<JDIMENSION>(spec.width);
    info.image_height = static_cast<JDIMENSION>(spec.height);
    info.in_color_space = inputSpace(spec.colour);
    info.input_components = spec.colour == JpegColour::Grey   ? 1
                            : info.in_color_space == JCS_CMYK ? 4
                                                              : 3;
    // Derives defaults from the input space, so it must follow in_color_space and input_components
    // and come before every other setting, which it would overwrite. It stores RGB input as YCbCr
    // and CMYK input as CMYK; only Rgb and Ycck need the overrides below.
    jpeg_set_defaults(&info);
    if (spec.colour == JpegColour::Rgb) jpeg_set_colorspace(&info, JCS_RGB);
    if (spec.colour == JpegColour::Ycck) jpeg_set_colorspace(&info, JCS_YCCK);
    jpeg_set_quality(&info, spec.quality, TRUE);
    // Set after the colour space, because jpeg_set_colorspace resets the sampling factors.
    info.comp_info[0].h_samp_factor = spec.lumaH;
    info.comp_info[0].v_samp_factor = spec.lumaV;
    // The scan script depends on the number of components and the stored colour space, so both
    // must be settled by now.
    if (spec.progressive) jpeg_simple_progression(&info);
    info.arith_code = spec.arithmetic ? TRUE : FALSE;
    info.restart_in_rows = spec.restartRows;

    const Bytes samples = jpegSamples(spec, info.input_components);
    jpeg_start_compress(&info, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(spec.width) * info.input_components;
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPROW>(samples.data() + info.next_scanline * rowBytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(buffer, buffer + length);
    std::free(buffer);
    return bytes;
}

// Inserts an APP1 segment right after the start marker, ahead of any other segment.
Bytes withExifOrientation(const Bytes& jpeg, int orientation, ByteOrder order) {
    const Bytes tiff = exifTiff(orientation, order);
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    // The length field counts its own two bytes but not the marker: 6 + 26 + 2 = 34, written as 00
    // 22.
    const std::size_t segmentLength = payload.size() + 2;
    Bytes out(jpeg.begin(), jpeg.begin() + 2);  // SOI
    for (std::size_t byte :
         {std::size_t{0xFF}, std::size_t{0xE1}, segmentLength >> 8, segmentLength & 0xFF})
        out.push_back(static_cast<std::uint8_t>(byte));
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Returns the offset of the marker's 0xFF byte, or throws if there is none.
std::size_t offsetOfJpegMarker(const Bytes& jpeg, std::uint8_t marker) {
    // Markers before the first scan are found by their lengths; after it by
    // searching, which is safe because entropy-coded data stuffs 0xFF.
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        if (jpeg[at] != 0xFF) throw std::runtime_error("not a marker");
        if (jpeg[at + 1] == marker) return at;
        if (jpeg[at + 1] == 0xDA) break;
        // Steps over the two marker bytes and the segment, whose length includes the length field:
        // a segment at 2 with length 16 leads to 2 + 2 + 16 = 20.
        at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    }
    for (std::size_t at = 2; at + 1 < jpeg.size(); ++at)
        if (jpeg[at] == 0xFF && jpeg[at + 1] == marker) return at;
    throw std::runtime_error("no such marker");
}

// Brings the file up to the given number of scans by appending copies of the last one, from its
// SOS marker to just before EOI. A file of 10 scans asked for 40 gets 30 copies; one that already
// has enough comes back unchanged. The input must end with EOI.
Bytes withRepeatedLastScan(const Bytes& jpeg, int scans) {
    std::size_t lastScan = 0;
    int found = 0;
    for (std::size_t at = 2; at + 1 < jpeg.size(); ++at)
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA) lastScan = at, ++found;
    const std::size_t end = jpeg.size() - 2;  // EOI
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(end));
    for (; found < scans; ++found)
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(lastScan),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(end));
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// Returns the offset of the chunk's length field, four bytes before its type.
std::size_t offsetOfPngChunk(const Bytes& png, const char* type) {
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | png[at + 3];
        if (std::equal(type, type + 4, png.begin() + static_cast<std::ptrdiff_t>(at + 4)))
            return at;
        // The 12 bytes are length, type and CRC, which the length field leaves out. IHDR at 8
        // holds 13 bytes, so the next chunk is at 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    throw std::runtime_error("no such chunk");
}

// A length beyond the end gives the whole file.
Bytes cut(const Bytes& file, std::size_t length) {
    return Bytes(file.begin(),
                 file.begin() + static_cast<std::ptrdiff_t>(std::min(length, file.size())));
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open also ends up here, because writing to an unopened stream leaves it in a failed
    // state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

// Overwrites bytes in place, so the caller must have room for them: 30000 is 0x7530, which gives
// 75 30 for a count of 2 and 00 00 75 30 for 4.
void putBigEndian(Bytes& bytes, std::size_t at, std::uint32_t value, int count) {
    for (int k = 0; k < count; ++k)
        bytes[at + static_cast<std::size_t>(k)] =
            static_cast<std::uint8_t>(value >> (8 * (count - 1 - k)));
}

}  // namespace

// Changes only the declared size; the compressed pixels stay those of the small image. Such a file
// tests what is decided from the header.
Bytes withPngSize(const Bytes& png, std::uint32_t width, std::uint32_t height) {
    Bytes out = png;
    const std::size_t ihdr = offsetOfPngChunk(out, "IHDR");
    putBigEndian(out, ihdr + 8, width, 4);
    putBigEndian(out, ihdr + 12, height, 4);
    // The checksum must match the new size, or a reader would reject the header as damaged before
    // looking at its dimensions.
    const auto crc = crc32(0, out.data() + ihdr + 4, 4 + 13);  // type and data
    putBigEndian(out, ihdr + 8 + 13, static_cast<std::uint32_t>(crc), 4);
    return out;
}

// Inserts the chunk at the given offset, which must be a chunk boundary such as offsetOfPngChunk
// returns; the chunk found there then follows the new one.
Bytes withPngChunk(const Bytes& png, std::size_t at, const char* type, const Bytes& data) {
    Bytes chunk(12 + data.size());
    putBigEndian(chunk, 0, static_cast<std::uint32_t>(data.size()), 4);
    std::copy(type, type + 4, chunk.begin() + 4);
    std::copy(data.begin(), data.end(), chunk.begin() + 8);
    // A PNG checksum leaves out the length field, so it starts at byte 4.
    const auto crc = crc32(0, chunk.data() + 4, static_cast<unsigned>(4 + data.size()));
    putBigEndian(chunk, 8 + data.size(), static_cast<std::uint32_t>(crc), 4);
    Bytes out = png;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
    return out;
}

Bytes withJpegSize(const Bytes& jpeg, std::uint16_t width, std::uint16_t height) {
    Bytes out = jpeg;
    std::size_t frame = 0;
    // The frame header's marker depends on the coding: baseline, extended or progressive Huffman,
    // then sequential or progressive arithmetic. A missing marker makes offsetOfJpegMarker throw,
    // and the loop tries the next one.
    for (std::uint8_t marker : {std::uint8_t{0xC0}, std::uint8_t{0xC1}, std::uint8_t{0xC2},
                                std::uint8_t{0xC9}, std::uint8_t{0xCA}}) {
        try {
            frame = offsetOfJpegMarker(out, marker);
            break;
        } catch (const std::runtime_error&) {
        }
    }
    if (frame == 0) throw std::runtime_error("no frame header");
    // Marker, length and precision take the first five bytes. Height comes before width, the
    // reverse of PNG.
    putBigEndian(out, frame + 5, height, 2);
    putBigEndian(out, frame + 7, width, 2);
    return out;
}

int scansReadByLibjpeg(const Bytes& jpeg) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    error.error_exit = abortOnJpegError;
    // Warnings and trace messages are dropped, while real errors still abort.
    error.emit_message = [](j_common_ptr, int) {};
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // jpeg_read_header has already stopped at the first SOS, so that scan is counted here and the
    // loop adds only the later ones: a file of three scans gives 1 + 2.
    int scans = 1;
    // Buffered-image mode lets the input run ahead of any output, scan by scan.
    info.buffered_image = TRUE;
    jpeg_start_decompress(&info);
    for (int status = jpeg_consume_input(&info);
         status != JPEG_REACHED_EOI && status != JPEG_SUSPENDED; status = jpeg_consume_input(&info))
        if (status == JPEG_REACHED_SOS) ++scans;
    jpeg_destroy_decompress(&info);
    return scans;
}

}  // namespace decodetest
