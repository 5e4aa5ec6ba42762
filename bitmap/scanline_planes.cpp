// The reader's extra layouts: 2-bit lines and four 8-bit planes, a pixel at a time.
#include "bitmap/scanline_planes.h"

#include <string.h>

#include <initializer_list>

// Expands whole bytes, padding bits included, so pixels must hold 4 x bytesPerLine entries
// whatever the image width; the byte 0x1B gives 0, 1, 2, 3.
void UnpackTwoBitLine(uint8_t* pixels, const uint8_t* line, uint32_t bytesPerLine) {
    for (uint32_t i = 0; i < bytesPerLine; ++i, pixels += 4) {
        const uint32_t byte = line[i];
        pixels[0] = static_cast<uint8_t>(byte >> 6);
        pixels[1] = static_cast<uint8_t>((byte >> 4) & 3);
        pixels[2] = static_cast<uint8_t>((byte >> 2) & 3);
        pixels[3] = static_cast<uint8_t>(byte & 3);
    }
}

// The caller keeps width within bytesPerLine; past it, red would read on into the green plane.
void MergeQuadPlanes(uint8_t* pixels, const uint8_t* line, uint32_t bytesPerLine, uint32_t width,
                     bool bgra) {
    const uint8_t* red = line;
    const uint8_t* green = line + bytesPerLine;
    // Widened before the multiply so that the plane offset cannot wrap at 32 bits.
    const uint8_t* blue = line + 2 * size_t{bytesPerLine};
    const uint8_t* alpha = line + 3 * size_t{bytesPerLine};
    // Red sits at byte first and blue at 2 - first, so bgra swaps just those two.
    const uint32_t first = bgra ? 2 : 0;
    for (uint32_t x = 0; x < width; ++x, pixels += 4) {
        pixels[first] = red[x];
        pixels[1] = green[x];
        pixels[2 - first] = blue[x];
        pixels[3] = alpha[x];
    }
}

void SplitQuadRow(uint8_t* planes, const uint8_t* row, uint32_t width, uint32_t bytesPerLine,
                  bool bgra) {
    uint8_t* red = planes;
    uint8_t* green = planes + bytesPerLine;
    uint8_t* blue = planes + 2 * size_t{bytesPerLine};
    uint8_t* alpha = planes + 3 * size_t{bytesPerLine};
    const uint32_t first = bgra ? 2 : 0;
    for (uint32_t x = 0; x < width; ++x, row += 4) {
        red[x] = row[first];
        green[x] = row[1];
        blue[x] = row[2 - first];
        alpha[x] = row[3];
    }
    // Needs width at most bytesPerLine: the difference is unsigned and would wrap to a huge
    // length. Equal values clear nothing.
    for (uint8_t* plane : {red, green, blue, alpha}) {
        memset(plane + width, 0, bytesPerLine - width);
    }
}
