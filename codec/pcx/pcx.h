/* libpcx: PCX images described, decoded and encoded in memory.
 *
 * Every function that can fail returns 0 for success or a code of enum pcx_error;
 * pcx_strerror gives its text. Nothing here keeps state between calls apart from the choice of
 * fast forms, made once per process, so any function may be called from many threads at once.
 * Memory comes from malloc, or from the realloc-style function a caller names in its options.
 *
 * A minimal decode:
 *     uint32_t w, h;
 *     unsigned char *rgb;
 *     if (pcx_decode_rgb(bytes, size, &w, &h, &rgb) == 0) { ... w x h x 3 bytes ...; pcx_free(rgb);
 * }
 *
 * On Windows every function and callback is __cdecl (PCX_CALL). A callback must not let a C++
 * exception escape into the library: catch it and return the value that stops the call.
 */
#ifndef PCX_PCX_H
#define PCX_PCX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define PCX_CALL __cdecl
#if defined(PCX_BUILDING_SHARED)
#define PCX_API __declspec(dllexport)
#else
#define PCX_API
#endif
#else
/* On 32-bit x86 elsewhere too, so that a caller built stdcall by default (-mrtd) still calls
 * and is called back in cdecl. */
#if defined(__i386__) && defined(__GNUC__)
#define PCX_CALL __attribute__((cdecl))
#else
#define PCX_CALL
#endif
#if defined(PCX_BUILDING_SHARED)
#define PCX_API __attribute__((visibility("default")))
#else
#define PCX_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The records keep their layout whatever packing the caller has set (#pragma pack). */
#pragma pack(push, 8)

/* Results: 0, or why a call failed. */
enum pcx_error {
    PCX_OK = 0,
    PCX_EINVAL,        /* a null pointer or a value out of range */
    PCX_EMEM,          /* no memory */
    PCX_EEMPTY,        /* no byte at all */
    PCX_ENOT_PCX,      /* the first byte is not 10 */
    PCX_ESHORT_HEADER, /* fewer than 128 bytes */
    PCX_ENOT_RLE,      /* Encoding is not 1 */
    PCX_ELAYOUT,       /* bits per plane and planes are not a layout read */
    PCX_ESIZE,         /* width or height zero or less */
    PCX_ESHORT_LINES,  /* BytesPerLine holds fewer pixels than the width */
    PCX_ETOO_LARGE,    /* the image would take more than 2^31 - 1 bytes */
    PCX_ENO_PALETTE,   /* a 256-colour trailer is due and its byte 12 is missing */
    PCX_EPIXEL_LIMIT,  /* more pixels than the caller's limit */
    PCX_ECANCELLED,    /* the progress callback asked to stop */
    PCX_EWRITE,        /* the write callback reported a failure */
    PCX_EBUFFER,       /* the caller's buffer or stride is too small */
    PCX_EFORMAT,       /* the image cannot be given or taken in that format */
    PCX_EDEPTH,        /* the pixels' bits cannot be saved in the layout asked for */
    PCX_ENOT_DCX,      /* a DCX call on data that does not start with the DCX magic number */
    PCX_EDCX_TABLE,    /* the DCX page table has no page, no 0 among its 1024 entries, or is cut
                          short */
    PCX_EDCX_PAGE,     /* a DCX page's offset is inside the table or past the end, or its
                          length is zero */
    PCX_ERROR_COUNT
};

/* The text of a code: a short phrase, never null ("unknown error" for codes outside the
 * list). */
PCX_API const char* PCX_CALL pcx_strerror(int error);

/* The library's version ("1.0.0") and the fast forms this process runs, one word per routine
 * group, such as "coder=avx2 triples=avx2 quads=avx2 nibbles=sse2 split=avx2". The environment
 * variable TQ7PCX_FORMS (words, sse2, ssse3, avx2, avx512) narrows them for the whole process. */
PCX_API const char* PCX_CALL pcx_version(void);
PCX_API const char* PCX_CALL pcx_forms(void);

/* Warnings, as bits of pcx_image.warnings. */
#define PCX_WARN_TRUNCATED 0x1u /* the data ended before the last row: the rest is zeros */
/* The reader's rules: a 1-bit image whose two header entries are one colour is shown black
 * (0) and white (1). */
#define PCX_WARN_BW_PALETTE 0x2u

