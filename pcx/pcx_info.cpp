// The information routine: describes a PCX file from its header, read field by field.
#include <initializer_list>

#include "module/module_shared.h"
#include "pcx/pcx_header.h"

namespace {

// Reads one little-endian field of 1 or 2 bytes; 0 when the file ends before it.
int32_t ReadField(DataFile file, int32_t bytes, uint32_t* value) {
    uint8_t raw[2] = {0, 0};
    if (__hread(file, raw, bytes) != bytes) return 0;
    *value = bytes == 1 ? raw[0] : raw[0] | (uint32_t{raw[1]} << 8);
    return 1;
}

}  // namespace

int32_t PcxLayoutSupported(int32_t bitsPerPixel, int32_t planes) {
    return (bitsPerPixel == 1 && (planes == 1 || planes == 4)) ||
           (bitsPerPixel == 4 && planes == 1) ||
           (bitsPerPixel == 8 && (planes == 1 || planes == 3));
}

int32_t PcxReadInfo(FileRef file, ImageKind* kind) {
    SetErrorStatus(STATUS_FAILED);
    if (kind == nullptr) return 0;
    const DataFile in = DataFileReadOpen(file);
    if (in == DATAFILE_NONE) return 0;

    // A file shorter than its header is not described, although the fields read stop
    // before the filler.
    uint32_t manufacturer = 0;
    if (DataFileSize(in) < PCX_HEADER_BYTES || !ReadField(in, 1, &manufacturer) ||
        manufacturer != PCX_MANUFACTURER) {
        DataFileClose(in);
        return 0;
    }
    uint32_t version = 0, encoding = 0, bitsPerPixel = 0;
    uint32_t xmin = 0, ymin = 0, xmax = 0, ymax = 0, hdpi = 0, vdpi = 0;
    uint32_t colour = 0, reserved = 0, planes = 0, bytesPerLine = 0, paletteInfo = 0;
    int32_t whole = ReadField(in, 1, &version) && ReadField(in, 1, &encoding) &&
                    ReadField(in, 1, &bitsPerPixel);
    for (uint32_t* word : {&xmin, &ymin, &xmax, &ymax, &hdpi, &vdpi}) {
        whole = whole && ReadField(in, 2, word);
    }
    for (int32_t i = 0; whole && i < PCX_COLORMAP_ENTRIES * 3; ++i) {
        whole = ReadField(in, 1, &colour);
    }
    whole = whole && ReadField(in, 1, &reserved) && ReadField(in, 1, &planes) &&
            ReadField(in, 2, &bytesPerLine) && ReadField(in, 2, &paletteInfo);
    DataFileClose(in);
    if (!whole) return 0;

    const int16_t bitCount = static_cast<int16_t>(planes * bitsPerPixel);
    const int32_t width = static_cast<int32_t>(xmax) - static_cast<int32_t>(xmin) + 1;
    const int32_t height = static_cast<int32_t>(ymax) - static_cast<int32_t>(ymin) + 1;
    const int32_t rowBytes = BitmapRowBytes(width, bitCount);
    kind->BitCount = bitCount;
    kind->XDpi = static_cast<int32_t>(hdpi);
    kind->YDpi = static_cast<int32_t>(vdpi);
    kind->Width = width;
    kind->Height = height;
    kind->RowBytes = rowBytes;
    // A 32-bit field: a product beyond it wraps, as in the 32-bit arithmetic it is defined in.
    kind->ImageSize =
        static_cast<int32_t>(static_cast<uint32_t>(rowBytes) * static_cast<uint32_t>(height));
    kind->FormatCode = PCX_FORMAT_CODE;
    kind->FormatFlag = PCX_FORMAT_FLAG;
    SetErrorStatus(STATUS_OK);
    return 1;
}
