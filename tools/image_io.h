// Image files the tool reads and writes besides PCX: reading whole inputs, telling BMP, PNG
// and netpbm apart by their first bytes, and writing a bitmap block in a chosen format.
#ifndef TOOLS_IMAGE_IO_H
#define TOOLS_IMAGE_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "image_format.h"
#include "platform/windows_kernel.h"
#include "png_file.h"

// Reads a regular file whole; false with a reason for people ("no such file", "is a
// directory", "file is empty"...). A FIFO or device is refused without waiting on it.
bool ReadInputBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* problem);

// Reads standard input to its end.
bool ReadStandardInput(std::vector<uint8_t>* bytes, std::string* problem);

// A BMP, PNG or netpbm image to a new bitmap block owned by the caller.
bool DecodeImage(const std::vector<uint8_t>& bytes, const PngReadOptions& png, HGLOBAL* block,
                 std::string* problem);

enum class EncodeResult { kWritten, kRefused, kWriteFailed };

// Writes the block in the format to the descriptor: kRefused with a reason when the format
// cannot hold the image (or is not built), kWriteFailed with errno set when a write fails.
EncodeResult EncodeImage(int fd, HGLOBAL block, ImageFormat format, std::string* problem);

#endif  // TOOLS_IMAGE_IO_H
