/*
 * Recognises a file by its first bytes and hands the work to the reader or writer of that format.
 * PeekImage is the look ahead of decoding: it fills in size and depth from the head without making
 * a block. Its true means only that the format is one to decode; a head that is too short or
 * cannot be parsed leaves the numbers at 0, and the precise error is left to DecodeImage.
 * DecodeImage detects the format again for itself, so no earlier peek is needed.
 */
#include "imagefile/image_io.h"

#include <cstring>

#include "imagefile/bmp_file.h"
#include "imagefile/pam_file.h"
#include "imagefile/pnm_file.h"

namespace {

// Built byte by byte, so neither the alignment of p nor the machine's byte order matters: 80 02 00
// 00 in hex gives 640. Be32 gets the same number from 00 00 02 80, the order PNG uses.
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The bits of the block a PNG image gives: palette and grey images at 1, 4 or 8 bits, the
// rest at 24 (or 8, grey on grey, once flattened: no narrower).
int32_t PngBlockBits(uint8_t depth, uint8_t colourType) {
    // Blocks have no 2-bit or 16-bit grey form, so depth 2 widens to 4 and depth 16 comes down to
    // 8.
    if (colourType == 3 || colourType == 0) return depth == 1 ? 1 : depth <= 4 ? 4 : 8;
    return 24;
}

}  // namespace

bool PeekImage(const uint8_t* data, size_t size, ImageHead* head, ImageError* error) {
    *head = ImageHead{};
    head->format = DetectImageFormat(data, size);
    switch (head->format) {
        case ImageFormat::kBmp:
            // The info header starts at 14, after the file header, which puts the width at 18, the
            // height at 22 and the bit count in bytes 28 and 29, hence 30 bytes. The numbers are
            // read as signed because a negative height marks a top-down file.
            if (size >= 30) {
                head->width = static_cast<int32_t>(Le32(data + 18));
                head->height = static_cast<int32_t>(Le32(data + 22));
                head->bits = static_cast<int32_t>(data[28] | data[29] << 8);
            }
            return true;
        case ImageFormat::kPng:
            // After the 8-byte signature and the 4-byte chunk length comes the chunk's type at 12
            // and its data at 16; the last byte needed, the colour type, is at 25.
            if (size >= 26 && std::memcmp(data + 12, "IHDR", 4) == 0) {
                head->width = Be32(data + 16);
                head->height = Be32(data + 20);
                head->bits = PngBlockBits(data[24], data[25]);
            }
            return true;
        case ImageFormat::kPnm:
            if (!ReadPnmHead(data, size, &head->width, &head->height, &head->bits)) {
                *head = ImageHead{ImageFormat::kPnm, 0, 0, 0};
            }
            return true;
        case ImageFormat::kPcx:
            *error = ImageError::kAlreadyPcx;
            return false;
        case ImageFormat::kPam:
            if (!ReadPamHead(data, size, &head->width, &head->height, &head->bits)) {
                *head = ImageHead{ImageFormat::kPam, 0, 0, 0};
            }
            return true;
        default:
            *error = size == 0 ? ImageError::kEmpty : ImageError::kUnknownFormat;
            return false;
    }
}

bool DecodeImage(const uint8_t* data, size_t size, const PngReadOptions& png, HGLOBAL* block,
                 ImageError* error, std::string* detail) {
    *block = nullptr;
    switch (DetectImageFormat(data, size)) {
        case ImageFormat::kBmp:
            return ReadBmpBytes(data, size, block, error);
        case ImageFormat::kPng:
            return ReadPngBytes(data, size, png, block, error, detail);
        case ImageFormat::kPnm:
            return ReadPnmBytes(data, size, block, error);
        case ImageFormat::kPam:
            return ReadPamBytes(data, size, png, block, error);
        default: {
            ImageHead head;
            // Called only for the error it sets: kAlreadyPcx for a PCX file, kEmpty or
            // kUnknownFormat for the rest. It returns false for the formats that get here, so its
            // result is not needed.
            PeekImage(data, size, &head, error);
            return false;
        }
    }
}

// The block goes to the chosen writer unopened, and checking it is left to that writer. kPcx and
// kUnknown have no case, so they end in kNotWritten before the sink gets a byte.
bool EncodeImage(const ByteSink& sink, HGLOBAL block, ImageFormat format, ImageError* error) {
    switch (format) {
        case ImageFormat::kBmp:
            return WriteBmp(sink, block, error);
        case ImageFormat::kPng:
            return WritePng(sink, block, PngWriteOptions{}, error);
        case ImageFormat::kPbm:
            return WritePnm(sink, block, PnmKind::kPbm, error);
        case ImageFormat::kPgm:
            return WritePnm(sink, block, PnmKind::kPgm, error);
        case ImageFormat::kPpm:
            return WritePnm(sink, block, PnmKind::kPpm, error);
        case ImageFormat::kPnm:
            return WritePnm(sink, block, PnmKind::kSmallest, error);
        case ImageFormat::kPam:
            return WritePam(sink, block, error);
        default:
            *error = ImageError::kNotWritten;
            return false;
    }
}
