/*
 * Turns an error code into its words by expanding the list in image_error.h into one switch case
 * per code.
 */
#include "imagefile/image_error.h"

const char* ImageErrorText(ImageError error) {
    switch (error) {
#define PCX_IMAGE_ERROR_CASE(code, text) \
    case ImageError::code:               \
        return text;
        PCX_IMAGE_ERRORS(PCX_IMAGE_ERROR_CASE)
#undef PCX_IMAGE_ERROR_CASE
    }
    // Reached only by a value that is no enumerator, such as a cast integer.
    return "unknown error";
}

std::string ImageErrorText(ImageError error, const std::string& detail) {
    const std::string text = ImageErrorText(error);
    return detail.empty() ? text : text + " (" + detail + ")";
}
