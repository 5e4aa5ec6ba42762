// Four 1-bit planes into a 4-bit row with byte shuffles (SSSE3, AVX2) or bit matrix products
// (AVX-512 with GFNI), each step built for its own instruction set and run only when the
// processor has it.
//
// The shuffle forms: a plane byte's high nibble holds pixels 0 to 3 of its 8 (row bytes 0 and 1 of
// the four it lands in), its low nibble pixels 4 to 7 (row bytes 2 and 3). For a nibble of bits a b
// c d the first of its two row bytes holds a << 4 | b, the second c << 4 | d: two 16-entry shuffles
// give them for 16, 32 or 64 nibbles at once, shifted left by the plane's number, and or-ed over
// the planes. Four streams then hold row byte i of every plane byte j; two rounds of
// interleaving put them in row order, 4j + i.
#include "bitmap/scanline_quads_steps.h"

#if defined(FAST_FORMS_X86)

#include <immintrin.h>

#include <array>

namespace {

struct NibbleBytes {
    alignas(16) std::array<uint8_t, 16> first;
    alignas(16) std::array<uint8_t, 16> second;
};

constexpr NibbleBytes MakeNibbleBytes() {
    NibbleBytes t{};
    for (uint32_t n = 0; n < 16; ++n) {
        t.first[n] = static_cast<uint8_t>(((n >> 3) & 1) << 4 | ((n >> 2) & 1));
        t.second[n] = static_cast<uint8_t>(((n >> 1) & 1) << 4 | (n & 1));
    }
    return t;
}

constexpr NibbleBytes kNibbleBytes = MakeNibbleBytes();

}  // namespace

FAST_FORM_TARGET("ssse3")
size_t CopyFourPlanesSsse3Steps(uint8_t* row, const uint8_t* line, uint32_t bytesPerLine, size_t j,
                                uint32_t width) {
    const __m128i first =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kNibbleBytes.first.data()));
    const __m128i second =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kNibbleBytes.second.data()));
    const __m128i low = _mm_set1_epi8(0x0F);
    for (; 8 * (j + 16) <= width; j += 16) {
        __m128i o0 = _mm_setzero_si128();
        __m128i o1 = _mm_setzero_si128();
        __m128i o2 = _mm_setzero_si128();
        __m128i o3 = _mm_setzero_si128();
        for (int p = 0; p < 4; ++p) {
            const __m128i a = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(line + size_t{bytesPerLine} * p + j));
            const __m128i hi = _mm_and_si128(_mm_srli_epi16(a, 4), low);
            const __m128i lo = _mm_and_si128(a, low);
            const __m128i shiftedFirst = _mm_sll_epi16(first, _mm_cvtsi32_si128(p));
            const __m128i shiftedSecond = _mm_sll_epi16(second, _mm_cvtsi32_si128(p));
            o0 = _mm_or_si128(o0, _mm_shuffle_epi8(shiftedFirst, hi));
            o1 = _mm_or_si128(o1, _mm_shuffle_epi8(shiftedSecond, hi));
            o2 = _mm_or_si128(o2, _mm_shuffle_epi8(shiftedFirst, lo));
            o3 = _mm_or_si128(o3, _mm_shuffle_epi8(shiftedSecond, lo));
        }
        const __m128i t0 = _mm_unpacklo_epi8(o0, o1);
        const __m128i t1 = _mm_unpackhi_epi8(o0, o1);
        const __m128i u0 = _mm_unpacklo_epi8(o2, o3);
        const __m128i u1 = _mm_unpackhi_epi8(o2, o3);
        auto* out = reinterpret_cast<__m128i*>(row + 4 * j);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(t0, u0));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(t0, u0));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(t1, u1));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(t1, u1));
    }
    return j;
}

// The same 32 plane bytes at a time; the interleaves work within each 16-byte half, so the
// halves of the four results are put back in order at the end.
FAST_FORM_TARGET("avx2")
size_t CopyFourPlanesAvx2Steps(uint8_t* row, const uint8_t* line, uint32_t bytesPerLine, size_t j,
                               uint32_t width) {
    const __m256i first = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kNibbleBytes.first.data())));
    const __m256i second = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kNibbleBytes.second.data())));
    const __m256i low = _mm256_set1_epi8(0x0F);
    for (; 8 * (j + 32) <= width; j += 32) {
        __m256i o0 = _mm256_setzero_si256();
        __m256i o1 = _mm256_setzero_si256();
        __m256i o2 = _mm256_setzero_si256();
        __m256i o3 = _mm256_setzero_si256();
        for (int p = 0; p < 4; ++p) {
            const __m256i a = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(line + size_t{bytesPerLine} * p + j));
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(a, 4), low);
            const __m256i lo = _mm256_and_si256(a, low);
            const __m256i shiftedFirst = _mm256_sll_epi16(first, _mm_cvtsi32_si128(p));
            const __m256i shiftedSecond = _mm256_sll_epi16(second, _mm_cvtsi32_si128(p));
            o0 = _mm256_or_si256(o0, _mm256_shuffle_epi8(shiftedFirst, hi));
            o1 = _mm256_or_si256(o1, _mm256_shuffle_epi8(shiftedSecond, hi));
            o2 = _mm256_or_si256(o2, _mm256_shuffle_epi8(shiftedFirst, lo));
            o3 = _mm256_or_si256(o3, _mm256_shuffle_epi8(shiftedSecond, lo));
        }
        const __m256i t0 = _mm256_unpacklo_epi8(o0, o1);
        const __m256i t1 = _mm256_unpackhi_epi8(o0, o1);
        const __m256i u0 = _mm256_unpacklo_epi8(o2, o3);
        const __m256i u1 = _mm256_unpackhi_epi8(o2, o3);
        const __m256i r0 = _mm256_unpacklo_epi16(t0, u0);  // plane bytes 0-3 | 16-19
        const __m256i r1 = _mm256_unpackhi_epi16(t0, u0);  // 4-7 | 20-23
        const __m256i r2 = _mm256_unpacklo_epi16(t1, u1);  // 8-11 | 24-27
        const __m256i r3 = _mm256_unpackhi_epi16(t1, u1);  // 12-15 | 28-31
        auto* out = reinterpret_cast<__m256i*>(row + 4 * j);
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(r0, r1, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(r2, r3, 0x20));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(r0, r1, 0x31));
        _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(r2, r3, 0x31));
    }
    return j;
}

