// PCX files of the five layouts with random scan lines, and the pixels the format says they
// hold, worked out here from the format's rules alone.
#ifndef TESTS_SUPPORT_LAYOUT_FILES_H
#define TESTS_SUPPORT_LAYOUT_FILES_H

#include <array>
#include <cstdint>
#include <vector>

struct LayoutFile {
    std::vector<uint8_t> bytes;  // the whole file
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t bits = 0;                    // of the packed rows: 1, 4, 8 or 24
    std::vector<uint8_t> indices;        // one per pixel, top row first (not at 24 bits)
    std::vector<uint8_t> rgb;            // red, green, blue per pixel, top row first
    std::array<uint8_t, 768> palette{};  // the colours the indices name
};

// A file of bitsPerPlane x planes (1x1, 1x4, 4x1, 8x1, 8x3), width x height, whose lines
// have extraBytes more than the width needs (an even BytesPerLine when evenLines), coded line
// by line, with a 256-colour trailer at 8 bits in one plane when version is 5.
LayoutFile MakeLayoutFile(uint8_t bitsPerPlane, uint8_t planes, uint32_t width, uint32_t height,
                          uint32_t seed, uint16_t extraBytes = 0, uint8_t version = 5);

// The five layouts, as (bits per plane, planes).
extern const std::array<std::array<uint8_t, 2>, 5> kLayouts;

#endif  // TESTS_SUPPORT_LAYOUT_FILES_H
