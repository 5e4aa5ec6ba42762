/*
 * Ties each image format to its file signature and to its name. Detection goes by the first bytes
 * alone, while names and extensions are looked up in the one table kNames, so a format added there
 * is at once known to the functions that parse a name and those that build a path.
 */
#include "imagefile/image_format.h"

#include <cstring>

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

constexpr struct {
    ImageFormat format;
    const char* name;
} kNames[] = {
    {ImageFormat::kPcx, "pcx"}, {ImageFormat::kBmp, "bmp"}, {ImageFormat::kPng, "png"},
    {ImageFormat::kPbm, "pbm"}, {ImageFormat::kPgm, "pgm"}, {ImageFormat::kPpm, "ppm"},
    {ImageFormat::kPnm, "pnm"}, {ImageFormat::kPam, "pam"},
};

// Where the extension's dot is in the last component, or npos.
size_t ExtensionDot(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // In "dir.d/file" the last dot is at 3 and the component starts at 6, so the directory's dot
    // is not taken for an extension. A path that ends in its dot has none either.
    const size_t dot = path.find_last_of('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= start || dot + 1 == path.size()) {
        return std::string::npos;
    }
    return dot;
}

}  // namespace

ImageFormat DetectImageFormat(const uint8_t* data, size_t size) {
    // Each test checks the size before it touches a byte, so a short or empty file falls through
    // to kUnknown. The first bytes of PCX, BMP and PNG differ, and the netpbm tests are told apart
    // by their digit.
    if (size >= 3 && data[0] == 10 && data[1] <= 5 && data[2] <= 1) return ImageFormat::kPcx;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return ImageFormat::kBmp;
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) return ImageFormat::kPng;
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6') return ImageFormat::kPnm;
    if (size >= 3 && data[0] == 'P' && data[1] == '7' && (data[2] == '\n' || data[2] == ' ')) {
        return ImageFormat::kPam;
    }
    return ImageFormat::kUnknown;
}

ImageFormat FormatFromName(const std::string& name) {
    std::string lower = name;
    for (char& c : lower) {
        // Changes only ASCII letters ('B', 66, becomes 'b', 98), so the result does not depend on
        // the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    for (const auto& n : kNames) {
        if (lower == n.name) return n.format;
    }
    return ImageFormat::kUnknown;
}

ImageFormat FormatFromExtension(const std::string& path) {
    const size_t dot = ExtensionDot(path);
    return dot == std::string::npos ? ImageFormat::kUnknown : FormatFromName(path.substr(dot + 1));
}

bool HasExtension(const std::string& path) {
    return ExtensionDot(path) != std::string::npos;
}

std::string WithExtension(const std::string& path, ImageFormat format) {
    const size_t dot = ExtensionDot(path);
    // Only the last extension is replaced: "scan.old.bmp" becomes "scan.old.png" for kPng.
    return (dot == std::string::npos ? path : path.substr(0, dot)) + "." + ExtensionOf(format);
}

const char* ExtensionOf(ImageFormat format) {
    for (const auto& n : kNames) {
        if (n.format == format) return n.name;
    }
    return "";
}
