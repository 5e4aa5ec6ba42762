// Encoding an image the caller holds into PCX bytes, through a write function or into memory,
// over the encoder's engine (encode_rows.h).
#include <string.h>

#include "codec/codec_memory.h"
#include "codec/encode_rows.h"
#include "common/checked_size.h"
#include "pcx/pcx.h"

namespace {

// 1 when the image's rows are indices: INDEX bytes, or PACKED rows below 24 bits.
bool HoldsIndices(const pcx_image& image) {
    return image.format == PCX_FORMAT_INDEX ||
           (image.format == PCX_FORMAT_PACKED && image.bits < 24);
}

// The highest index the rows use (indices of rowBits bits, 8 for INDEX bytes), or 16 once
// it is known to be 16 or more: the layout chosen is the same for any index above 15. Whole
// bytes are taken at a time, in loops the compiler widens.
uint32_t HighestIndexUpTo16(const pcx_image& image) {
    const uint32_t rowBits = image.format == PCX_FORMAT_INDEX ? 8 : image.bits;
    // Indices of 1 bit are all below 2.
    if (rowBits == 1) return 1;
    uint32_t highest = 0;
    for (uint32_t r = 0; r < image.height && highest < 16; ++r) {
        const uint8_t* row = image.pixels + r * image.stride;
        uint8_t most = 0;
        if (rowBits == 8) {
            for (uint32_t x = 0; x < image.width; ++x) most = row[x] > most ? row[x] : most;
        } else {
            // Two 4-bit indices a byte; the low half of the last byte of an odd width is no
            // pixel.
            const uint32_t whole = image.width / 2;
            for (uint32_t i = 0; i < whole; ++i) {
                const auto high = static_cast<uint8_t>(row[i] >> 4);
                const auto low = static_cast<uint8_t>(row[i] & 15);
                const uint8_t pair = high > low ? high : low;
                most = pair > most ? pair : most;
            }
            if (image.width % 2 != 0) {
                const auto left = static_cast<uint8_t>(row[whole] >> 4);
                most = left > most ? left : most;
            }
        }
        highest = most > highest ? most : highest;
    }
    return highest < 16 ? highest : 16;
}

// The layout the options and the image call for: the module's for the image's bits, or the
// one named. PCX_OK, or why the image cannot be written so.
int32_t ChooseLayout(const pcx_image& image, const pcx_encode_options& options,
                     PcxSaveLayout* layout) {
    const auto width = static_cast<int32_t>(image.width);
    const auto height = static_cast<int32_t>(image.height);
    if (image.width > 65536 || image.height > 65536) return PCX_ETOO_LARGE;
    int32_t bits = 0;
    switch (image.format) {
        case PCX_FORMAT_PACKED:
            bits = static_cast<int32_t>(image.bits);
            if (options.rules == PCX_RULES_MODULE && bits == 32) return PCX_EDEPTH;
            break;
        case PCX_FORMAT_INDEX:
            if (options.rules == PCX_RULES_MODULE) return PCX_EFORMAT;
            bits = image.palette_entries <= 2 ? 1 : image.palette_entries <= 16 ? 4 : 8;
            break;
        case PCX_FORMAT_RGB8:
            if (options.rules == PCX_RULES_MODULE) return PCX_EFORMAT;
            bits = 24;
            break;
        case PCX_FORMAT_RGBA8:
            if (options.rules == PCX_RULES_MODULE) return PCX_EFORMAT;
            bits = 32;
            break;
        default:
            return PCX_EFORMAT;
    }
    const int32_t rowBits = image.format == PCX_FORMAT_PACKED ? bits : 0;
    if (options.rules == PCX_RULES_READER && (options.bits_per_plane != 0 || options.planes != 0)) {
        const int32_t asked = options.bits_per_plane * options.planes;
        if (!PcxReaderSaveLayout(1, 1, options.bits_per_plane, options.planes, 0, layout)) {
            return PCX_ELAYOUT;
        }
        // Indices go into any index layout; other rows only into their own.
        if (!HoldsIndices(image) || asked >= 24) {
            if (asked != bits) return PCX_EDEPTH;
        }
        if (!PcxReaderSaveLayout(width, height, options.bits_per_plane, options.planes, rowBits,
                                 layout)) {
            return PCX_ETOO_LARGE;
        }
        return PCX_OK;
    }
    if (bits == 32) {
        return PcxReaderSaveLayout(width, height, 8, 4, rowBits, layout) ? PCX_OK : PCX_ETOO_LARGE;
    }
    if (!PcxModuleSaveLayout(width, height, bits, layout)) {
        return bits == 1 || bits == 4 || bits == 8 || bits == 24 ? PCX_ETOO_LARGE : PCX_EDEPTH;
    }
    if (image.format != PCX_FORMAT_PACKED) layout->rowBits = 0;
    return PCX_OK;
}

// 0 when every index of the rows is below 2^bits; else failure, the code the caller names.
int32_t CheckIndices(const pcx_image& image, int32_t bits, int32_t failure) {
    if (bits >= 8 ||
        (image.format == PCX_FORMAT_PACKED && static_cast<int32_t>(image.bits) <= bits)) {
        return PCX_OK;
    }
    return HighestIndexUpTo16(image) >= (1u << bits) ? failure : PCX_OK;
}

// Output gathered in one growing block.
struct MemoryOutput {
    pcx_realloc_fn realloc_fn;
    void* realloc_context;
    uint8_t* bytes;
    size_t size;
    size_t capacity;
};

int PCX_CALL WriteToMemory(void* context, const void* bytes, size_t size) {
    auto* out = static_cast<MemoryOutput*>(context);
    if (size > out->capacity - out->size) {
        size_t capacity = out->capacity < 4096 ? 4096 : out->capacity;
        while (capacity - out->size < size) {
            if (capacity > SIZE_MAX / 2) return 1;
            capacity *= 2;
        }
        void* grown = CodecReallocate(out->realloc_fn, out->realloc_context, out->bytes, capacity);
        if (grown == nullptr) return 1;
        out->bytes = static_cast<uint8_t*>(grown);
        out->capacity = capacity;
    }
    memcpy(out->bytes + out->size, bytes, size);
    out->size += size;
    return 0;
}

}  // namespace