namespace {

// The AVX-512 form's order of plane-byte pairs in a block: pair t (plane bytes 2t and 2t + 1,
// row bytes 8t to 8t + 7) goes to word 8L + 2i + e of each plane's vector for t = 8i + 2L + e,
// so that the in-lane interleaves leave row bytes 64i to 64i + 63 in result i.
struct PairOrder {
    alignas(64) std::array<uint16_t, 32> words;
};

constexpr PairOrder MakePairOrder() {
    PairOrder o{};
    for (uint16_t lane = 0; lane < 4; ++lane) {
        for (uint16_t i = 0; i < 4; ++i) {
            for (uint16_t e = 0; e < 2; ++e) {
                o.words[8u * lane + 2u * i + e] = static_cast<uint16_t>(8u * i + 2u * lane + e);
            }
        }
    }
    return o;
}

constexpr PairOrder kPairOrder = MakePairOrder();

// Row byte k of a pair's eight (k below 4: plane byte 2t, else 2t + 1) takes its two pixels from
// bit 7 - 2k (k below 4) or 6 - 2(k - 4) of the gathered bytes: one bit of each, as the bit
// matrix product with this byte picks it.
constexpr uint64_t kPairBits = UINT64_C(0x0104104002082080);

}  // namespace

// Row bytes 4j to 4j + 255 from plane bytes j to j + 63 (AVX-512 BW and GFNI). Each pair of
// plane bytes of a plane becomes two bytes: E, the even pixels of both (the first's at bits 7,
// 5, 3, 1, the second's at 6, 4, 2, 0), and O, their odd pixels the same way; then the pixels
// of row byte k are at one bit position of E and O. The pair's E and O of the four planes,
// gathered as the eight bytes E3 E2 E1 E0 O3 O2 O1 O0 of a 64-bit lane, are the rows of a bit
// matrix; the bit matrix product with the byte of kPairBits for each row byte takes the column
// of that position: plane 3 to plane 0 of the even pixel, then of the odd one.
FAST_FORM_TARGET("avx512bw,gfni")
inline void CopyFourPlanesBlock(uint8_t* row, const uint8_t* line, uint32_t bytesPerLine,
                                size_t j) {
    const __m512i order = _mm512_load_si512(kPairOrder.words.data());
    // In each 16-bit pair (first byte low): bits of 0x55AA stay, the rest cross to the other byte.
    const __m512i stay = _mm512_set1_epi16(0x55AA);
    __m512i evenOdd[4];
    for (int p = 0; p < 4; ++p) {
        const __m512i a = _mm512_permutexvar_epi16(
            order, _mm512_loadu_si512(line + size_t{bytesPerLine} * p + j));
        const __m512i crossed = _mm512_or_si512(_mm512_srli_epi16(a, 9), _mm512_slli_epi16(a, 9));
        evenOdd[p] = _mm512_ternarylogic_epi64(stay, a, crossed, 0xCA);  // stay ? a : crossed
    }
    const __m512i high32 = _mm512_unpacklo_epi8(evenOdd[3], evenOdd[2]);  // E3 E2, O3 O2
    const __m512i high10 = _mm512_unpacklo_epi8(evenOdd[1], evenOdd[0]);  // E1 E0, O1 O0
    const __m512i low32 = _mm512_unpackhi_epi8(evenOdd[3], evenOdd[2]);
    const __m512i low10 = _mm512_unpackhi_epi8(evenOdd[1], evenOdd[0]);
    const __m512i pick = _mm512_set1_epi64(static_cast<long long>(kPairBits));
    const __m512i gathered[4] = {
        _mm512_unpacklo_epi16(high32, high10), _mm512_unpackhi_epi16(high32, high10),
        _mm512_unpacklo_epi16(low32, low10), _mm512_unpackhi_epi16(low32, low10)};
    for (int i = 0; i < 4; ++i) {
        _mm512_storeu_si512(row + 4 * j + 64 * i,
                            _mm512_gf2p8affine_epi64_epi8(pick, gathered[i], 0));
    }
}

// Blocks of 64 plane bytes; a line of 64 whole plane bytes or more ends with the block of its
// last 64, which writes again some of the bytes the block before it wrote, with the same
// values, instead of leaving them to the narrower steps.
FAST_FORM_TARGET("avx512bw,gfni")
size_t CopyFourPlanesAvx512Steps(uint8_t* row, const uint8_t* line, uint32_t bytesPerLine,
                                 uint32_t width) {
    const size_t whole = width / 8;
    size_t j = 0;
    for (; j + 64 <= whole; j += 64) CopyFourPlanesBlock(row, line, bytesPerLine, j);
    if (j < whole && whole >= 64) {
        CopyFourPlanesBlock(row, line, bytesPerLine, whole - 64);
        j = whole;
    }
    return j;
}

#endif  // FAST_FORMS_X86
