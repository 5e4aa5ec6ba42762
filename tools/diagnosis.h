// Why a file is refused, in words: a PCX input from what the codec found in it (the texts of
// pcx_strerror, with the values that break the rule worded from the pcx_info fields), and an
// image too large for a PCX file or for --max-pixels.
#ifndef TOOLS_DIAGNOSIS_H
#define TOOLS_DIAGNOSIS_H

#include <cstdint>
#include <string>

#include "pcx_input.h"

// The refusal of the header alone (empty, not PCX, truncated header); empty when the header
// can be read.
std::string HeaderRefusal(const PcxInput& pcx);

// The refusal of a file whose header can be read, for a load: code is info.problem or a
// decode's result. Empty for PCX_OK.
std::string LoadRefusal(const PcxInput& pcx, int code);

// "file too large to load (...)" for a file of size bytes.
std::string FileTooLargeRefusal(int64_t size);

// An image of width x height above the limit (0 for none); empty when within it. what is
// "load" or "save".
std::string PixelLimitRefusal(int64_t width, int64_t height, int64_t maxPixels, const char* what);

// An image wider or taller than the PCX header's 16-bit fields can describe (Xmax and Ymax at
// most 65535, BytesPerLine at most 65535) at bits per pixel; empty when it fits, or when bits
// is no depth a PCX file is saved at.
std::string PcxSizeRefusal(int64_t width, int64_t height, int32_t bits);

#endif  // TOOLS_DIAGNOSIS_H
