// Decoding from memory: into a buffer the library allocates or into the caller's, in the
// format the caller asks for, over the decoder's engine (decode_rows.h).
#include <string.h>

#include "codec/codec_memory.h"
#include "codec/decode_rows.h"
#include "codec/large_block.h"
#include "common/checked_size.h"
#include "pcx/pcx.h"

namespace {

// Where the decoded rows go: the caller's buffer, or one to allocate.
struct RowsBuffer {
    uint8_t* pixels;  // null: allocate
    // Compared with the bytes needed only when pixels is set, so the allocating path can leave it
    // 0.
    size_t size;
    size_t stride;  // 0: the row's own bytes
};

// Shared body of pcx_decode and pcx_decode_into; rows.pixels alone tells the two apart. Every
// argument, format and size check comes before the first allocation, so those early returns have
// nothing to release. The image is cleared up front and filled only after the rows decode, so a
// failure leaves it zeroed and pcx_image_free on it releases nothing.
int32_t Decode(const void* data, size_t size, const pcx_options* given, RowsBuffer rows,
               pcx_image* image) {
    if (image == nullptr) return PCX_EINVAL;
    *image = pcx_image{};
    if (data == nullptr && size != 0) return PCX_EINVAL;
    const pcx_options options = given != nullptr ? *given : pcx_options{};
    if (options.format < PCX_FORMAT_PACKED || options.format > PCX_FORMAT_RGBA8) {
        return PCX_EINVAL;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    PcxHeader h;
    PcxColours colours;
    const int32_t problem =
        PcxCheckFile(bytes, size, options.rules, options.max_pixels, &h, &colours);
    if (problem != PCX_OK) return problem;
    const int32_t packedBits = PcxPackedBits(h);
    // Index output needs a palette layout; at 24 bits and above the pixels carry their own
    // colours.
    if (options.format == PCX_FORMAT_INDEX && packedBits >= 24) return PCX_EFORMAT;

    const auto width = static_cast<uint32_t>(PcxWidth(h));
    const auto height = static_cast<uint32_t>(PcxHeight(h));
    const size_t rowBytes = pcx_row_bytes(width, options.format, packedBits);
    if (rowBytes == 0) return PCX_ETOO_LARGE;
    // A stride of 0 means tightly placed rows. A given one may add padding but can't be shorter
    // than a row, or rows would overlap.
    const size_t stride = rows.stride != 0 ? rows.stride : rowBytes;
    if (stride < rowBytes) return PCX_EBUFFER;
    // The last row needs no padding after it. RGB8 at width 5 has 15-byte rows; with stride 16 and
    // height 3 the need is 16 * 2 + 15 = 47 bytes, not 48.
    const int64_t needed = CheckedMulAdd(static_cast<int64_t>(stride), int64_t{height} - 1,
                                         static_cast<int64_t>(rowBytes));
    // A negative result means the sum didn't fit. With the caller's buffer that is reported as a
    // buffer problem, otherwise as an image too large to allocate.
    if (needed < 0) return rows.pixels != nullptr ? PCX_EBUFFER : PCX_ETOO_LARGE;
    if (rows.pixels != nullptr && static_cast<uint64_t>(needed) > rows.size) return PCX_EBUFFER;

    const auto lineBufferBytes = static_cast<size_t>(DecodeLineBufferBytes(h));
    // One block holds two line buffers of equal size, passed to DecodeRows as its two halves.
    auto* scratch = static_cast<uint8_t*>(
        CodecAllocate(options.realloc_fn, options.realloc_context, 2 * lineBufferBytes));
    uint8_t* pixels = rows.pixels;
    // Pixels are allocated only once scratch exists, so the failure branch below never has a pixel
    // block to release.
    if (pixels == nullptr && scratch != nullptr) {
        // Without the caller's allocator, large rows go on large pages (freed by free()).
        if (options.realloc_fn == nullptr) {
            pixels = static_cast<uint8_t*>(AllocateLargeBlock(static_cast<size_t>(needed)));
        }
        // Reached with a caller's allocator, or when the large block could not be had.
        if (pixels == nullptr) {
            pixels = static_cast<uint8_t*>(CodecAllocate(
                options.realloc_fn, options.realloc_context, static_cast<size_t>(needed)));
        }
    }
    if (scratch == nullptr || pixels == nullptr) {
        CodecRelease(options.realloc_fn, options.realloc_context, scratch);
        return PCX_EMEM;
    }
    // The chunk-wide steps of the decoder read and write only inside the line, but the
    // expansion reads whole plane lines: zeros make every byte of them defined.
    memset(scratch, 0, 2 * lineBufferBytes);

    // The source runs to the end of the file, so a palette trailer, where there is one, lies
    // within its range too.
    PcxSource source{bytes + PCX_HEADER_BYTES, bytes + size};
    // The caller's rows have most likely been written before; the library's own are fresh.
    const DecodeTarget target{pixels, static_cast<ptrdiff_t>(stride), options.format, false,
                              rows.pixels != nullptr};
    DecodeReport report;
    const int32_t decoded =
        DecodeRows(&source, h, colours, target, scratch, scratch + lineBufferBytes,
                   options.progress_fn, options.progress_context, &report);
    CodecRelease(options.realloc_fn, options.realloc_context, scratch);
    if (decoded != PCX_OK) {
        // Only a block allocated here is released; the caller's buffer remains the caller's.
        if (rows.pixels == nullptr)
            CodecRelease(options.realloc_fn, options.realloc_context, pixels);
        return decoded;
    }

    image->width = width;
    image->height = height;
    image->format = options.format;
    image->bits = FormatBits(options.format, packedBits);
    image->stride = stride;
    image->pixels = pixels;
    // RGB8 and RGBA8 rows don't refer to a palette, so they report 0 entries, though the palette
    // bytes are still copied below.
    image->palette_entries =
        options.format == PCX_FORMAT_INDEX || options.format == PCX_FORMAT_PACKED ? colours.entries
                                                                                  : 0;
    memcpy(image->palette, colours.rgb, sizeof image->palette);
    image->hdpi = static_cast<uint16_t>(h.horizontalDpi);
    image->vdpi = static_cast<uint16_t>(h.verticalDpi);
    image->warnings = report.warnings | colours.warnings;
    image->rows_whole = report.rowsWhole;
    // The allocator pair is kept in the image so that pcx_image_free can release the block without
    // the options.
    if (rows.pixels == nullptr) {
        image->owns_pixels = 1;
        image->realloc_fn = options.realloc_fn;
        image->realloc_context = options.realloc_context;
    }
    return PCX_OK;
}

}  // namespace

// Returns 0 for an unknown format, an unsupported packed depth or a row above MAX_BLOCK_BYTES, so
// callers must treat 0 as failure. packedBits matters only for PACKED.
size_t PCX_CALL pcx_row_bytes(uint32_t width, int format, int32_t packedBits) {
    int64_t bytes = 0;
    switch (format) {
        case PCX_FORMAT_PACKED:
            if (packedBits != 1 && packedBits != 4 && packedBits != 8 && packedBits != 24 &&
                packedBits != 32) {
                return 0;
            }
            bytes = BitmapRowBytes64(width, packedBits);
            break;
        case PCX_FORMAT_INDEX:
            bytes = width;
            break;
        case PCX_FORMAT_RGB8:
            // Widened before multiplying: in 32 bits a width of 1431655766 times 3 would wrap to 2
            // and pass the limit.
            bytes = int64_t{width} * 3;
            break;
        case PCX_FORMAT_RGBA8:
            bytes = int64_t{width} * 4;
            break;
        default:
            return 0;
    }
    return bytes > MAX_BLOCK_BYTES ? 0 : static_cast<size_t>(bytes);
}

int PCX_CALL pcx_decode(const void* data, size_t size, const pcx_options* options,
                        pcx_image* image) {
    return Decode(data, size, options, RowsBuffer{nullptr, 0, 0}, image);
}

int PCX_CALL pcx_decode_into(const void* data, size_t size, const pcx_options* options,
                             void* pixels, size_t bufferSize, size_t stride, pcx_image* image) {
    // Decode takes null pixels as a request to allocate, so null is refused here, with the image
    // cleared as Decode would.
    if (pixels == nullptr) {
        if (image != nullptr) *image = pcx_image{};
        return PCX_EINVAL;
    }
    return Decode(data, size, options,
                  RowsBuffer{static_cast<uint8_t*>(pixels), bufferSize, stride}, image);
}

void PCX_CALL pcx_image_free(pcx_image* image) {
    if (image == nullptr) return;
    if (image->owns_pixels != 0) {
        CodecRelease(image->realloc_fn, image->realloc_context, image->pixels);
    }
    // Clearing both fields makes a second call harmless. A caller's buffer is merely forgotten,
    // not released.
    image->pixels = nullptr;
    image->owns_pixels = 0;
}

int PCX_CALL pcx_decode_rgb(const void* data, size_t size, uint32_t* width, uint32_t* height,
                            unsigned char** rgb) {
    if (width == nullptr || height == nullptr || rgb == nullptr) return PCX_EINVAL;
    *rgb = nullptr;
    pcx_options options{};
    // No allocator is set, so the block can later go to pcx_free, and the rows lie exactly width *
    // 3 bytes apart.
    options.format = PCX_FORMAT_RGB8;
    pcx_image image;
    const int result = pcx_decode(data, size, &options, &image);
    // On failure *rgb is null while *width and *height keep their old values.
    if (result != PCX_OK) return result;
    *width = image.width;
    *height = image.height;
    *rgb = image.pixels;
    // The local image is dropped without pcx_image_free because the pixels now belong to the
    // caller.
    return PCX_OK;
}

// Suits blocks made without a caller's allocator, such as the one from pcx_decode_rgb; others must
// go back through their own allocator.
void PCX_CALL pcx_free(void* block) {
    free(block);
}
