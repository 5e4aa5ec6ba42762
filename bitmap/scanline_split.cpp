// The split of a 24-bit row into plane lines: the SSE2 form, the byte-by-byte rest, and the
// choice among the forms (the split field of FastForms, common/fast_forms.h; the shuffle forms are
// in scanline_split_shuffles.cpp).
#include "bitmap/scanline_split.h"

#include <stddef.h>

#include "common/fast_forms.h"

#if defined(FAST_FORMS_SSE2)
#include <emmintrin.h>
#endif

namespace {

#if defined(FAST_FORMS_SSE2)
// One step of the split of sixteen pixels held in three vectors (48 bytes, byte 3i + k is
// channel k of pixel i): the low halves of the vectors' six halves are interleaved in turn,
// a perfect shuffle that moves the byte at position p to 2p mod 47 (47 stays). Four steps
// move it to 16p mod 47, which is 16k + i for p = 3i + k since 3 x 16 = 48 = 1 mod 47: each
// vector then holds one channel of the sixteen pixels, in pixel order.
inline void ShuffleStep(__m128i* first, __m128i* second, __m128i* third) {
    const __m128i a = _mm_unpacklo_epi8(*first, _mm_unpackhi_epi64(*second, *second));
    const __m128i b = _mm_unpacklo_epi8(_mm_unpackhi_epi64(*first, *first), *third);
    const __m128i c = _mm_unpacklo_epi8(*second, _mm_unpackhi_epi64(*third, *third));
    *first = a;
    *second = b;
    *third = c;
}

uint32_t SplitRgbRowSse2Steps(uint8_t* red, uint8_t* green, uint8_t* blue, const uint8_t* row,
                              uint32_t width) {
    uint32_t c = 0;
    for (; c + 16 <= width; c += 16) {
        const auto* from = reinterpret_cast<const __m128i*>(row + 3 * size_t{c});
        __m128i b = _mm_loadu_si128(from);
        __m128i g = _mm_loadu_si128(from + 1);
        __m128i r = _mm_loadu_si128(from + 2);
        for (int step = 0; step < 4; ++step) ShuffleStep(&b, &g, &r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blue + c), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(green + c), g);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(red + c), r);
    }
    return c;
}
#endif

void Split(int32_t chosen, uint8_t* planes, const uint8_t* row, uint32_t width,
           uint32_t bytesPerLine) {
    uint8_t* red = planes;
    uint8_t* green = planes + bytesPerLine;
    uint8_t* blue = planes + 2 * size_t{bytesPerLine};
    uint32_t c = 0;
    switch (chosen) {
#if defined(FAST_FORMS_X86)
        case FORM_AVX512:
            SplitRgbRowAvx512(red, green, blue, row, width);
            c = width;
            break;
        case FORM_AVX2:
            c = SplitRgbRowAvx2Steps(red, green, blue, row, width);
            c = SplitRgbRowSsse3Steps(red, green, blue, row, c, width);
            break;
        case FORM_SSSE3:
            c = SplitRgbRowSsse3Steps(red, green, blue, row, 0, width);
            break;
#endif
#if defined(FAST_FORMS_SSE2)
        case FORM_SSE2:
            c = SplitRgbRowSse2Steps(red, green, blue, row, width);
            break;
#endif
        default:
            break;
    }
    for (; c < width; ++c) {
        blue[c] = row[3 * size_t{c}];
        green[c] = row[3 * size_t{c} + 1];
        red[c] = row[3 * size_t{c} + 2];
    }
    for (; c < bytesPerLine; ++c) red[c] = green[c] = blue[c] = 0;
}

}  // namespace

void SplitRgbRowInForm(int32_t form, uint8_t* planes, const uint8_t* row, uint32_t width,
                       uint32_t bytesPerLine) {
    Split(FormsWithin(form).split, planes, row, width, bytesPerLine);
}

void SplitRgbRow(uint8_t* planes, const uint8_t* row, uint32_t width, uint32_t bytesPerLine) {
    Split(ChosenForms().split, planes, row, width, bytesPerLine);
}
