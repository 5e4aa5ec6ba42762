// DCX, the multi-page container: its page table read and checked as a whole, any page
// described and decoded, and pages encoded into one file.
#include <string.h>

#include "codec/codec_memory.h"
#include "pcx/pcx.h"

namespace {

constexpr size_t kDcxTableEntries = 1024;  // the magic number's file holds at most these
// 4 + 4 x 1024 = 4100 bytes, which the encoder reserves whole whatever the page count.
constexpr size_t kDcxTableBytes = 4 + 4 * kDcxTableEntries;

// Little-endian at any alignment: bytes 04 10 00 00 give 0x1004, or 4100.
uint32_t Word32(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

void PutWord32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The page table's checks (pcx.h, pcx_dcx_pages); with want below the page count, that page's
// bytes too.
int32_t ReadTable(const void* data, size_t size, uint32_t* pages, uint32_t* badPage, uint32_t want,
                  size_t* offset, size_t* pageSize) {
    if (pages != nullptr) *pages = 0;
    // Page 0 is also a valid answer, so badPage means something only when PCX_EDCX_PAGE is
    // returned.
    if (badPage != nullptr) *badPage = 0;
    if (data == nullptr && size != 0) return PCX_EINVAL;
    if (pcx_is_dcx(data, size) == 0) return PCX_ENOT_DCX;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t count = 0;
    for (;;) {
        const size_t at = 4 + 4 * size_t{count};
        // The closing 0 must lie among the 1024 entries and inside the data, so a table names at
        // most 1023 pages.
        if (count == kDcxTableEntries || at + 4 > size) return PCX_EDCX_TABLE;
        if (Word32(bytes + at) == 0) break;
        ++count;
    }
    if (count == 0) return PCX_EDCX_TABLE;
    // The table runs to its 0; every page starts after it and before the end, then ends at
    // the next page's offset (the last at the end) after at least one byte.
    const size_t tableEnd = 4 + 4 * (size_t{count} + 1);
    auto offsetOf = [&](uint32_t p) -> size_t { return Word32(bytes + 4 + 4 * size_t{p}); };
    // All starts are checked against the table and the file before any end is, so the page blamed
    // is the one with the bad offset. With offsets 50 and 10 in 100 bytes the table ends at 16:
    // the first pass reports page 1, where a single pass would blame page 0 for ending at 10.
    for (uint32_t pass = 0; pass < 2; ++pass) {
        for (uint32_t p = 0; p < count; ++p) {
            const size_t start = offsetOf(p);
            const size_t end = p + 1 < count ? offsetOf(p + 1) : size;
            if (pass == 0 ? start < tableEnd || start >= size : end <= start) {
                if (badPage != nullptr) *badPage = p;
                return PCX_EDCX_PAGE;
            }
            // A later page can still fail after these are set, so they count only with PCX_OK. A
            // want of UINT32_MAX matches no page, which lets pcx_dcx_pages pass null pointers
            // here.
            if (pass == 1 && p == want) {
                *offset = start;
                *pageSize = end - start;
            }
        }
    }
    if (pages != nullptr) *pages = count;
    return want == UINT32_MAX || want < count ? PCX_OK : PCX_EINVAL;
}

}  // namespace

int PCX_CALL pcx_is_dcx(const void* data, size_t size) {
    return data != nullptr && size >= 4 &&
                   Word32(static_cast<const uint8_t*>(data)) == PCX_DCX_MAGIC
               ? 1
               : 0;
}

int PCX_CALL pcx_dcx_pages(const void* data, size_t size, uint32_t* pages, uint32_t* badPage) {
    if (pages == nullptr) return PCX_EINVAL;
    return ReadTable(data, size, pages, badPage, UINT32_MAX, nullptr, nullptr);
}

int PCX_CALL pcx_dcx_page(const void* data, size_t size, uint32_t page, size_t* offset,
                          size_t* pageSize) {
    // UINT32_MAX tells ReadTable that no page is wanted, and would return PCX_OK with the outputs
    // unset. The whole table is checked whichever page is asked for, so one bad entry fails them
    // all.
    if (offset == nullptr || pageSize == nullptr || page == UINT32_MAX) return PCX_EINVAL;
    return ReadTable(data, size, nullptr, nullptr, page, offset, pageSize);
}

int PCX_CALL pcx_dcx_describe(const void* data, size_t size, uint32_t page,
                              const pcx_options* options, pcx_info* info) {
    if (info == nullptr) return PCX_EINVAL;
    size_t offset = 0, pageSize = 0;
    const int table = pcx_dcx_page(data, size, page, &offset, &pageSize);
    if (table != PCX_OK) {
        *info = pcx_info{};
        return table;
    }
    // The offset is added only once the table has passed, when the page is known to lie inside
    // data.
    return pcx_describe(static_cast<const uint8_t*>(data) + offset, pageSize, options, info);
}

int PCX_CALL pcx_dcx_decode(const void* data, size_t size, uint32_t page,
                            const pcx_options* options, pcx_image* image) {
    if (image == nullptr) return PCX_EINVAL;
    size_t offset = 0, pageSize = 0;
    const int table = pcx_dcx_page(data, size, page, &offset, &pageSize);
    if (table != PCX_OK) {
        *image = pcx_image{};
        return table;
    }
    return pcx_decode(static_cast<const uint8_t*>(data) + offset, pageSize, options, image);
}

// options, when given, is an array with one element for each image. The first one's allocator also
// provides the finished file, which has to be released the same way.
int PCX_CALL pcx_dcx_encode_memory(const pcx_image* images, uint32_t count,
                                   const pcx_encode_options* options, unsigned char** bytes,
                                   size_t* size) {
    if (bytes == nullptr || size == nullptr) return PCX_EINVAL;
    *bytes = nullptr;
    *size = 0;
    if (images == nullptr || count == 0 || count > PCX_DCX_MAX_PAGES) return PCX_EINVAL;
    const pcx_realloc_fn realloc_fn = options != nullptr ? options[0].realloc_fn : nullptr;
    void* const context = options != nullptr ? options[0].realloc_context : nullptr;
    auto* file = static_cast<uint8_t*>(CodecAllocate(realloc_fn, context, kDcxTableBytes));
    if (file == nullptr) return PCX_EMEM;
    // The unused entries stay 0, and the first of them ends the table for ReadTable.
    memset(file, 0, kDcxTableBytes);
    PutWord32(file, PCX_DCX_MAGIC);
    size_t length = kDcxTableBytes;
    for (uint32_t p = 0; p < count; ++p) {
        // Each page is encoded on its own, then appended; the table gets its offset.
        unsigned char* page = nullptr;
        size_t pageSize = 0;
        const pcx_encode_options* pageOptions = options != nullptr ? &options[p] : nullptr;
        int result = pcx_encode_memory(&images[p], pageOptions, &page, &pageSize);
        uint8_t* grown = nullptr;
        // Keeps every offset and the file's length within 32 bits; length never exceeds
        // UINT32_MAX, so the subtraction cannot wrap.
        if (result == PCX_OK && pageSize > UINT32_MAX - length) result = PCX_ETOO_LARGE;
        if (result == PCX_OK) {
            grown = static_cast<uint8_t*>(
                CodecReallocate(realloc_fn, context, file, length + pageSize));
            // The old block is still held by file after a failed reallocation, and is released
            // below.
            if (grown == nullptr) result = PCX_EMEM;
        }
        if (result == PCX_OK) {
            file = grown;
            memcpy(file + length, page, pageSize);
            // The offset is the length before this page: pages of 300 and 500 bytes get 4100 and
            // 4400, and the file ends at 4900.
            PutWord32(file + 4 + 4 * size_t{p}, static_cast<uint32_t>(length));
            length += pageSize;
        }
        // Runs on success and failure alike, through the page's own allocator, which may differ
        // from the file's.
        CodecRelease(pageOptions != nullptr ? pageOptions->realloc_fn : nullptr,
                     pageOptions != nullptr ? pageOptions->realloc_context : nullptr, page);
        if (result != PCX_OK) {
            CodecRelease(realloc_fn, context, file);
            return result;
        }
    }
    *bytes = file;
    *size = length;
    return PCX_OK;
}