/* Output and input formats of pixels.
 * - PACKED: the file's own layout as a packed bitmap row holds it: 1 bit, 4 bits (also for
 *   1 bit in 2, 3 or 4 planes: plane 0 the least significant bit; and for 2 bits in 1 plane),
 *   8 bits (indices), 24 bits stored blue, green, red, or 32 bits (8 bits in 4 planes) stored
 *   blue, green, red, alpha; pixels of fewer than 8 bits from the most significant bit down.
 * - INDEX: one byte per pixel, an index into the palette (images of 1 to 8 bits).
 * - RGB8: red, green, blue, one byte each.
 * - RGBA8: red, green, blue, alpha (255 unless the file carries alpha). */
enum pcx_format { PCX_FORMAT_PACKED = 0, PCX_FORMAT_INDEX, PCX_FORMAT_RGB8, PCX_FORMAT_RGBA8 };

/* Which rules decide the layouts read and where colours come from.
 * - READER: the rules of a reader of files in the wild; the default. Layouts (bits per plane x
 *   planes) 1 x 1, 1 x 2, 1 x 3, 1 x 4, 2 x 1, 4 x 1, 8 x 1, 8 x 3, 8 x 4; Encoding 1 or 0
 *   (stored lines); any version. Colours: versions 0 and 3 at 1 x 4 and 4 x 1 take the
 *   standard 16-colour palette; 2 x 1 takes the header's CGA bytes at versions 0, 2 and 3; 8 x 1
 *   takes the 256-colour trailer at any version, 769 bytes from the end or right after the
 *   image data, else a grey ramp when PaletteInfo is 2, else (below version 5) the header's
 *   entries; a 1-bit palette of one colour becomes black and white (PCX_WARN_BW_PALETTE);
 *   every other case takes the header's entries. A version 5 8 x 1 file with no trailer and
 *   PaletteInfo other than 2 is refused (PCX_ENO_PALETTE).
 * - MODULE: exactly the rules of the Tq7Pcx module's loader and saver: the five layouts
 *   1 x 1, 1 x 4, 4 x 1, 8 x 1, 8 x 3, Encoding 1, the header's entries, and the trailer 769
 *   bytes from the end at version 5. */
enum pcx_rules { PCX_RULES_READER = 0, PCX_RULES_MODULE = 1 };

/* Memory: like realloc (size 0 frees block and returns null). Null: malloc, realloc, free. */
typedef void*(PCX_CALL* pcx_realloc_fn)(void* context, void* block, size_t size);
/* Progress after row (counted from 0) of rows; return 0 to stop the call with PCX_ECANCELLED. */
typedef int(PCX_CALL* pcx_progress_fn)(void* context, uint32_t row, uint32_t rows);
/* Output of an encode: return 0 when all size bytes were taken, anything else to stop the call
 * with PCX_EWRITE. */
typedef int(PCX_CALL* pcx_write_fn)(void* context, const void* bytes, size_t size);

/* Options of a call. All zero is valid: packed format, the reader's rules, no pixel limit,
 * malloc, no progress. */
typedef struct pcx_options {
    int format;          /* enum pcx_format */
    int rules;           /* enum pcx_rules */
    uint64_t max_pixels; /* width x height above this is refused (PCX_EPIXEL_LIMIT); 0: none */
    pcx_realloc_fn realloc_fn;
    void* realloc_context;
    pcx_progress_fn progress_fn;
    void* progress_context;
} pcx_options;

/* What the header holds, and what a decode would give. */
typedef struct pcx_info {
    /* The header's fields, as stored (16-bit fields little-endian in the file). */
    uint8_t manufacturer, version, encoding, bits_per_plane;
    uint16_t xmin, ymin, xmax, ymax, hdpi, vdpi;
    uint8_t colormap[48]; /* 16 entries: red, green, blue */
    uint8_t reserved, planes;
    uint16_t bytes_per_line, palette_info, hscreen, vscreen;
    /* Derived as the module's ImageKind holds them: Xmax - Xmin + 1, Ymax - Ymin + 1 (zero or
     * less when the edges cross); planes x bits per plane as a signed 16-bit value; the packed
     * row's bytes and the image's bytes in 32-bit arithmetic. */
    int32_t width, height, bit_count, row_bytes, image_size;
    /* 0 when a decode by these rules would go on to the pixels, else the code it fails with. */
    int problem;
    /* When problem is 0: bits per pixel of the packed format (1, 4, 8, 24, 32), the palette's
     * entries (0 for RGB and RGBA images), and 1 when the colours come from the 256-colour
     * trailer. */
    int32_t packed_bits;
    uint32_t palette_entries;
    int has_trailer;
} pcx_info;

