/*
 * Turns result codes and sizes into one-line refusals, with an empty string where there is nothing
 * to refuse. HeaderRefusal covers the codes for a header that cannot be read, and LoadRefusal the
 * later ones, adding the header values that go with the code. The pixel and size checks work on
 * plain numbers, so they need no PcxInput.
 */
#include "diagnosis.h"

#include "messages.h"
#include "pcx/pcx_header.h"

std::string HeaderRefusal(const PcxInput& pcx) {
    const std::string text = pcx_strerror(pcx.described);
    switch (pcx.described) {
        case PCX_EEMPTY:
            return text;
        case PCX_ENOT_PCX:
            return text + Format(" (first byte is 0x%02X)", pcx.info.manufacturer);
        case PCX_ESHORT_HEADER:
            return text + Format(" (%d of %d bytes)", int(pcx.bytes.size()), PCX_HEADER_BYTES);
        default:
            return {};
    }
}

std::string FileTooLargeRefusal(int64_t size) {
    // The words "2 GiB - 11 bytes" are fixed text and do not follow PCX_MAX_FILE_BYTES if it
    // changes.
    return Format("file too large to load (%lld bytes; at most %lld, 2 GiB - 11 bytes)",
                  static_cast<long long>(size), static_cast<long long>(PCX_MAX_FILE_BYTES));
}

std::string LoadRefusal(const PcxInput& pcx, int code) {
    const pcx_info& h = pcx.info;
    const std::string text = pcx_strerror(code);
    const long long width = h.width, height = h.height;
    const unsigned bits = h.bits_per_plane, planes = h.planes;
    switch (code) {
        case PCX_OK:
            return {};
        case PCX_ENOT_RLE:
            return text + Format(" (encoding %u)", unsigned{h.encoding});
        case PCX_ELAYOUT:
            return text + Format(" (%u bit%s per pixel, %u plane%s)", bits, bits == 1 ? "" : "s",
                                 planes, planes == 1 ? "" : "s");
        case PCX_ESIZE:
            return text + Format(" (width %lld, height %lld)", width, height);
        case PCX_ESHORT_LINES:
            return text +
                   Format(" (%u bytes per line, %lld pixels)", unsigned{h.bytes_per_line}, width);
        case PCX_ETOO_LARGE:
            return text + Format(" (%lld x %lld)", width, height);
        default:
            return text;
    }
}

std::string PixelLimitRefusal(int64_t width, int64_t height, int64_t maxPixels, const char* what) {
    // A limit of 0 turns the check off, and a size without pixels gives no refusal here. Otherwise
    // 20000 x 10000 = 200000000 is refused at a limit of 178956970, while a count equal to the
    // limit passes.
    if (maxPixels == 0 || width <= 0 || height <= 0) return {};
    const int64_t pixels = width * height;
    if (pixels <= maxPixels) return {};
    return Format(
        "image too large to %s: %lld x %lld = %lld pixels, above the limit of %lld "
        "(--max-pixels)",
        what, static_cast<long long>(width), static_cast<long long>(height),
        static_cast<long long>(pixels), static_cast<long long>(maxPixels));
}

std::string PcxSizeRefusal(int64_t width, int64_t height, int32_t bits) {
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return {};
    // Xmax holds at most 65535, so 65536 columns fit when counted from 0. At 8 and 24 bits a pixel
    // takes a whole byte of a plane's line, and BytesPerLine stops at 65535; at 4 bits 65536
    // pixels need just 32768 bytes.
    const int64_t maxWidth = bits >= 8 ? 65535 : 65536;
    if (width > maxWidth) {
        return Format("image too wide for PCX (%lld pixels at %d bit%s per pixel; at most %lld)",
                      static_cast<long long>(width), bits, bits == 1 ? "" : "s",
                      static_cast<long long>(maxWidth));
    }
    if (height > 65536) {
        return Format("image too tall for PCX (%lld rows; at most 65536)",
                      static_cast<long long>(height));
    }
    return {};
}
