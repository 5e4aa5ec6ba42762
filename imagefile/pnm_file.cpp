/*
 * Parses a netpbm header, creates a bitmap block of the matching depth and fills it from the top
 * row down; the other way, turns an open block's rows into raw netpbm bytes for a sink. Reading
 * carries one Cursor from ReadHeader to ReadRaster, so the raster starts exactly where the header
 * ended. ReadPnmBytes checks the length between the two, and the raw branches of ReadRaster depend
 * on that, as they test no bounds themselves. Writing converts rows to RGB first, so it judges
 * colours, not table indexes.
 */
#include "imagefile/pnm_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imagefile/byte_sink.h"
#include "imagefile/image_block.h"

namespace {

bool Fail(ImageError* error, ImageError what) {
    *error = what;
    return false;
}

// The bytes being parsed and the place reached.
struct Cursor {
    const uint8_t* data;
    size_t size;
    // Never passes size, so size - at cannot wrap.
    size_t at;
};

bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space and comments (from '#' to the end of the line).
void SkipSpace(Cursor* c) {
    // The line end that closes a comment is left for the next turn, which skips it as white space.
    while (c->at < c->size) {
        if (IsSpace(c->data[c->at])) {
            ++c->at;
        } else if (c->data[c->at] == '#') {
            while (c->at < c->size && c->data[c->at] != '\n' && c->data[c->at] != '\r') ++c->at;
        } else {
            return;
        }
    }
}

// Reads a decimal number of at most maxDigits digits after its leading zeros (a plain PBM's
// pixels are single digits that need no space between them); -1 at the end of the bytes, -2
// when the next thing is not a number or is longer.
int64_t ReadNumber(Cursor* c, int maxDigits = 10) {
    SkipSpace(c);
    if (c->at >= c->size) return -1;
    int64_t value = 0;
    int digits = 0;  // leaving out leading zeros, which netpbm's own readers take
    bool any = false;
    while (c->at < c->size && c->data[c->at] >= '0' && c->data[c->at] <= '9') {
        // With maxDigits 1 each digit is a number of its own: 0110 gives 0, 1, 1, 0 in four calls.
        if (any && maxDigits == 1) break;
        any = true;
        // 007 counts as one digit. The default limit of ten keeps value below 10^10, well inside
        // int64_t.
        if ((value != 0 || c->data[c->at] != '0') && ++digits > maxDigits) return -2;
        value = value * 10 + (c->data[c->at] - '0');
        ++c->at;
    }
    return any ? value : -2;
}

struct Header {
    int kind;  // 1..6
    int64_t width;
    int64_t height;
    uint32_t maxval;
};

bool ReadHeader(Cursor* c, Header* h, ImageError* error) {
    if (c->size < 2 || c->data[0] != 'P' || c->data[1] < '1' || c->data[1] > '6') {
        return Fail(error, ImageError::kPnmNotPnm);
    }
    h->kind = c->data[1] - '0';
    c->at = 2;
    // Refuses P45, which would otherwise pass as P4 with a width starting with 5.
    if (c->at < c->size && !IsSpace(c->data[c->at]) && c->data[c->at] != '#') {
        return Fail(error, ImageError::kPnmNotPnm);
    }
    const bool bitmap = h->kind == 1 || h->kind == 4;
    // Bitmaps carry no maxval, so the third field stays 1: it passes the range check and becomes
    // the limit for their samples.
    int64_t fields[3] = {0, 0, 1};
    for (int i = 0; i < (bitmap ? 2 : 3); ++i) {
        fields[i] = ReadNumber(c);
        if (fields[i] == -1) return Fail(error, ImageError::kPnmTruncatedHeader);
        if (fields[i] < 0) return Fail(error, ImageError::kPnmBadHeader);
    }
    h->width = fields[0];
    h->height = fields[1];
    if (h->width == 0 || h->height == 0) return Fail(error, ImageError::kPnmBadHeader);
    if (fields[2] < 1 || fields[2] > 65535) return Fail(error, ImageError::kPnmBadMaxval);
    h->maxval = static_cast<uint32_t>(fields[2]);
    // One white-space byte ends the header of the raw forms (a comment right after the last
    // number ends with its line, as netpbm reads it); the plain forms skip any.
    if (h->kind >= 4) {
        if (c->at < c->size && c->data[c->at] == '#') {
            while (c->at < c->size && c->data[c->at] != '\n' && c->data[c->at] != '\r') ++c->at;
        }
        if (c->at >= c->size) return Fail(error, ImageError::kPnmTruncatedHeader);
        if (!IsSpace(c->data[c->at])) return Fail(error, ImageError::kPnmBadHeader);
        // Exactly one byte is skipped, since a first sample of 10 or 32 would look like white
        // space too.
        ++c->at;
    }
    return true;
}

// A sample of a plain-form file: digits (a single 0 or 1 for PBM) no greater than maxval.
bool PlainSample(Cursor* c, bool bit, uint32_t maxval, uint32_t* value, ImageError* error) {
    // Five digits are enough for 65535; a longer number comes back as -2 and is a bad sample.
    const int64_t v = ReadNumber(c, bit ? 1 : 5);
    if (v == -1) return Fail(error, ImageError::kPnmTruncatedRaster);
    if (v < 0 || v > maxval) return Fail(error, ImageError::kPnmBadSample);
    *value = static_cast<uint32_t>(v);
    return true;
}

// Raw forms advance p and leave the cursor alone; plain forms advance the cursor and never read
// through p.
bool ReadRaster(Cursor* c, const Header& h, const ImageBlockView& view, ImageError* error) {
    const bool wide = h.maxval > 255;
    const int channels = h.kind == 3 || h.kind == 6 ? 3 : 1;
    const size_t width = static_cast<size_t>(h.width);
    const uint8_t* p = c->data + c->at;
    for (int64_t y = 0; y < h.height; ++y) {
        uint8_t* row = RowFromTop(view, y);
        if (h.kind == 4) {
            const size_t bytes = (width + 7) / 8;
            // A set bit is black in the file but white in the block, so the bits are inverted.
            for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~p[i]);
            // Clears the padding bits after the last pixel: at width 10, 0xFF00 >> 2 has the low
            // byte 0xC0, which keeps two pixels.
            if (width % 8 != 0) row[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
            p += bytes;
            continue;
        }
        for (size_t x = 0; x < width; ++x) {
            for (int k = 0; k < channels; ++k) {
                uint32_t v = 0;
                if (h.kind >= 4) {
                    // Two-byte samples have the high byte first: 1, 0 is 256.
                    v = wide ? uint32_t{p[0]} << 8 | p[1] : p[0];
                    p += wide ? 2 : 1;
                    if (v > h.maxval) return Fail(error, ImageError::kPnmBadSample);
                } else if (!PlainSample(c, h.kind == 1, h.maxval, &v, error)) {
                    return false;
                }
                if (h.kind == 1) {
                    // Only white pixels are written, so black ones rely on the row starting as
                    // zeros.
                    if (v == 0) row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
                } else if (channels == 3) {
                    // The file gives red first and the block holds blue first, so k = 0 goes to
                    // the pixel's third byte.
                    row[3 * x + 2 - k] = PnmSampleTo8(v, h.maxval);
                } else {
                    // Up to maxval 255 the sample itself is the table index, and the table does
                    // the scaling; above that the reduced sample indexes a full grey ramp.
                    row[x] = static_cast<uint8_t>(wide ? PnmSampleTo8(v, h.maxval) : v);
                }
            }
        }
    }
    return true;
}

}  // namespace

