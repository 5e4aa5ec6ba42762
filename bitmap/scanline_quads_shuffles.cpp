// Four 1-bit planes into a 4-bit row with byte shuffles (SSSE3, AVX2, AVX-512), each step built
// for its own instruction set and run only when the processor has it.
//
// A plane byte's high nibble holds pixels 0 to 3 of its 8 (row bytes 0 and 1 of the four it
// lands in), its low nibble pixels 4 to 7 (row bytes 2 and 3). For a nibble of bits a b c d the
// first of its two row bytes holds a << 4 | b, the second c << 4 | d: two 16-entry shuffles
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

// 16 bytes in each quarter of a 64-byte vector. (The masked forms of the broadcast and of the
// quarter shuffle, with every lane kept: GCC's unmasked ones read an undefined vector, which
// -Wuninitialized reports.)
FAST_FORM_TARGET("avx512bw")
inline __m512i BroadcastQuarter(const uint8_t* bytes) {
    return _mm512_maskz_broadcast_i32x4(0xFFFF,
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// Quarters of a and b as imm picks them (_mm512_shuffle_i64x2).
template <int kImm>
FAST_FORM_TARGET("avx512bw")
inline __m512i Quarters(__m512i a, __m512i b) {
    return _mm512_maskz_shuffle_i64x2(0xFF, a, b, kImm);
}

// Row bytes 4j to 4j + 255 from plane bytes j to j + 63 (AVX-512 BW); each 16-byte quarter of
// the four results holds row bytes of 4 plane bytes, and two rounds of quarter shuffles put them
// in order.
FAST_FORM_TARGET("avx512bw")
inline void CopyFourPlanesBlock(uint8_t* row, const uint8_t* line, uint32_t bytesPerLine,
                                size_t j) {
    const __m512i first = BroadcastQuarter(kNibbleBytes.first.data());
    const __m512i second = BroadcastQuarter(kNibbleBytes.second.data());
    const __m512i low = _mm512_set1_epi8(0x0F);
    __m512i o0 = _mm512_setzero_si512();
    __m512i o1 = _mm512_setzero_si512();
    __m512i o2 = _mm512_setzero_si512();
    __m512i o3 = _mm512_setzero_si512();
    for (int p = 0; p < 4; ++p) {
        const __m512i a = _mm512_loadu_si512(line + size_t{bytesPerLine} * p + j);
        const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(a, 4), low);
        const __m512i lo = _mm512_and_si512(a, low);
        const __m512i shiftedFirst = _mm512_sll_epi16(first, _mm_cvtsi32_si128(p));
        const __m512i shiftedSecond = _mm512_sll_epi16(second, _mm_cvtsi32_si128(p));
        o0 = _mm512_or_si512(o0, _mm512_shuffle_epi8(shiftedFirst, hi));
        o1 = _mm512_or_si512(o1, _mm512_shuffle_epi8(shiftedSecond, hi));
        o2 = _mm512_or_si512(o2, _mm512_shuffle_epi8(shiftedFirst, lo));
        o3 = _mm512_or_si512(o3, _mm512_shuffle_epi8(shiftedSecond, lo));
    }
    const __m512i t0 = _mm512_unpacklo_epi8(o0, o1);
    const __m512i t1 = _mm512_unpackhi_epi8(o0, o1);
    const __m512i u0 = _mm512_unpacklo_epi8(o2, o3);
    const __m512i u1 = _mm512_unpackhi_epi8(o2, o3);
    // Quarter q of r_i: plane bytes 16q + 4i to 16q + 4i + 3.
    const __m512i r0 = _mm512_unpacklo_epi16(t0, u0);
    const __m512i r1 = _mm512_unpackhi_epi16(t0, u0);
    const __m512i r2 = _mm512_unpacklo_epi16(t1, u1);
    const __m512i r3 = _mm512_unpackhi_epi16(t1, u1);
    const __m512i v0 = Quarters<0x44>(r0, r1);  // r0.0 r0.1 r1.0 r1.1
    const __m512i v1 = Quarters<0x44>(r2, r3);  // r2.0 r2.1 r3.0 r3.1
    const __m512i v2 = Quarters<0xEE>(r0, r1);  // r0.2 r0.3 r1.2 r1.3
    const __m512i v3 = Quarters<0xEE>(r2, r3);  // r2.2 r2.3 r3.2 r3.3
    uint8_t* out = row + 4 * j;
    _mm512_storeu_si512(out, Quarters<0x88>(v0, v1));        // plane bytes 0 to 15
    _mm512_storeu_si512(out + 64, Quarters<0xDD>(v0, v1));   // 16 to 31
    _mm512_storeu_si512(out + 128, Quarters<0x88>(v2, v3));  // 32 to 47
    _mm512_storeu_si512(out + 192, Quarters<0xDD>(v2, v3));  // 48 to 63
}

// Blocks of 64 plane bytes; a line of 64 whole plane bytes or more ends with the block of its
// last 64, which writes again some of the bytes the block before it wrote, with the same
// values, instead of leaving them to the narrower steps.
FAST_FORM_TARGET("avx512bw")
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
