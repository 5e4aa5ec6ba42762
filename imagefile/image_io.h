// Image files besides PCX, in memory: telling BMP, PNG and netpbm apart by their first bytes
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

// A BMP, PNG or netpbm image to a new bitmap block owned by the caller; on failure *error
// and, where there is one, *detail.
bool DecodeImage(const uint8_t* data, size_t size, const PngReadOptions& png, HGLOBAL* block,
                 ImageError* error, std::string* detail);

// Writes the block in the format to the sink. kWriteFailed (with the sink's error in errno)
// when a write fails; any other error when the format cannot hold the image (or is not
// built), with nothing written.
bool EncodeImage(const ByteSink& sink, HGLOBAL block, ImageFormat format, ImageError* error);

#endif  // IMAGEFILE_IMAGE_IO_H
