// Image files besides PCX, in memory: telling BMP, PNG, netpbm and PAM apart by their first bytes
// and reading them into a bitmap block, and writing a bitmap block in a chosen format.
#ifndef IMAGEFILE_IMAGE_IO_H
#define IMAGEFILE_IMAGE_IO_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "imagefile/byte_sink.h"
#include "imagefile/image_error.h"
#include "imagefile/image_format.h"
#include "imagefile/png_file.h"
#include "platform/windows_kernel.h"

// What the first bytes of an image file say: its format and, once its header is there and
// sound, the width, height and bits per pixel of the block it will give (0, 0, 0 before).
struct ImageHead {
    ImageFormat format = ImageFormat::kUnknown;
    int64_t width = 0;
    int64_t height = 0;
    int32_t bits = 0;
};

// The head of the image in the first size bytes; false with *error when they show a file that
// is read no further (empty, not a format read, a PCX file).
bool PeekImage(const uint8_t* data, size_t size, ImageHead* head, ImageError* error);

// A BMP, PNG, netpbm or PAM image to a new bitmap block owned by the caller; on failure *error
// and, where there is one, *detail.
bool DecodeImage(const uint8_t* data, size_t size, const PngReadOptions& png, HGLOBAL* block,
                 ImageError* error, std::string* detail);

// Writes the block in the format to the sink. kWriteFailed (with the sink's error in errno)
// when a write fails; any other error when the format cannot hold the image (or is not
// built), with nothing written.
bool EncodeImage(const ByteSink& sink, HGLOBAL block, ImageFormat format, ImageError* error);

#endif  // IMAGEFILE_IMAGE_IO_H