// Adding half of maxval rounds to nearest: 1 of 4 gives (255 + 2) / 4 = 64. maxval must not be 0.
// With value no greater than maxval, and maxval at most 65535, the sum fits in 32 bits.
uint8_t PnmSampleTo8(uint32_t value, uint32_t maxval) {
    if (maxval == 255) return static_cast<uint8_t>(value);
    return static_cast<uint8_t>((value * 255u + maxval / 2) / maxval);
}

// For maxval 3 this sets four greys, 0, 85, 170 and 255. Entries above maxval are left as they
// were; ReadRaster refuses samples that would index them.
void SetNetpbmTable(const ImageBlockView& view, int32_t bits, uint32_t maxval) {
    if (bits == 1) {
        view.table[1] = RGBQUAD{255, 255, 255, 0};
    } else if (bits == 8) {
        const uint32_t greys = maxval > 255 ? 256 : maxval + 1;
        const uint32_t top = maxval > 255 ? 255 : maxval;
        for (uint32_t i = 0; i < greys; ++i) {
            const uint8_t g = PnmSampleTo8(i, top);
            view.table[i] = RGBQUAD{g, g, g, 0};
        }
    }
}

// Null data counts as zero bytes and fails before it is read. The outputs are set only on success,
// and the raster's length is not checked.
bool ReadPnmHead(const uint8_t* data, size_t size, int64_t* width, int64_t* height, int32_t* bits) {
    Cursor c{data, data != nullptr ? size : 0, 0};
    Header h{};
    ImageError error = ImageError::kNone;
    if (!ReadHeader(&c, &h, &error)) return false;
    *width = h.width;
    *height = h.height;
    *bits = h.kind == 1 || h.kind == 4 ? 1 : h.kind == 3 || h.kind == 6 ? 24 : 8;
    return true;
}

