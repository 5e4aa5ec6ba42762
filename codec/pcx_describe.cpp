// Describing an image held in memory: every header field, the values the module's ImageKind
// would hold, and whether a decode would go on to the pixels.
#include "codec/decode_rows.h"
#include "common/checked_size.h"
#include "pcx/pcx.h"

int PCX_CALL pcx_describe(const void* data, size_t size, const pcx_options* options,
                          pcx_info* info) {
    if (info == nullptr || (data == nullptr && size != 0)) return PCX_EINVAL;
    *info = pcx_info{};
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t have = size < PCX_HEADER_BYTES ? size : PCX_HEADER_BYTES;
    uint8_t header[PCX_HEADER_BYTES] = {};
    for (size_t i = 0; i < have; ++i) header[i] = bytes[i];
    const auto word = [&](int32_t at) {
        return static_cast<uint16_t>(header[at] | header[at + 1] << 8);
    };

    info->manufacturer = header[0];
    info->version = header[1];
    info->encoding = header[2];
    info->bits_per_plane = header[3];
    info->xmin = word(4);
    info->ymin = word(6);
    info->xmax = word(8);
    info->ymax = word(10);
    info->hdpi = word(12);
    info->vdpi = word(14);
    for (int32_t i = 0; i < 48; ++i) info->colormap[i] = header[PCX_OFFSET_COLORMAP + i];
    info->reserved = header[64];
    info->planes = header[PCX_OFFSET_PLANES];
    info->bytes_per_line = word(PCX_OFFSET_BYTES_PER_LINE);
    info->palette_info = word(68);
    info->hscreen = word(70);
    info->vscreen = word(72);

    // As the module's ImageKind holds them: signed 32-bit width and height, a 16-bit bit
    // count, and 32-bit row and image sizes that wrap as they do there.
    info->width = int32_t{info->xmax} - int32_t{info->xmin} + 1;
    info->height = int32_t{info->ymax} - int32_t{info->ymin} + 1;
    info->bit_count = static_cast<int16_t>(info->planes * info->bits_per_plane);
    info->row_bytes = BitmapRowBytes(info->width, info->bit_count);
    info->image_size = static_cast<int32_t>(static_cast<uint32_t>(info->row_bytes) *
                                            static_cast<uint32_t>(info->height));

    if (size == 0) return PCX_EEMPTY;
    if (info->manufacturer != PCX_MANUFACTURER) return PCX_ENOT_PCX;
    if (size < PCX_HEADER_BYTES) return PCX_ESHORT_HEADER;

    const int32_t rules = options != nullptr ? options->rules : PCX_RULES_READER;
    const uint64_t maxPixels = options != nullptr ? options->max_pixels : 0;
    PcxHeader parsed;
    PcxColours colours;
    info->problem = PcxCheckFile(bytes, size, rules, maxPixels, &parsed, &colours);
    if (info->problem == PCX_OK) {
        info->packed_bits = PcxPackedBits(parsed);
        info->palette_entries = colours.entries;
        info->has_trailer = colours.fromTrailer ? 1 : 0;
    }
    return PCX_OK;
}
