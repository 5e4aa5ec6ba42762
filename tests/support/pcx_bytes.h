// PCX files made byte by byte inside tests.
#ifndef TESTS_SUPPORT_PCX_BYTES_H
#define TESTS_SUPPORT_PCX_BYTES_H

#include <array>
#include <cstdint>
#include <vector>

struct PcxHeaderFields {
    uint8_t manufacturer = 10;
    uint8_t version = 5;
    uint8_t encoding = 1;
    uint8_t bitsPerPixel = 8;
    uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    uint16_t hdpi = 72, vdpi = 72;
    std::array<uint8_t, 48> colormap{};
    uint8_t reserved = 0;
    uint8_t planes = 1;
    uint16_t bytesPerLine = 1;
    uint16_t paletteInfo = 1;
};

// A header of the given layout and size (Xmin = Ymin = 0) whose colour map is not all one
// value.
PcxHeaderFields LayoutHeader(uint8_t bits, uint8_t planes, uint32_t width, uint32_t height,
                             uint16_t bytesPerLine, uint8_t version = 5);

// The 128 header bytes.
std::vector<uint8_t> MakePcxHeader(const PcxHeaderFields& fields);

// Header, then image data, then (when trailer is non-null) the byte 12 and 768 colour bytes.
std::vector<uint8_t> MakePcxFile(const PcxHeaderFields& fields, const std::vector<uint8_t>& data,
                                 const std::array<uint8_t, 768>* trailer = nullptr);

// Codes each scan line on its own (runs never cross lines), independently of the module.
std::vector<uint8_t> EncodeLines(const std::vector<uint8_t>& raw, uint32_t lineBytes);

#endif  // TESTS_SUPPORT_PCX_BYTES_H
