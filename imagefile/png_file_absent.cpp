// The PNG calls of a build without libpng: each one fails with kNotBuilt.
#include "imagefile/png_file.h"

bool PngBuilt() {
    return false;
}

bool ReadPngBytes(const uint8_t*, size_t, const PngReadOptions&, HGLOBAL* block, ImageError* error,
                  std::string*) {
    *block = nullptr;
    *error = ImageError::kPngNotBuilt;
    return false;
}

bool WritePng(const ByteSink&, HGLOBAL, const PngWriteOptions&, ImageError* error) {
    *error = ImageError::kPngNotBuilt;
    return false;
}