/* Describes the image in the first size bytes of data. Returns 0 once the header can be read
 * (at least 128 bytes starting with byte 10), with problem saying whether it decodes; else
 * PCX_EEMPTY, PCX_ENOT_PCX or PCX_ESHORT_HEADER, with the fields that were there filled.
 * options may be null. */
PCX_API int PCX_CALL pcx_describe(const void* data, size_t size, const pcx_options* options,
                                  pcx_info* info);

/* A decoded image, or one to encode. Rows run top-down, stride bytes apart. */
typedef struct pcx_image {
    uint32_t width, height;
    int format;    /* enum pcx_format */
    uint32_t bits; /* bits per pixel of the rows: PACKED 1, 4, 8, 24 or 32; INDEX 8; RGB8 24;
                      RGBA8 32 */
    size_t stride; /* bytes from the start of one row to the next */
    unsigned char* pixels;
    uint32_t palette_entries;       /* for PACKED below 24 bits and INDEX */
    unsigned char palette[256 * 3]; /* red, green, blue */
    uint16_t hdpi, vdpi;
    unsigned warnings;   /* PCX_WARN_* */
    uint32_t rows_whole; /* rows decoded from data, the rest zeros when PCX_WARN_TRUNCATED */
    /* Set by pcx_decode: pixels is the library's, freed by pcx_image_free through realloc_fn
     * (or free). Left 0 by pcx_decode_into, whose pixels stay the caller's. */
    int owns_pixels;
    pcx_realloc_fn realloc_fn;
    void* realloc_context;
} pcx_image;

/* Bytes of one tightly packed row of width pixels in format for an image of packed_bits: packed
 * rows are whole 32-bit words, as a packed bitmap's are. 0 when out of range. */
PCX_API size_t PCX_CALL pcx_row_bytes(uint32_t width, int format, int32_t packed_bits);

/* Decodes into a buffer the library allocates (with tightly packed rows as pcx_row_bytes
 * gives them); free it with pcx_image_free. On failure nothing is held and image->pixels is
 * null. */
PCX_API int PCX_CALL pcx_decode(const void* data, size_t size, const pcx_options* options,
                                pcx_image* image);

/* Decodes into the caller's buffer of size bytes, rows stride bytes apart (at least a row's
 * bytes), one row at a time, with progress after each. image receives the geometry, palette
 * and warnings; image->pixels is pixels. */
PCX_API int PCX_CALL pcx_decode_into(const void* data, size_t size, const pcx_options* options,
                                     void* pixels, size_t buffer_size, size_t stride,
                                     pcx_image* image);

/* Frees what pcx_decode allocated; the record may then be reused. */
PCX_API void PCX_CALL pcx_image_free(pcx_image* image);

/* How to encode.
 * - rules MODULE: the module's saver exactly: version 5, the layout by bits (1 -> 1 x 1,
 *   4 -> 4 x 1, 8 -> 8 x 1, 24 -> 8 x 3), BytesPerLine even, the colour map padded with white,
 *   the 256-colour trailer for 8-bit images; PACKED input alone.
 * - rules READER: the layout in bits_per_plane and planes, or when both are 0 the module's
 *   layout for the input's bits (pcx_choose_layout gives the layout every common reader
 *   opens). Layouts: 1 x 1, 1 x 2, 1 x 3, 1 x 4 and 4 x 1, 8 x 1 for indices (INDEX, or PACKED
 *   rows of 1, 4 or 8 bits) that the layout holds (else PCX_EDEPTH), with the palette's first
 *   entries; 8 x 3 for RGB8 or PACKED 24-bit
 *   rows; 8 x 4 for RGBA8 or PACKED 32-bit rows. Version 5, BytesPerLine even, every scan
 *   line coded on its own (runs cross planes, never lines), the colours in the header below
 *   8 bits per pixel and in the trailer at 8 x 1. */
typedef struct pcx_encode_options {
    int rules; /* enum pcx_rules */
    uint8_t bits_per_plane, planes;
    uint16_t hdpi, vdpi;
    pcx_realloc_fn realloc_fn;
    void* realloc_context;
    pcx_progress_fn progress_fn;
    void* progress_context;
} pcx_encode_options;

