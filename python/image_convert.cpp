/*
 * Decodes PCX bytes, copies palette and rows into a fresh bitmap block, and has the image writer
 * append that block to the caller's vector. One local holder owns both the decoded pixels and the
 * block, so an early return releases whatever exists by then. The block's view is closed before
 * encoding, which is given only the handle.
 */
#include "image_convert.h"

#include <cstring>

#include "host/host_services.h"
#include "imagefile/byte_sink.h"
#include "imagefile/image_block.h"
#include "imagefile/image_io.h"

namespace {

// Frees the decoded pixels and the block on every path.
struct Held {
    pcx_image image{};
    ImageBlockView view{};
    HGLOBAL block = nullptr;
    ~Held() {
        pcx_image_free(&image);
        CloseImageBlock(&view, false);
        if (block != nullptr) GlobalFree(block);
    }
};

}  // namespace

ConvertResult ConvertPcx(const void* data, size_t size, const pcx_options& given,
                         ImageFormat format, std::vector<uint8_t>* out) {
    pcx_options options = given;
    options.format = PCX_FORMAT_PACKED;
    Held held;
    const int decoded = pcx_decode(data, size, &options, &held.image);
    if (decoded != PCX_OK) return {decoded, ImageError::kNone};
    const pcx_image& image = held.image;

    const auto bits = static_cast<int32_t>(image.bits);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return {PCX_EFORMAT, ImageError::kNone};
    const ImageError created = CreateImageBlock(image.width, image.height, bits, &held.view);
    if (created != ImageError::kNone) return {PCX_OK, created};
    held.block = held.view.handle;
    ImageBlockView& view = held.view;
    for (int32_t i = 0; i < view.entries; ++i) {
        const unsigned char* rgb = image.palette + 3 * i;
        // Palette triples run red, green, blue, while RGBQUAD starts with blue; entry 1 takes
        // bytes 5, 4, 3.
        view.table[i] = RGBQUAD{rgb[2], rgb[1], rgb[0], 0};
    }
    for (uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(RowFromTop(view, y), image.pixels + size_t{y} * image.stride, view.rowBytes);
    }
    SetImageResolution(&view, CovertDotI2M(image.hdpi), CovertDotI2M(image.vdpi));
    // The destructor makes this call and the next one again, so both must tolerate being repeated.
    CloseImageBlock(&view, false);
    pcx_image_free(&held.image);

    ImageError written = ImageError::kNone;
    if (!EncodeImage(VectorSink(out), held.block, format, &written)) return {PCX_OK, written};
    return {PCX_OK, ImageError::kNone};
}