bool ReadPnmBytes(const uint8_t* data, size_t size, HGLOBAL* block, ImageError* error) {
    *block = nullptr;
    Cursor c{data, data != nullptr ? size : 0, 0};
    Header h{};
    if (!ReadHeader(&c, &h, error)) return false;
    const int bits = h.kind == 1 || h.kind == 4 ? 1 : h.kind == 3 || h.kind == 6 ? 24 : 8;
    // Must come before the products below: two ten-digit sides could overflow even 64 bits.
    if (!ImageBlockFits(h.width, h.height, bits)) return Fail(error, ImageError::kTooLarge);
    // Every sample takes at least one byte (a digit, or a raw byte; two above maxval 255),
    // or one bit of a raw PBM row.
    const uint64_t samples =
        static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height) * (bits == 24 ? 3 : 1);
    const uint64_t rowBits = static_cast<uint64_t>(h.width + 7) / 8;
    const uint64_t needed = h.kind == 4   ? rowBits * static_cast<uint64_t>(h.height)
                            : h.kind >= 5 ? samples * (h.maxval > 255 ? 2 : 1)
                                          : samples;
    // For raw forms this bounds every read in ReadRaster. For plain forms it is only a minimum, as
    // separators and longer numbers take more bytes, so PlainSample still checks for the end.
    if (needed > c.size - c.at) return Fail(error, ImageError::kPnmTruncatedRaster);

    ImageBlockView view{};
    const ImageError created = CreateImageBlock(h.width, h.height, bits, &view);
    if (created != ImageError::kNone) return Fail(error, created);
    SetNetpbmTable(view, bits, h.maxval);
    const HGLOBAL made = view.handle;
    const bool read = ReadRaster(&c, h, view, error);
    // The second argument is true only when the raster failed, the case in which the caller gets
    // no handle.
    CloseImageBlock(&view, !read);
    if (!read) return false;
    *block = made;
    *error = ImageError::kNone;
    return true;
}

// The kind only rises, from kPbm to kPgm to kPpm. A grey pixel does not end the scan, because a
// later one may be coloured; a coloured pixel ends both loops.
PnmKind SmallestPnmKind(const ImageBlockView& view, std::vector<uint8_t>* rgb) {
    PnmKind kind = PnmKind::kPbm;
    const int64_t width = view.info.biWidth;
    for (int64_t y = 0; y < view.info.biHeight && kind != PnmKind::kPpm; ++y) {
        RowToRgb(view, y, rgb->data());
        for (int64_t x = 0; x < width; ++x) {
            const uint8_t* c = rgb->data() + 3 * x;
            if (c[0] != c[1] || c[1] != c[2]) {
                kind = PnmKind::kPpm;
                break;
            }
            if (c[0] != 0 && c[0] != 255) kind = PnmKind::kPgm;
        }
    }
    return kind;
}

bool WritePnm(const ByteSink& sink, HGLOBAL block, PnmKind kind, ImageError* error) {
    ImageBlockView view{};
    if (!OpenImageBlock(block, &view)) return Fail(error, ImageError::kPnmBadBlock);
    const size_t width = static_cast<size_t>(view.info.biWidth);
    std::vector<uint8_t> rgb(3 * width);
    // Refused before anything is written.
    const PnmKind smallest = kind == PnmKind::kPpm ? kind : SmallestPnmKind(view, &rgb);
    // Must precede the comparison, which relies on the enum's order: kSmallest is the lowest value
    // and would always seem too small. A black and white block asked for as kPgm passes; a grey
    // one asked for as kPbm does not.
    if (kind == PnmKind::kSmallest) kind = smallest;
    if (smallest > kind) {
        CloseImageBlock(&view, false);
        return Fail(error,
                    kind == PnmKind::kPbm ? ImageError::kPnmNotBilevel : ImageError::kPnmNotGrey);
    }
    char header[64];
    const int headerBytes =
        std::snprintf(header, sizeof header, "P%c\n%zu %d\n%s",
                      kind == PnmKind::kPbm   ? '4'
                      : kind == PnmKind::kPgm ? '5'
                                              : '6',
                      width, int(view.info.biHeight), kind == PnmKind::kPbm ? "" : "255\n");
    SinkWriter writer = MakeSinkWriter(sink);
    PutBytes(&writer, header, static_cast<size_t>(headerBytes));
    std::vector<uint8_t> out(kind == PnmKind::kPbm ? (width + 7) / 8 : width);
    for (int64_t y = 0; y < view.info.biHeight; ++y) {
        RowToRgb(view, y, rgb.data());
        if (kind == PnmKind::kPpm) {
            PutBytes(&writer, rgb.data(), rgb.size());
            continue;
        }
        // PBM bits are only ORed in, so without this the black pixels of the row above would
        // remain.
        std::fill(out.begin(), out.end(), 0);
        for (size_t x = 0; x < width; ++x) {
            if (kind == PnmKind::kPgm) {
                // Red alone is enough here and below, since the check above proved the three
                // channels equal.
                out[x] = rgb[3 * x];
            } else if (rgb[3 * x] == 0) {
                out[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
            }
        }
        PutBytes(&writer, out.data(), out.size());
    }
    CloseImageBlock(&view, false);
    if (!FlushWriter(&writer)) {
        // Set after the block is closed, so that closing it cannot change the errno the caller
        // sees.
        errno = writer.err;
        return Fail(error, ImageError::kWriteFailed);
    }
    *error = ImageError::kNone;
    return true;
}
