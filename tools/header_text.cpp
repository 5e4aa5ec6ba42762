// The header fields of a PCX description, in words and in JSON.
#include "header_text.h"

#include "messages.h"

// The JSON form comes without braces, so the caller can place it among an object's other members;
// the text form ends in a newline. The two list their fields in different orders, so each format
// string has to be matched with its own arguments.
std::string HeaderFieldsText(const pcx_info& h, bool json) {
    if (json) {
        std::string map;
        for (int i = 0; i < 48; ++i) map += Format(i == 0 ? "%d" : ", %d", h.colormap[i]);
        return Format(
            "\"Version\": %d, \"BitsPerPixel\": %d, \"Planes\": %d, \"BytesPerLine\": %d, "
            "\"Encoding\": %d, \"PaletteInfo\": %d, \"Window\": [%d, %d, %d, %d], "
            "\"Screen\": [%d, %d], \"Colormap\": [%s]",
            int(h.version), int(h.bits_per_plane), int(h.planes), int(h.bytes_per_line),
            int(h.encoding), int(h.palette_info), int(h.xmin), int(h.ymin), int(h.xmax),
            int(h.ymax), int(h.hscreen), int(h.vscreen), map.c_str());
    }
    std::string map;
    // Entry i takes bytes 3i to 3i+2, so entry 15 ends at byte 47. Each follows a space (0, 128,
    // 255 gives " 0080ff"), which is why "Colormap:" below has none of its own.
    for (int i = 0; i < 16; ++i) {
        map += Format(" %02x%02x%02x", h.colormap[3 * i], h.colormap[3 * i + 1],
                      h.colormap[3 * i + 2]);
    }
    return Format(
        "Version: %d\nEncoding: %d\nBitsPerPixel: %d\nPlanes: %d\nBytesPerLine: %d\n"
        "PaletteInfo: %d\nWindow: %d %d %d %d\nScreen: %d %d\nColormap:%s\n",
        int(h.version), int(h.encoding), int(h.bits_per_plane), int(h.planes),
        int(h.bytes_per_line), int(h.palette_info), int(h.xmin), int(h.ymin), int(h.xmax),
        int(h.ymax), int(h.hscreen), int(h.vscreen), map.c_str());
}
