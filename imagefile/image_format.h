// The image formats PCX files are converted to and from: found from a file's first bytes
// when reading, and from a name (--to) or an extension when writing.
#ifndef IMAGEFILE_IMAGE_FORMAT_H
#define IMAGEFILE_IMAGE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

enum class ImageFormat { kUnknown, kPcx, kBmp, kPng, kPbm, kPgm, kPpm, kPnm, kPam };

// The format whose signature the bytes start with: any netpbm form gives kPnm, a PAM file
// (P7) kPam, and a PCX header (byte 10, then a version of 0 to 5 and an encoding of 0 or 1)
// kPcx.
ImageFormat DetectImageFormat(const uint8_t* data, size_t size);

// "bmp", "png", "pbm", "pgm", "ppm", "pnm", "pam" or "pcx" in any case; kUnknown otherwise.
ImageFormat FormatFromName(const std::string& name);

// The format named by the extension of a path's last component; kUnknown without one.
ImageFormat FormatFromExtension(const std::string& path);

// Whether the path's last component has an extension at all.
bool HasExtension(const std::string& path);

// The path with its last component's extension (if any) replaced by the format's.
std::string WithExtension(const std::string& path, ImageFormat format);

// "bmp", "png"... as written in file names.
const char* ExtensionOf(ImageFormat format);

#endif  // IMAGEFILE_IMAGE_FORMAT_H
