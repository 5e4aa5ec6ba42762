/*
 * Reads PNG data from memory into a bitmap block and writes a block as PNG through libpng. Reading
 * first checks the signature and chunk lengths, then ReadImage sends the image down one of three
 * paths: palette, opaque, or grey and colour with transparency. Libpng reports errors by longjmp,
 * so whatever owns memory lives in the public functions' frames, in ReadState or in vectors passed
 * down, and is released there after the jump. In both directions the libpng transformations, the
 * row pointers and the transfer must come in the order shown.
 */
#include "imagefile/png_file.h"

#include <png.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "imagefile/byte_sink.h"
#include "imagefile/image_block.h"

namespace {

// A deflate stream gives at most 1032 bytes for each byte it holds.
constexpr uint64_t kMostInflation = 1032;
// Ancillary chunks that say nothing the bitmap can hold: libpng skips them unread.
constexpr png_byte kIgnoredChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0"
    "sCAL\0sBIT\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
// Names in the list are five bytes apart, four letters and a zero, and this must equal their
// number. tRNS and pHYs are not listed because the reader uses them.
constexpr int kIgnoredChunkCount = 16;
// Bounds the RGBA copy made by ReadWithAlpha, which exists beside the finished block.
constexpr uint64_t kMostTemporaryBytes = INT32_MAX;

bool Fail(ImageError* error, ImageError what) {
    *error = what;
    return false;
}

// The offset at stays no greater than size, which keeps the subtraction in ReadFromMemory from
// wrapping.
struct MemoryInput {
    const uint8_t* data;
    size_t size;
    size_t at;
};

// What a read has made so far; it outlives the longjmp of a libpng error.
struct ReadState {
    MemoryInput input;
    ImageError error;
    std::string detail;
    // Empty until MakeBlock succeeds; from then on ReadPngBytes closes it, whether the read ends
    // well or by a jump.
    ImageBlockView view;
    std::vector<uint8_t> pixels;  // RGBA rows of an image with transparency
    std::vector<png_bytep> rowPointers;
};

// Libpng requires that an error handler does not return. The message is copied into the state
// first, since ReadPngBytes passes it on after the jump.
void OnReadError(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    state->error = ImageError::kPngBadData;
    state->detail = message;
    png_longjmp(png, 1);
}

// A warning does not stop a read or a write, and replacing the default handler keeps libpng from
// printing it.
void OnWarning(png_structp, png_const_charp) {}

// Resizes a vector, false when no memory holds it (refused after the catch: libpng's error
// path is a longjmp, which must not leave a handler).
template <class Vector>
bool Grown(Vector* vector, size_t size) {
    // Both exceptions are turned into a result here so that none travels through libpng's C
    // frames.
    try {
        vector->resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

void ReadFromMemory(png_structp png, png_bytep out, size_t count) {
    auto* input = &static_cast<ReadState*>(png_get_io_ptr(png))->input;
    // Comparing with what is left, rather than adding count to the offset, cannot overflow.
    // png_error does not return, so the copy below runs only when the bytes are there.
    if (count > input->size - input->at) png_error(png, "truncated");
    std::memcpy(out, input->data + input->at, count);
    input->at += count;
}

// Creates the block or ends the read through libpng's error path.
void MakeBlock(png_structp png, ReadState* state, png_uint_32 width, png_uint_32 height,
               int32_t bits) {
    const ImageError made = CreateImageBlock(width, height, bits, &state->view);
    if (made == ImageError::kNone) return;
    // Lack of memory keeps its own error; any other refusal of the block is reported as too large.
    // The direct jump bypasses OnReadError, which would replace it with kPngBadData.
    state->error = made == ImageError::kNoMemory ? made : ImageError::kPngTooLarge;
    png_longjmp(png, 1);
}

// Does not return, and callers rely on that: the code after a call assumes the refused condition
// is false. It jumps directly so that the chosen error survives and detail stays empty.
void Refuse(png_structp png, ReadState* state, ImageError error) {
    state->error = error;
    png_longjmp(png, 1);
}

// Spreads count greys evenly from 0 to 255: count 4 gives 0, 85, 170, 255 and count 16 goes in
// steps of 17. Zero leaves the table alone, as colour blocks need; 1 would divide by zero.
void SetGreys(const ImageBlockView& view, int count) {
    for (int i = 0; i < count; ++i) {
        const auto g = static_cast<uint8_t>(i * 255 / (count - 1));
        view.table[i] = RGBQUAD{g, g, g, 0};
    }
}

// The result is rounded to nearest, so colour 255 at alpha 128 over 0 gives (32640 + 127) / 255 =
// 128. At alpha 255 the colour comes back unchanged, which ReadWithAlpha relies on for opaque
// pixels.
uint8_t Over(uint32_t colour, uint32_t alpha, uint32_t background) {
    return static_cast<uint8_t>((colour * alpha + background * (255 - alpha) + 127) / 255);
}

// Rows read straight into the block, top row last in memory.
void PointAtBlockRows(png_structp png, ReadState* state, png_uint_32 height) {
    if (!Grown(&state->rowPointers, height)) Refuse(png, state, ImageError::kNoMemory);
    for (png_uint_32 y = 0; y < height; ++y) state->rowPointers[y] = RowFromTop(state->view, y);
}

// 2-bit rows widened in place to 4 bits, from the end of each row back (the bits past the
// last pixel are cleared afterwards).
void WidenTwoBitRows(const ImageBlockView& view) {
    const int64_t width = view.info.biWidth;
    for (int64_t y = 0; y < view.info.biHeight; ++y) {
        uint8_t* row = RowFromTop(view, y);
        // Going backwards, the target byte x / 2 is never before the source byte x / 4, so a write
        // touches only pixels already moved or the one just read. In a row of five, pixel 4 moves
        // from the top of byte 1 to the top of byte 2 first; pixel 0 comes last.
        for (int64_t x = width - 1; x >= 0; --x) {
            const uint32_t v = (row[x / 4] >> (6 - 2 * (x % 4))) & 3;
            uint8_t& out = row[x / 2];
            out = static_cast<uint8_t>(x % 2 == 0 ? (out & 0x0F) | v << 4 : (out & 0xF0) | v);
        }
    }
}

void ReadPalette(png_structp png, png_infop info, ReadState* state, const PngReadOptions& options,
                 png_uint_32 width, png_uint_32 height, int depth) {
    // Bitmaps here have no 2-bit form, so depth 2 gets a 4-bit block and is widened after the
    // read.
    MakeBlock(png, state, width, height, depth == 1 ? 1 : depth <= 4 ? 4 : 8);
    png_colorp palette = nullptr;
    int colours = 0;
    png_get_PLTE(png, info, &palette, &colours);
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_get_tRNS(png, info, &alpha, &alphas, nullptr);
    const ImageBlockView& view = state->view;
    // The smaller of the two counts bounds the copy, so a palette and a table of different lengths
    // cannot overrun each other.
    for (int i = 0; i < colours && i < view.entries; ++i) {
        view.table[i] = RGBQUAD{palette[i].blue, palette[i].green, palette[i].red, 0};
    }
    PointAtBlockRows(png, state, height);
    png_read_update_info(png, info);
    png_read_image(png, state->rowPointers.data());
    png_read_end(png, nullptr);
    if (depth == 2) WidenTwoBitRows(view);
    ClearRowTails(view);
    // No entry has an alpha value, so the pixel scan is not needed.
    if (alphas == 0) return;
    bool transparent = false;
    // Pixels decide, not the palette: a transparent entry that no pixel uses does not make the
    // image transparent.
    for (png_uint_32 y = 0; y < height && !transparent; ++y) {
        const uint8_t* row = RowFromTop(view, y);
        for (png_uint_32 x = 0; x < width && !transparent; ++x) {
            const uint32_t i = IndexAt(row, view.info.biBitCount, x);
            // The alpha list may be shorter than the palette; entries beyond its end are opaque.
            transparent = i < static_cast<uint32_t>(alphas) && alpha[i] != 255;
        }
    }
    if (!transparent) return;
    if (!options.flatten) Refuse(png, state, ImageError::kPngTransparent);
    // Compositing the table entries changes every pixel that refers to them, so the pixels stay as
    // they are and the block keeps its palette depth.
    for (int i = 0; i < alphas && i < view.entries; ++i) {
        RGBQUAD& c = view.table[i];
        c = RGBQUAD{Over(c.rgbBlue, alpha[i], options.background[2]),
                    Over(c.rgbGreen, alpha[i], options.background[1]),
                    Over(c.rgbRed, alpha[i], options.background[0]), 0};
    }
}

void ReadOpaque(png_structp png, png_infop info, ReadState* state, png_uint_32 width,
                png_uint_32 height, int depth, bool grey) {
    // The transformations have to be chosen before png_read_update_info, which fixes the row
    // layout that png_read_image then writes.
    if (depth == 16) png_set_scale_16(png);
    if (!grey) png_set_bgr(png);
    // Grey keeps its depth except that 2 becomes 4 and 16, scaled above, becomes 8.
    const int32_t bits = !grey ? 24 : depth == 1 ? 1 : depth <= 4 ? 4 : 8;
    MakeBlock(png, state, width, height, bits);
    // A 2-bit image fills just the first four entries of its 4-bit block, enough because widening
    // leaves indices 0 to 3.
    SetGreys(state->view, !grey ? 0 : depth == 1 ? 2 : depth == 2 ? 4 : depth == 4 ? 16 : 256);
    PointAtBlockRows(png, state, height);
    png_read_update_info(png, info);
    png_read_image(png, state->rowPointers.data());
    png_read_end(png, nullptr);
    if (grey && depth == 2) WidenTwoBitRows(state->view);
    ClearRowTails(state->view);
}

// Grey or colour with an alpha channel or a transparent colour: read as RGBA, then kept
// opaque, refused, or composited on the background.
void ReadWithAlpha(png_structp png, png_infop info, ReadState* state, const PngReadOptions& options,
                   png_uint_32 width, png_uint_32 height, bool grey) {
    // Together these make each pixel four bytes, red, green, blue and alpha, whatever the file
    // held; the row size below depends on it.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    const uint64_t rowBytes = uint64_t{width} * 4;
    // PNG sides are below 2^31, so this product fits 64 bits. An image of 30000 by 20000 needs
    // 2400000000 bytes and is refused before anything is allocated.
    if (rowBytes * height > kMostTemporaryBytes) Refuse(png, state, ImageError::kPngTooLarge);
    if (!Grown(&state->pixels, static_cast<size_t>(rowBytes * height)) ||
        !Grown(&state->rowPointers, height)) {
        Refuse(png, state, ImageError::kNoMemory);
    }
    for (png_uint_32 y = 0; y < height; ++y) {
        state->rowPointers[y] = state->pixels.data() + static_cast<size_t>(rowBytes * y);
    }
    // Pixels are read before the block is made, because its depth depends on whether any of them
    // is really transparent.
    png_read_image(png, state->rowPointers.data());
    png_read_end(png, nullptr);

    bool transparent = false;
    for (size_t i = 3; i < state->pixels.size() && !transparent; i += 4) {
        transparent = state->pixels[i] != 255;
    }
    if (transparent && options.alpha) {
        MakeBlock(png, state, width, height, 32);
        for (png_uint_32 y = 0; y < height; ++y) {
            const uint8_t* in = state->rowPointers[y];
            uint8_t* out = RowFromTop(state->view, y);
            for (png_uint_32 x = 0; x < width; ++x, in += 4, out += 4) {
                // Colours are stored as they come, not multiplied by alpha; only red and blue
                // change places.
                out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = in[3];
            }
        }
        return;
    }
    if (transparent && !options.flatten) Refuse(png, state, ImageError::kPngTransparent);
    const uint8_t* bg = options.background;
    // Grey over a coloured background is no longer grey. A background of 255, 255, 255 keeps the
    // 8-bit form, while 255, 0, 0 calls for 24 bits, but only if some pixel is transparent.
    const bool greyOut = grey && (!transparent || (bg[0] == bg[1] && bg[1] == bg[2]));
    MakeBlock(png, state, width, height, greyOut ? 8 : 24);
    if (greyOut) SetGreys(state->view, 256);
    for (png_uint_32 y = 0; y < height; ++y) {
        const uint8_t* in = state->rowPointers[y];
        uint8_t* out = RowFromTop(state->view, y);
        for (png_uint_32 x = 0; x < width; ++x, in += 4) {
            // For a grey image this one channel is the palette index as well, since the table maps
            // each index to the same grey.
            const uint8_t r = Over(in[0], in[3], bg[0]);
            if (greyOut) {
                out[x] = r;
            } else {
                out[3 * x] = Over(in[2], in[3], bg[2]);
                out[3 * x + 1] = Over(in[1], in[3], bg[1]);
                out[3 * x + 2] = r;
            }
        }
    }
}

// The part of a read that libpng may leave by longjmp: it touches only state.
bool ReadImage(png_structp png, png_infop info, ReadState* state, const PngReadOptions& options) {
    // Jumps from all the read helpers land here, so this frame must still be active when they run.
    // Neither it nor the helpers may own an object with a destructor across a libpng call, as the
    // jump would skip it.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    // The filtered rows alone need this much; the file's data cannot hold more.
    const uint64_t rawBytes = (uint64_t{png_get_rowbytes(png, info)} + 1) * height;
    // One byte a row is added for the filter type. A 1000-byte file can unpack to at most 1032000
    // bytes, so a header promising more is refused before its size is used for allocation.
    if (rawBytes > kMostInflation * state->input.size) Refuse(png, state, ImageError::kPngTooLarge);
    // Lets png_read_image assemble interlaced passes into full rows; it has to precede the
    // png_read_update_info calls in the helpers.
    png_set_interlace_handling(png);
    const bool grey = (colourType & PNG_COLOR_MASK_COLOR) == 0;
    // Transparency of a palette image is left out here because ReadPalette works on the table and
    // needs no RGBA copy.
    const bool alpha =
        (colourType & PNG_COLOR_MASK_ALPHA) != 0 ||
        (colourType != PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS) != 0);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        ReadPalette(png, info, state, options, width, height, depth);
    } else if (alpha) {
        ReadWithAlpha(png, info, state, options, width, height, grey);
    } else {
        ReadOpaque(png, info, state, width, height, depth, grey);
    }
    png_uint_32 xRes = 0, yRes = 0;
    int unit = 0;
    // A density without a unit gives only a pixel shape, so it is not taken; the limits keep the
    // values within the signed fields of the bitmap header.
    if (png_get_pHYs(png, info, &xRes, &yRes, &unit) != 0 && unit == PNG_RESOLUTION_METER &&
        xRes <= INT32_MAX && yRes <= INT32_MAX) {
        SetImageResolution(&state->view, static_cast<int32_t>(xRes), static_cast<int32_t>(yRes));
    }
    return true;
}

struct WriteState {
    SinkWriter writer;
};

// The message is dropped: WritePng reports any such jump as kNoMemory. Sink failures do not come
// this way, as the writer holds them until the flush.
void OnWriteError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void WriteToSink(png_structp png, png_bytep data, size_t count) {
    PutBytes(&static_cast<WriteState*>(png_get_io_ptr(png))->writer, data, count);
}

// Given so that libpng does not fall back on its own flush, which would treat the state pointer as
// a C file.
void FlushNothing(png_structp) {}

// The part of a write that libpng may leave by longjmp; what it allocates, the caller holds.
bool WriteImage(png_structp png, png_infop info, const ImageBlockView& view,
                const PngWriteOptions& options, std::vector<png_color>* palette,
                std::vector<png_bytep>* rows) {
    // The vectors belong to WritePng, so a jump back to this point leaves them intact to be freed
    // there.
    if (setjmp(png_jmpbuf(png))) return false;
    const int32_t bits = view.info.biBitCount;
    const bool colour = bits >= 24;
    const bool alpha = BlockHasAlpha(view);
    const auto width = static_cast<png_uint_32>(view.info.biWidth);
    const auto height = static_cast<png_uint_32>(view.info.biHeight);
    // Blocks up to 8 bits are written as palette images at their own depth, greys included, so
    // indices and table go out unchanged.
    png_set_IHDR(png, info, width, height, colour ? 8 : bits,
                 alpha    ? PNG_COLOR_TYPE_RGB_ALPHA
                 : colour ? PNG_COLOR_TYPE_RGB
                          : PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!colour) {
        if (!Grown(palette, static_cast<size_t>(view.entries))) return false;
        for (int32_t i = 0; i < view.entries; ++i) {
            (*palette)[i] =
                png_color{view.table[i].rgbRed, view.table[i].rgbGreen, view.table[i].rgbBlue};
        }
        png_set_PLTE(png, info, palette->data(), view.entries);
    }
    // Zero or negative in either direction counts as no resolution, and the chunk is left out.
    if (view.info.biXPelsPerMeter > 0 && view.info.biYPelsPerMeter > 0) {
        png_set_pHYs(png, info, static_cast<png_uint_32>(view.info.biXPelsPerMeter),
                     static_cast<png_uint_32>(view.info.biYPelsPerMeter), PNG_RESOLUTION_METER);
    }
    // A negative level asks for the default: 6 for colour and 9 for palette images. Negative
    // filters likewise leave the choice to libpng.
    png_set_compression_level(png, options.level >= 0 ? options.level : colour ? 6 : 9);
    if (options.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, options.filters);
    png_write_info(png, info);
    // Set after the header is written, since these describe the rows handed in and not the image
    // the header declares.
    if (colour) png_set_bgr(png);
    // 32-bit rows without alpha lose their fourth byte.
    if (bits == 32 && !alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
    if (!Grown(rows, height)) return false;
    for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = RowFromTop(view, y);
    png_write_image(png, rows->data());
    png_write_end(png, nullptr);
    return true;
}

// Whether every chunk up to IEND lies within the file. libpng allocates a chunk's length
// before it reads it, so a length field alone could otherwise make it ask for gigabytes.
bool ChunksFit(const uint8_t* data, size_t size) {
    // Starts past the signature, so size must be at least 8; ReadPngBytes has checked that.
    size_t at = 8;
    while (size - at >= 12) {
        const uint64_t length = uint64_t{data[at]} << 24 | uint64_t{data[at + 1]} << 16 |
                                uint64_t{data[at + 2]} << 8 | data[at + 3];
        // The 12 bytes are the length, type and checksum fields. With size 100 and a chunk at 33,
        // up to 55 data bytes are accepted; this bound also keeps the offset from passing size.
        if (length > size - at - 12) return false;
        const bool end = std::memcmp(data + at + 4, "IEND", 4) == 0;
        at += 12 + static_cast<size_t>(length);
        if (end) return true;
    }
    return true;  // a file that stops between chunks is libpng's to refuse
}

}  // namespace

bool PngBuilt() {
    return true;
}

bool ReadPngBytes(const uint8_t* data, size_t size, const PngReadOptions& options, HGLOBAL* block,
                  ImageError* error, std::string* detail) {
    *block = nullptr;
    if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        return Fail(error, ImageError::kPngNotPng);
    }
    if (!ChunksFit(data, size)) {
        *detail = "a chunk runs past the end of the file";
        return Fail(error, ImageError::kPngBadData);
    }
    ReadState state{{data, size, 0}, ImageError::kPngBadData, {}, {}, {}, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnReadError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        // Also reached when png itself is null, which the destroy call accepts.
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Fail(error, ImageError::kNoMemory);
    }
    png_set_read_fn(png, &state, ReadFromMemory);
    // Must be set before ReadImage reads the first chunks, or they would be parsed by then.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, kIgnoredChunkCount);
    const bool read = ReadImage(png, info, &state, options);
    png_destroy_read_struct(&png, &info, nullptr);
    const HGLOBAL made = state.view.handle;
    // The handle is saved first; a failed read discards a half-filled block, while a good one
    // leaves it for the caller.
    CloseImageBlock(&state.view, !read);
    if (!read) {
        *detail = state.detail;
        return Fail(error, state.error);
    }
    *block = made;
    *error = ImageError::kNone;
    return true;
}

bool WritePng(const ByteSink& sink, HGLOBAL block, const PngWriteOptions& options,
              ImageError* error) {
    ImageBlockView view{};
    if (!OpenImageBlock(block, &view)) return Fail(error, ImageError::kPngBadBlock);
    WriteState state{MakeSinkWriter(sink)};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnWriteError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        CloseImageBlock(&view, false);
        return Fail(error, ImageError::kNoMemory);
    }
    png_set_write_fn(png, &state, WriteToSink, FlushNothing);
    std::vector<png_color> palette;
    std::vector<png_bytep> rows;
    const bool written = WriteImage(png, info, view, options, &palette, &rows);
    png_destroy_write_struct(&png, &info);
    CloseImageBlock(&view, false);
    if (!written) return Fail(error, ImageError::kNoMemory);
    // Buffered bytes may reach the sink only now, so success is not known until this returns.
    if (!FlushWriter(&state.writer)) {
        // Comes after the clean-up calls, which could otherwise change errno.
        errno = state.writer.err;
        return Fail(error, ImageError::kWriteFailed);
    }
    *error = ImageError::kNone;
    return true;
}
