// The information routine: describes a PCX file from its header, read field by field.
#include <initializer_list>

#include "common/checked_size.h"
#include "module/module_shared.h"
#include "pcx/pcx_header.h"
#include "pcx/pcx_info.h"

namespace {

// Reads one little-endian field of 1 or 2 bytes; 0 when the file ends before it.
int32_t ReadField(DataFile file, int32_t bytes, uint32_t* value) {
    uint8_t raw[2] = {0, 0};
    if (__hread(file, raw, bytes) != bytes) return 0;
    *value = bytes == 1 ? raw[0] : raw[0] | (uint32_t{raw[1]} << 8);
    return 1;
}

}  // namespace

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
    PcxHeader h{};
    h.manufacturer = manufacturer;
    uint32_t colour = 0, reserved = 0, paletteInfo = 0;
    int32_t whole = ReadField(in, 1, &h.version) && ReadField(in, 1, &h.encoding) &&
                    ReadField(in, 1, &h.bitsPerPixel);
    for (uint32_t* word : {&h.xmin, &h.ymin, &h.xmax, &h.ymax, &h.horizontalDpi, &h.verticalDpi}) {
        whole = whole && ReadField(in, 2, word);
    }
    for (int32_t i = 0; whole && i < PCX_COLORMAP_ENTRIES * 3; ++i) {
        whole = ReadField(in, 1, &colour);
    }
    whole = whole && ReadField(in, 1, &reserved) && ReadField(in, 1, &h.planes) &&
            ReadField(in, 2, &h.bytesPerLine) && ReadField(in, 2, &paletteInfo);
    DataFileClose(in);
    if (!whole) return 0;

    // Any layout is described: BitCount is the product as a signed 16-bit value.
    const int16_t bitCount = static_cast<int16_t>(h.planes * h.bitsPerPixel);
    const int32_t width = PcxWidth(h);
    const int32_t height = PcxHeight(h);
    const int32_t rowBytes = BitmapRowBytes(width, bitCount);
    kind->BitCount = bitCount;
    kind->XDpi = static_cast<int32_t>(h.horizontalDpi);
    kind->YDpi = static_cast<int32_t>(h.verticalDpi);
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
