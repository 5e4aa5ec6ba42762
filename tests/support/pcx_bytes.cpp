/*
 * Assembles PCX files in memory from header fields, coded lines and an optional palette trailer. A
 * caller fills the fields, codes its raw lines with EncodeLines and hands both to MakePcxFile,
 * which puts the serialised header in front. Nothing checks that the fields agree with the data,
 * so a test can also build inconsistent files.
 */
#include "tests/support/pcx_bytes.h"

#include <cstddef>

namespace {

// Low byte first, whatever the host's byte order: 0x0102 is written as 02 01.
void PutWord(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// One run of up to 63 equal bytes, as a literal where the format allows it.
void PutRun(std::vector<uint8_t>& out, uint8_t value, uint32_t length) {
    // A byte of 192 or more would be read as a count, so even a single one needs a count before
    // it: 200 becomes 193, 200, while a single 5 stays 5. Length may not exceed 63, where the
    // count byte reaches 255.
    if (length > 1 || value >= 192) out.push_back(static_cast<uint8_t>(192 + length));
    out.push_back(value);
}

}  // namespace

PcxHeaderFields LayoutHeader(uint8_t bits, uint8_t planes, uint32_t width, uint32_t height,
                             uint16_t bytesPerLine, uint8_t version) {
    PcxHeaderFields f;
    f.version = version;
    f.bitsPerPixel = bits;
    f.planes = planes;
    // The maxima are inclusive, so a width of 1 gives xmax 0; width and height must be at least 1,
    // or the subtraction wraps.
    f.xmax = static_cast<uint16_t>(width - 1);
    f.ymax = static_cast<uint16_t>(height - 1);
    f.bytesPerLine = bytesPerLine;
    for (std::size_t i = 0; i < f.colormap.size(); ++i) {
        f.colormap[i] = static_cast<uint8_t>(3 * i + 1);
    }
    return f;
}

std::vector<uint8_t> MakePcxHeader(const PcxHeaderFields& f) {
    std::vector<uint8_t> out;
    out.reserve(128);
    out.push_back(f.manufacturer);
    out.push_back(f.version);
    out.push_back(f.encoding);
    out.push_back(f.bitsPerPixel);
    for (uint16_t w : {f.xmin, f.ymin, f.xmax, f.ymax, f.hdpi, f.vdpi}) PutWord(out, w);
    out.insert(out.end(), f.colormap.begin(), f.colormap.end());
    out.push_back(f.reserved);
    out.push_back(f.planes);
    PutWord(out, f.bytesPerLine);
    PutWord(out, f.paletteInfo);
    // The fields fill 70 bytes; the remaining 58 are zero.
    out.resize(128, 0);
    return out;
}

std::vector<uint8_t> MakePcxFile(const PcxHeaderFields& fields, const std::vector<uint8_t>& data,
                                 const std::array<uint8_t, 768>* trailer) {
    std::vector<uint8_t> out = MakePcxHeader(fields);
    out.insert(out.end(), data.begin(), data.end());
    if (trailer != nullptr) {
        out.push_back(12);
        out.insert(out.end(), trailer->begin(), trailer->end());
    }
    return out;
}

std::vector<uint8_t> EncodeLines(const std::vector<uint8_t>& raw, uint32_t lineBytes) {
    std::vector<uint8_t> out;
    for (std::size_t start = 0; start < raw.size(); start += lineBytes) {
        std::size_t i = start;
        // The last line may be shorter than lineBytes when raw is not a whole number of lines.
        // lineBytes must not be 0 for non-empty raw, as start advances by it.
        const std::size_t end = start + lineBytes < raw.size() ? start + lineBytes : raw.size();
        while (i < end) {
            uint32_t n = 1;
            while (i + n < end && raw[i + n] == raw[i] && n < 63) ++n;
            PutRun(out, raw[i], n);
            i += n;
        }
    }
    return out;
}
