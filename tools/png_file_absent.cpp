// The PNG calls of a build without libpng: each one fails with kNotBuilt.
#include "png_file.h"

bool PngBuilt() {
    return false;
}

bool ReadPngBytes(const uint8_t*, size_t, const PngReadOptions&, HGLOBAL* block, PngError* error,
                  std::string*) {
    *block = nullptr;
    *error = PngError::kNotBuilt;
    return false;
}

bool WritePng(int, HGLOBAL, const PngWriteOptions&, PngError* error) {
    *error = PngError::kNotBuilt;
    return false;
}