int PCX_CALL pcx_encode(const pcx_image* image, const pcx_encode_options* given, pcx_write_fn write,
                        void* writeContext) {
    if (image == nullptr || write == nullptr || image->pixels == nullptr) return PCX_EINVAL;
    if (image->width == 0 || image->height == 0) return PCX_ESIZE;
    const pcx_encode_options options = given != nullptr ? *given : pcx_encode_options{};
    if (options.rules != PCX_RULES_READER && options.rules != PCX_RULES_MODULE) return PCX_EINVAL;
    if (image->palette_entries > 256) return PCX_EINVAL;
    PcxSaveLayout layout;
    const int32_t chosen = ChooseLayout(*image, options, &layout);
    if (chosen != PCX_OK) return chosen;
    const size_t rowBytes =
        image->format == PCX_FORMAT_PACKED
            ? pcx_row_bytes(image->width, PCX_FORMAT_PACKED, static_cast<int32_t>(image->bits))
            : pcx_row_bytes(image->width, image->format, 8);
    if (rowBytes == 0 || image->stride < rowBytes) return PCX_EBUFFER;
    if (HoldsIndices(*image)) {
        // An index the layout cannot hold: beyond the palette (the default layout, chosen by
        // its entries), or beyond the layout asked for.
        const bool asked = options.bits_per_plane != 0 || options.planes != 0;
        const int32_t indices = CheckIndices(*image, layout.bits, asked ? PCX_EDEPTH : PCX_EINVAL);
        if (indices != PCX_OK) return indices;
    }

    const auto lineBufferBytes = static_cast<size_t>(EncodeLineBufferBytes(layout));
    auto* scratch = static_cast<uint8_t*>(
        CodecAllocate(options.realloc_fn, options.realloc_context, 2 * lineBufferBytes));
    if (scratch == nullptr) return PCX_EMEM;

    int32_t colourCount = image->format == PCX_FORMAT_RGB8 || image->format == PCX_FORMAT_RGBA8
                              ? 0
                              : static_cast<int32_t>(image->palette_entries);
    // By the reader's rules an index layout takes as many of the palette's entries as it holds.
    if (options.rules == PCX_RULES_READER && HoldsIndices(*image) && layout.bits < 8 &&
        colourCount > (1 << layout.bits)) {
        colourCount = 1 << layout.bits;
    }
    const PcxSaveColours colours{image->palette, colourCount, colourCount};
    const uint32_t hdpi = options.hdpi != 0 ? options.hdpi : image->hdpi;
    const uint32_t vdpi = options.vdpi != 0 ? options.vdpi : image->vdpi;
    uint8_t fields[PCX_TRAILER_BYTES];
    FormPcxHeader(layout, colours, hdpi, vdpi, fields);
    int32_t result = write(writeContext, fields, PCX_HEADER_BYTES) == 0 ? PCX_OK : PCX_EWRITE;
    if (result == PCX_OK) {
        const EncodeSource rows{image->pixels, static_cast<ptrdiff_t>(image->stride),
                                image->format};
        result = EncodeRows(layout, rows, scratch, scratch + lineBufferBytes, write, writeContext,
                            options.progress_fn, options.progress_context);
    }
    CodecRelease(options.realloc_fn, options.realloc_context, scratch);
    if (result != PCX_OK) return result;
    const uint32_t trailerBytes = FormPcxTrailer(layout, colours, fields);
    if (trailerBytes != 0 && write(writeContext, fields, trailerBytes) != 0) return PCX_EWRITE;
    return PCX_OK;
}

