// The 24-bit merge and pack: the word form, any processor, and the choice among the forms.
#include <stddef.h>
#include <stdint.h>

#include "bitmap/scanline_steps.h"
#include "common/fast_forms.h"
#include "common/word_access.h"

namespace {

constexpr uint64_t kLowBytes = UINT64_C(0x00FF00FF00FF00FF);
constexpr uint64_t kLowHalves = UINT64_C(0x0000FFFF0000FFFF);
constexpr uint64_t kLowWord = UINT64_C(0x00000000FFFFFFFF);

inline void PackPixel24(uint8_t* row, const uint8_t* pixels, size_t i) {
    row[3 * i] = pixels[3 * i + 2];
    row[3 * i + 1] = pixels[3 * i + 1];
    row[3 * i + 2] = pixels[3 * i];
}

}  // namespace

// Pixel 3j + p = plane p byte j. The word and SSE2 forms halve a three-way interleave: the
// interleave of streams a, b, c of w-bit units is the interleave of the 2w-bit streams
// (a0 b0), (c0 a1), (b1 c1) taken over pairs of units. Three such steps, from bytes up to
// 64-bit units, leave three words (or vector lanes) that follow each other in order. The
// SSSE3 and AVX2 forms place every byte with a shuffle of each plane, the AVX-512 form with two
// permutes of the planes for each output vector.
void MergeTriplesWords(uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                       const uint8_t* blue, size_t j, size_t bytes) {
    for (; j + 8 <= bytes; j += 8) {
        const uint64_t r = Load64(red + j);
        const uint64_t g = Load64(green + j);
        const uint64_t b = Load64(blue + j);
        const uint64_t a1 = (r & kLowBytes) | ((g << 8) & ~kLowBytes);
        const uint64_t b1 = (b & kLowBytes) | (r & ~kLowBytes);
        const uint64_t c1 = ((g >> 8) & kLowBytes) | (b & ~kLowBytes);
        const uint64_t a2 = (a1 & kLowHalves) | ((b1 << 16) & ~kLowHalves);
        const uint64_t b2 = (c1 & kLowHalves) | (a1 & ~kLowHalves);
        const uint64_t c2 = ((b1 >> 16) & kLowHalves) | (c1 & ~kLowHalves);
        uint8_t* out = pixels + 3 * j;
        Store64(out, (a2 & kLowWord) | (b2 << 32));
        Store64(out + 8, (c2 & kLowWord) | (a2 & ~kLowWord));
        Store64(out + 16, (b2 >> 32) | (c2 & ~kLowWord));
    }
    for (; j < bytes; ++j) {
        pixels[3 * j] = red[j];
        pixels[3 * j + 1] = green[j];
        pixels[3 * j + 2] = blue[j];
    }
}

// Interleaves bytes bytes of each of three streams: out 3j + p = stream p byte j; writes
// exactly 3 x bytes bytes. Only the AVX-512 form has a streamed way.
void MergeTriples(int32_t form, uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                  const uint8_t* blue, size_t bytes, [[maybe_unused]] bool streamed) {
    size_t j = 0;
    switch (form) {
#if defined(FAST_FORMS_X86)
        case FORM_AVX512:
            MergeTriplesAvx512(pixels, red, green, blue, bytes, streamed);
            return;
        case FORM_AVX2:
            j = MergeTriplesAvx2Steps(pixels, red, green, blue, bytes);
            j = MergeTriplesSsse3Steps(pixels, red, green, blue, j, bytes);
            break;
        case FORM_SSSE3:
            j = MergeTriplesSsse3Steps(pixels, red, green, blue, 0, bytes);
            break;
#endif
#if defined(FAST_FORMS_SSE2)
        case FORM_SSE2:
            MergeTriplesSse2(pixels, red, green, blue, bytes);
            return;
#endif
        default:
            break;
    }
    MergeTriplesWords(pixels, red, green, blue, j, bytes);
}

// Red and blue trade places: byte 3i takes the byte two places up and byte 3i + 2 the byte
// two places down. Each step loads and stores a whole word or vector but completes only the
// pixels inside it (two per word, five per vector); the byte or two after them are stored
// wrong and stored again by the next step, which starts at the first unfinished pixel.
void PackTriplesWords(uint8_t* row, const uint8_t* pixels, size_t p, size_t width) {
    const size_t bytes = 3 * width;
    for (; p + 8 <= bytes; p += 6) {
        const uint64_t x = Load64(pixels + p);
        Store64(row + p, ((x >> 16) & UINT64_C(0x00000000FF0000FF)) |
                             (x & UINT64_C(0x000000FF0000FF00)) |
                             ((x << 16) & UINT64_C(0x0000FF0000FF0000)));
    }
    for (size_t i = p / 3; i < width; ++i) PackPixel24(row, pixels, i);
}

void PackTriples(int32_t form, uint8_t* row, const uint8_t* pixels, size_t width) {
    size_t p = 0;
    switch (form) {
#if defined(FAST_FORMS_X86)
        case FORM_AVX512:
        case FORM_AVX2:
        case FORM_SSSE3:
            p = PackTriplesSsse3Steps(row, pixels, width);
            break;
#endif
#if defined(FAST_FORMS_SSE2)
        case FORM_SSE2:
            p = PackTriplesSse2Steps(row, pixels, width);
            break;
#endif
        default:
            break;
    }
    PackTriplesWords(row, pixels, p, width);
}
