/*
 * Builds a PCX file from seeded random scan lines and works out, from the same uncompressed lines,
 * the indices and colours a decoder should produce. The header and the raw bytes are made first,
 * the pixels are then read from the raw bytes, and only the last step codes the lines into the
 * file. The expected pixels therefore never pass through the run coding. The same arguments give
 * the same file, since one generator seeded by the caller supplies the random bytes.
 */
#include "tests/support/layout_files.h"

#include <random>

#include "tests/support/pcx_bytes.h"

const std::array<std::array<uint8_t, 2>, 5> kLayouts = {{{1, 1}, {1, 4}, {4, 1}, {8, 1}, {8, 3}}};

LayoutFile MakeLayoutFile(uint8_t bitsPerPlane, uint8_t planes, uint32_t width, uint32_t height,
                          uint32_t seed, uint16_t extraBytes, uint8_t version) {
    std::mt19937 rng(seed);
    LayoutFile f;
    f.width = width;
    f.height = height;
    f.bits = bitsPerPlane * planes;
    // Bytes of one plane of one line, rounded up: 9 pixels at 1 bit give (9 + 7) / 8 = 2, before
    // the extra bytes.
    const uint32_t bytesPerLine = (width * bitsPerPlane + 7) / 8 + extraBytes;
    PcxHeaderFields header = LayoutHeader(bitsPerPlane, planes, width, height,
                                          static_cast<uint16_t>(bytesPerLine), version);
    for (auto& b : header.colormap) b = static_cast<uint8_t>(rng());

    // Scan lines of random bytes with some runs among them, as files hold.
    const uint32_t lineBytes = bytesPerLine * planes;
    std::vector<uint8_t> raw(size_t{lineBytes} * height);
    for (size_t i = 0; i < raw.size(); ++i) {
        // About one byte in four repeats its predecessor, which makes the runs; i > 0 keeps the
        // first byte from looking before the buffer.
        raw[i] = (rng() % 4 == 0 && i > 0) ? raw[i - 1] : static_cast<uint8_t>(rng());
    }

    const bool trailer = version == 5 && bitsPerPlane == 8 && planes == 1;
    std::array<uint8_t, 768> trailerColours{};
    for (auto& b : trailerColours) b = static_cast<uint8_t>(rng());
    if (trailer) {
        f.palette = trailerColours;
    } else {
        // Only 16 colours fit in the header, so entries from 16 up stay black, which 8-bit indices
        // meet when version is not 5.
        for (size_t i = 0; i < 48; ++i) f.palette[i] = header.colormap[i];
    }

    f.rgb.resize(size_t{width} * height * 3);
    if (f.bits != 24) f.indices.resize(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* line = raw.data() + size_t{y} * lineBytes;
        for (uint32_t x = 0; x < width; ++x) {
            const size_t at = size_t{y} * width + x;
            const auto bit = [&](uint32_t plane) {
                // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
                return (line[plane * bytesPerLine + x / 8] >> (7 - x % 8)) & 1;
            };
            if (f.bits == 24) {
                for (uint32_t c = 0; c < 3; ++c) f.rgb[3 * at + c] = line[c * bytesPerLine + x];
                continue;
            }
            uint32_t index = 0;
            if (bitsPerPlane == 1) {
                // Plane p supplies bit p of the index, so a pixel set in planes 0 and 2 has index
                // 5.
                for (uint32_t p = 0; p < planes; ++p) index |= uint32_t(bit(p)) << p;
            } else if (bitsPerPlane == 4) {
                index = (line[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15;
            } else {
                index = line[x];
            }
            f.indices[at] = static_cast<uint8_t>(index);
            for (uint32_t c = 0; c < 3; ++c) f.rgb[3 * at + c] = f.palette[3 * index + c];
        }
    }
    f.bytes = MakePcxFile(header, EncodeLines(raw, lineBytes), trailer ? &trailerColours : nullptr);
    return f;
}