int PCX_CALL pcx_choose_layout(const pcx_image* image, unsigned flags, uint8_t* bitsPerPlane,
                               uint8_t* planes) {
    if (image == nullptr || bitsPerPlane == nullptr || planes == nullptr) return PCX_EINVAL;
    if (image->format == PCX_FORMAT_RGB8 ||
        (image->format == PCX_FORMAT_PACKED && image->bits == 24)) {
        *bitsPerPlane = 8;
        *planes = 3;
        return PCX_OK;
    }
    if (image->format == PCX_FORMAT_RGBA8 ||
        (image->format == PCX_FORMAT_PACKED && image->bits == 32)) {
        *bitsPerPlane = 8;
        *planes = 4;
        return PCX_OK;
    }
    if (!HoldsIndices(*image) || image->pixels == nullptr) return PCX_EFORMAT;
    const uint32_t colours = HighestIndexUpTo16(*image) + 1;
    // Two header entries of one colour make readers show a 1-bit image black and white: such
    // an image goes into the 16-colour layout.
    const bool oneColour =
        image->palette_entries >= 2 && memcmp(image->palette, image->palette + 3, 3) == 0;
    if (colours <= 2 && !oneColour) {
        *bitsPerPlane = 1;
        *planes = 1;
    } else if (colours <= 16) {
        const bool packed = (flags & PCX_LAYOUT_PACKED) != 0;
        *bitsPerPlane = packed ? 4 : 1;
        *planes = packed ? 1 : 4;
    } else {
        *bitsPerPlane = 8;
        *planes = 1;
    }
    return PCX_OK;
}

int PCX_CALL pcx_encode_memory(const pcx_image* image, const pcx_encode_options* options,
                               unsigned char** bytes, size_t* size) {
    if (bytes == nullptr || size == nullptr) return PCX_EINVAL;
    *bytes = nullptr;
    *size = 0;
    MemoryOutput out{options != nullptr ? options->realloc_fn : nullptr,
                     options != nullptr ? options->realloc_context : nullptr, nullptr, 0, 0};
    const int result = pcx_encode(image, options, WriteToMemory, &out);
    if (result != PCX_OK) {
        CodecRelease(out.realloc_fn, out.realloc_context, out.bytes);
        // A failed write to memory is a failed allocation.
        return result == PCX_EWRITE ? PCX_EMEM : result;
    }
    *bytes = out.bytes;
    *size = out.size;
    return PCX_OK;
}
