// PCX files converted to BMP, PNG and netpbm files in memory, as `pcx load` converts them:
// the codec library decodes the file into the bitmap block the module's load makes (header,
// colour table of 2^bits entries, bottom-up rows, resolution in pixels per metre), and the
// image-file library writes that block.
#ifndef PYTHON_IMAGE_CONVERT_H
#define PYTHON_IMAGE_CONVERT_H

#include <pcx/pcx.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imagefile/image_error.h"
#include "imagefile/image_format.h"

// What a conversion failed on: the codec's code (PCX_OK when the file decoded), else the
// image-file library's error.
struct ConvertResult {
    int pcxError;
    ImageError imageError;
};

// Decodes the PCX bytes by options (its format is ignored: the file's own packed rows) and
// appends the file in format to *out.
ConvertResult ConvertPcx(const void* data, size_t size, const pcx_options& options,
                         ImageFormat format, std::vector<uint8_t>* out);

#endif  // PYTHON_IMAGE_CONVERT_H