/* Encodes image (PACKED, INDEX with its palette, RGB8 or RGBA8; rows top-down) as PCX bytes
 * given to write in pieces. options may be null (the module's layout for the input). */
PCX_API int PCX_CALL pcx_encode(const pcx_image* image, const pcx_encode_options* options,
                                pcx_write_fn write_fn, void* write_context);

/* The same into one buffer the library allocates; free it with pcx_free (or the caller's
 * realloc function with size 0). */
PCX_API int PCX_CALL pcx_encode_memory(const pcx_image* image, const pcx_encode_options* options,
                                       unsigned char** bytes, size_t* size);

/* Flags of pcx_choose_layout. */
#define PCX_LAYOUT_PACKED 0x1u /* 3 to 16 colours as 4 bits in 1 plane, not 1 bit in 4 planes */

/* The layout, for the reader's rules of pcx_encode, that every common reader opens for image:
 * indices (INDEX, or PACKED below 24 bits) of 2 colours or fewer as 1 x 1 (unless palette
 * entries 0 and 1 are one colour, which 1-bit readers show black and white), 3 to 16 colours as
 * 1 x 4 (4 x 1 with PCX_LAYOUT_PACKED), more as 8 x 1, counting the colours as the highest
 * index used plus one; RGB8 and 24-bit rows as 8 x 3; RGBA8 and 32-bit rows as 8 x 4. An
 * index image may carry more palette entries than its layout holds: the file gets the first
 * ones. */
PCX_API int PCX_CALL pcx_choose_layout(const pcx_image* image, unsigned flags,
                                       uint8_t* bits_per_plane, uint8_t* planes);

/* DCX, the multi-page container: the 32-bit little-endian magic number 987654321, a table of
 * up to 1023 32-bit page offsets ending in 0 (1024 entries at most), then the PCX pages. Page
 * i runs from its offset to the next page's offset, the last one to the end. Pages are
 * counted from 0 here. */
#define PCX_DCX_MAGIC 987654321u
#define PCX_DCX_MAX_PAGES 1023u

/* 1 when data starts with the DCX magic number, else 0. */
PCX_API int PCX_CALL pcx_is_dcx(const void* data, size_t size);

/* Reads and checks the whole page table: *pages gets the number of pages. Refused as a whole:
 * PCX_ENOT_DCX, PCX_EDCX_TABLE (no page, no 0 in 1024 entries, or the file ends inside the
 * table), or
 * PCX_EDCX_PAGE with *bad_page the first page whose offset is inside the table or at or past
 * the end, or whose length is zero. bad_page may be null. */
PCX_API int PCX_CALL pcx_dcx_pages(const void* data, size_t size, uint32_t* pages,
                                   uint32_t* bad_page);

/* Where page lies, after the table's checks: *offset and *page_size its bytes in data. */
PCX_API int PCX_CALL pcx_dcx_page(const void* data, size_t size, uint32_t page, size_t* offset,
                                  size_t* page_size);

/* pcx_describe and pcx_decode of one page of a DCX file (PCX_EINVAL for a page beyond the
 * table). */
PCX_API int PCX_CALL pcx_dcx_describe(const void* data, size_t size, uint32_t page,
                                      const pcx_options* options, pcx_info* info);
PCX_API int PCX_CALL pcx_dcx_decode(const void* data, size_t size, uint32_t page,
                                    const pcx_options* options, pcx_image* image);

/* Encodes count images (1 to 1023) as one DCX file in a buffer the library allocates (free
 * it with pcx_free, or the caller's realloc function with size 0), with a page table of 1024
 * entries. options is null (the module's layout for each image's input), or one set of options
 * per image, so that the pages' layouts and depths may differ; the first one's realloc_fn
 * serves every page. */
PCX_API int PCX_CALL pcx_dcx_encode_memory(const pcx_image* images, uint32_t count,
                                           const pcx_encode_options* options, unsigned char** bytes,
                                           size_t* size);

/* Decodes to tightly packed top-down RGB rows (3 bytes a pixel) in a buffer freed with
 * pcx_free. */
PCX_API int PCX_CALL pcx_decode_rgb(const void* data, size_t size, uint32_t* width,
                                    uint32_t* height, unsigned char** rgb);
PCX_API void PCX_CALL pcx_free(void* block);

#pragma pack(pop)

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PCX_PCX_H */
