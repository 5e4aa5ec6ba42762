// The SSE2 forms of the expansion: the 24-bit merge and pack, and the 4-bit unpack and pack,
// by shifts and masks of 16-byte vectors.
#include "bitmap/scanline_steps.h"

#if defined(FAST_FORMS_SSE2)

#include <emmintrin.h>

// Rearranges pixel bytes and nibbles sixteen source bytes or more at a time with baseline SSE2
// operations, using shifts, masks and unpacks where other forms have a byte shuffle. The merge is
// complete in itself, since it hands its tail to the word form. The pack and the two 4-bit
// functions do whole blocks only and return the position reached, from which the caller has to
// finish the row. Loads and stores are unaligned, so no pointer needs 16-byte alignment.
void MergeTriplesSse2(uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                      const uint8_t* blue, size_t bytes) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i lowHalves = _mm_set1_epi32(0x0000FFFF);
    const __m128i lowWords = _mm_set_epi32(0, -1, 0, -1);
    const __m128i lowLane = _mm_set_epi32(0, 0, -1, -1);
    size_t j = 0;
    for (; j + 16 <= bytes; j += 16) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + j));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + j));
        // Three rounds double the run of finished output bytes in each lane: 2, then 4, then 8.
        // After this one a1 holds r0 g0 r2 g2, b1 holds b0 r1 b2 r3 and c1 holds g1 b1 g3 b3.
        const __m128i a1 = _mm_or_si128(_mm_and_si128(r, lowBytes), _mm_slli_epi16(g, 8));
        const __m128i b1 = _mm_or_si128(_mm_and_si128(b, lowBytes), _mm_andnot_si128(lowBytes, r));
        const __m128i c1 = _mm_or_si128(_mm_srli_epi16(g, 8), _mm_andnot_si128(lowBytes, b));
        // Now four bytes run in order: a2 starts r0 g0 b0 r1, b2 g1 b1 r2 g2 and c2 b2 r3 g3 b3.
        const __m128i a2 = _mm_or_si128(_mm_and_si128(a1, lowHalves), _mm_slli_epi32(b1, 16));
        const __m128i b2 =
            _mm_or_si128(_mm_and_si128(c1, lowHalves), _mm_andnot_si128(lowHalves, a1));
        const __m128i c2 = _mm_or_si128(_mm_srli_epi32(b1, 16), _mm_andnot_si128(lowHalves, c1));
        const __m128i a3 = _mm_or_si128(_mm_and_si128(a2, lowWords), _mm_slli_epi64(b2, 32));
        const __m128i b3 =
            _mm_or_si128(_mm_and_si128(c2, lowWords), _mm_andnot_si128(lowWords, a2));
        const __m128i c3 = _mm_or_si128(_mm_srli_epi64(b2, 32), _mm_andnot_si128(lowWords, c2));
        uint8_t* out = pixels + 3 * j;
        // The 8-byte runs go out as a3, b3, c3 from the low halves, then a3, b3, c3 from the high
        // halves, which hold pixels 8 to 15.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(a3, b3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                         _mm_or_si128(_mm_and_si128(c3, lowLane), _mm_andnot_si128(lowLane, a3)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpackhi_epi64(b3, c3));
    }
    MergeTriplesWords(pixels, red, green, blue, j, bytes);
}

namespace {

constexpr uint8_t kRedOrBlueTo[16] = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
constexpr uint8_t kGreenStays[16] = {0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
constexpr uint8_t kBlueOrRedTo[16] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0};

inline __m128i LoadBytes16(const uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

}  // namespace

// Swaps bytes 0 and 2 of five pixels a step and returns the byte offset reached, a multiple of 15.
// For width 6 (18 bytes) one step runs and 15 is returned, leaving the last pixel.
size_t PackTriplesSse2Steps(uint8_t* row, const uint8_t* pixels, size_t width) {
    const size_t bytes = 3 * width;
    const __m128i first = LoadBytes16(kRedOrBlueTo);
    const __m128i middle = LoadBytes16(kGreenStays);
    const __m128i last = LoadBytes16(kBlueOrRedTo);
    size_t p = 0;
    // A step consumes 15 bytes but loads and stores 16, so the bound is 16 to stay inside both
    // rows.
    for (; p + 16 <= bytes; p += 15) {
        const __m128i x = LoadBytes16(pixels + p);
        const __m128i swapped = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(_mm_srli_si128(x, 2), first), _mm_and_si128(x, middle)),
            _mm_and_si128(_mm_slli_si128(x, 2), last));
        // Byte 15 is stored as zero and the next step or the caller's rest overwrites it; with row
        // equal to pixels it would spoil the next load.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + p), swapped);
    }
    return p;
}

// Sixteen source bytes at a time: each byte's high nibble shifted down and its low nibble
// masked, then the two interleaved, high first.
size_t UnpackBits4Sse2Steps(uint8_t* pixels, const uint8_t* line, size_t bytes) {
    size_t j = 0;
    const __m128i nibble = _mm_set1_epi8(0x0F);
    for (; j + 16 <= bytes; j += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + j));
        // The shift works on 16-bit lanes, so bits of the neighbouring byte slip in and the mask
        // removes them: 0xAB gives 0x0A here and 0x0B in low.
        const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
        const __m128i low = _mm_and_si128(x, nibble);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 2 * j), _mm_unpacklo_epi8(high, low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 2 * j + 16),
                         _mm_unpackhi_epi8(high, low));
    }
    return j;
}

// Thirty-two pixels at a time, as the word form packs eight: in each 16-bit lane the even
// pixel rises four bits and the odd one drops from the high byte, and the lanes pack into
// bytes. Thirty-two pixels any of which is wider than 4 bits take the per-pixel or.
size_t PackBits4Sse2Steps(uint8_t* row, const uint8_t* pixels, size_t width) {
    size_t i = 0;
    const __m128i highNibbles = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 32 <= width; i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i + 16));
        const __m128i wide = _mm_and_si128(_mm_or_si128(a, b), highNibbles);
        // A full mask means that all 32 high nibbles are zero.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(wide, zero)) != 0xFFFF) {
            for (size_t k = i; k < i + 32; ++k) PackPixel4(row, pixels, k);
            continue;
        }
        // Pixels 3 and 10 form the lane 0x0A03; the shifts give 0xA030 and 0x000A, and the masked
        // or is 0x3A.
        const __m128i pa =
            _mm_and_si128(_mm_or_si128(_mm_slli_epi16(a, 4), _mm_srli_epi16(a, 8)), lowBytes);
        const __m128i pb =
            _mm_and_si128(_mm_or_si128(_mm_slli_epi16(b, 4), _mm_srli_epi16(b, 8)), lowBytes);
        __m128i* out = reinterpret_cast<__m128i*>(row + i / 2);
        // Lanes are at most 255, so the saturating pack changes no value. The result is ored in,
        // so bits already in the row stay set.
        _mm_storeu_si128(out, _mm_or_si128(_mm_loadu_si128(out), _mm_packus_epi16(pa, pb)));
    }
    return i;
}

#endif  // FAST_FORMS_SSE2
