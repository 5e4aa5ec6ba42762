// Scan-line expansion and row packing, one pixel at a time.
#include <stddef.h>
#include <stdint.h>

#include "tests/reference/plain_codec.h"

// Turns decoded plane lines into pixels and pixels into bitmap rows, slowly and plainly, as the
// yardstick for the fast routines. Unpacking handles one plane and merging handles three 8-bit
// planes or one to four 1-bit planes; other layouts return with nothing written. Packing and
// splitting work on whole rows and share no state with the rest.
void PlainUnpackPlaneLine(uint8_t* pixels, const uint8_t* line, uint32_t bytesPerLine,
                          uint32_t planes, uint32_t bits) {
    if (planes != 1) return;
    uint8_t* out = pixels;
    for (uint32_t j = 0; j < bytesPerLine; ++j) {
        const uint8_t byte = line[j];
        if (bits == 8) {
            *out++ = byte;
        } else if (bits == 4) {
            *out++ = static_cast<uint8_t>(byte >> 4);
            *out++ = static_cast<uint8_t>(byte & 0x0F);
        } else if (bits == 1) {
            for (int k = 7; k >= 0; --k) *out++ = static_cast<uint8_t>((byte >> k) & 1);
        }
    }
}

void PlainMergePlaneLines(uint8_t* pixels, const uint8_t* line, uint32_t bytesPerLine,
                          uint32_t planes, uint32_t bits) {
    if (bits == 8 && planes == 3) {
        for (uint32_t p = 0; p < 3; ++p) {
            for (uint32_t j = 0; j < bytesPerLine; ++j) {
                pixels[3 * size_t{j} + p] = line[p * size_t{bytesPerLine} + j];
            }
        }
        return;
    }
    if (bits != 1 || planes < 1 || planes > 4) return;
    // The planes are ORed in below, so old contents would leave stray bits. Each line byte yields
    // 8 pixels.
    for (size_t i = 0; i < 8 * size_t{bytesPerLine}; ++i) pixels[i] = 0;
    for (uint32_t p = 0; p < planes; ++p) {
        for (uint32_t j = 0; j < bytesPerLine; ++j) {
            const uint8_t byte = line[p * size_t{bytesPerLine} + j];
            for (uint32_t k = 0; k < 8; ++k) {
                if ((byte >> (7 - k)) & 1) {
                    uint8_t& pixel = pixels[8 * size_t{j} + k];
                    // Plane p supplies bit p of the pixel: a pixel set in planes 0 and 2 becomes 1
                    // + 4 = 5.
                    pixel = static_cast<uint8_t>(pixel | (1u << p));
                }
            }
        }
    }
}

// The 4-bit and 1-bit cases OR into the row, so the caller must pass it zeroed, with pixel values
// that fit the depth. At 1 bit, pixel 10 goes to byte 1, shifted left by 5.
void PlainPackBitmapRow(uint8_t* row, const uint8_t* pixels, uint32_t width, uint32_t bits) {
    for (size_t i = 0; i < width; ++i) {
        if (bits == 24) {
            row[3 * i] = pixels[3 * i + 2];
            row[3 * i + 1] = pixels[3 * i + 1];
            row[3 * i + 2] = pixels[3 * i];
        } else if (bits == 8) {
            row[i] = pixels[i];
        } else if (bits == 4) {
            const int shift = i % 2 == 0 ? 4 : 0;
            row[i / 2] = static_cast<uint8_t>(row[i / 2] | (pixels[i] << shift));
        } else if (bits == 1) {
            row[i / 8] = static_cast<uint8_t>(row[i / 8] | (pixels[i] << (7 - i % 8)));
        } else {
            return;
        }
    }
}

void PlainSplitRgbRow(uint8_t* planes, const uint8_t* row, uint32_t width, uint32_t bytesPerLine) {
    for (uint32_t p = 0; p < 3; ++p) {
        for (uint32_t c = 0; c < bytesPerLine; ++c) {
            // Offset 2 - p takes red first, then green and blue. The width test comes first, so
            // row is not read past its pixels.
            planes[p * size_t{bytesPerLine} + c] = c < width ? row[3 * size_t{c} + 2 - p] : 0;
        }
    }
}
