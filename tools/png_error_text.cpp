// Words for the PNG reader's and writer's failures, in every build.
#include "png_file.h"

// Of the cases, kBadData alone uses detail; for the others it is dropped.
std::string PngErrorText(PngError error, const std::string& detail) {
    switch (error) {
        case PngError::kNone:
            return "no error";
        case PngError::kNotBuilt:
            return "PNG is not available: this pcx was built without libpng";
        case PngError::kNotPng:
            return "not a PNG file";
        case PngError::kBadData:
            // With detail "bad CRC" the text is "damaged PNG file (bad CRC)"; an empty detail
            // leaves out the brackets.
            return detail.empty() ? "damaged PNG file" : "damaged PNG file (" + detail + ")";
        case PngError::kTooLarge:
            return "image too large (over 2 GB, or more than its compressed data can hold)";
        case PngError::kTransparent:
            return "the image has transparent pixels (--flatten composites them on white or "
                   "--flatten=COLOUR)";
        case PngError::kNoMemory:
            return "not enough memory";
        case PngError::kBadBlock:
            return "not a bitmap that can be written as PNG";
        case PngError::kWriteFailed:
            return "write failed";
    }
    // The switch has no default, so a compiler can warn of an enumerator left out; a value outside
    // the enumeration ends here.
    return "unknown error";
}
