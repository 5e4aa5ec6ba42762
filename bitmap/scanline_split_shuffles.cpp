// The split of a 24-bit row into plane lines with byte shuffles (SSSE3, AVX2) and byte permutes
// of two sources (AVX-512 VBMI), each built for its own instruction set and run only when the
// processor has it.
//
// Sixteen pixels are 48 bytes in three vectors; channel k of pixel i is byte 3i + k, in vector
// (3i + k) / 16. Each plane line's 16 bytes are the or of one shuffle of each vector, which
// takes the bytes that vector holds and leaves 0 elsewhere. The AVX2 form loads the next 16
// pixels into the upper halves, so each half shuffles its own 16 pixels and the results come
// out in pixel order. The AVX-512 form takes 64 pixels, three vectors, and makes each plane
// line's 64 bytes with two permutes, as the 24-bit merge does the other way.
#include "bitmap/scanline_split.h"
#include "common/fast_forms.h"
#include "common/word_access.h"

#if defined(FAST_FORMS_X86)

#include <immintrin.h>

#include <array>

namespace {

// Shuffle indices: entry 16 x (3 x vector + channel) + i picks channel's byte of pixel i from
// vector, or 0x80 (zero) when another vector holds it. Channel 0 is blue, 2 red.
struct SplitMasks {
    alignas(16) std::array<uint8_t, 16 * 9> index;
};

constexpr SplitMasks MakeSplitMasks() {
    SplitMasks m{};
    for (uint32_t v = 0; v < 3; ++v) {
        for (uint32_t k = 0; k < 3; ++k) {
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t at = 3 * i + k;
                m.index[16 * (3 * v + k) + i] = static_cast<uint8_t>(at / 16 == v ? at % 16 : 0x80);
            }
        }
    }
    return m;
}

constexpr SplitMasks kSplitMasks = MakeSplitMasks();

}  // namespace

FAST_FORM_TARGET("ssse3")
uint32_t SplitRgbRowSsse3Steps(uint8_t* red, uint8_t* green, uint8_t* blue, const uint8_t* row,
                               uint32_t c, uint32_t width) {
    __m128i mask[9];
    for (int n = 0; n < 9; ++n) {
        mask[n] =
            _mm_load_si128(reinterpret_cast<const __m128i*>(kSplitMasks.index.data() + 16 * n));
    }
    uint8_t* const out[3] = {blue, green, red};
    for (; c + 16 <= width; c += 16) {
        const auto* from = reinterpret_cast<const __m128i*>(row + 3 * size_t{c});
        const __m128i v[3] = {_mm_loadu_si128(from), _mm_loadu_si128(from + 1),
                              _mm_loadu_si128(from + 2)};
        for (int k = 0; k < 3; ++k) {
            const __m128i plane = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(v[0], mask[k]), _mm_shuffle_epi8(v[1], mask[3 + k])),
                _mm_shuffle_epi8(v[2], mask[6 + k]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[k] + c), plane);
        }
    }
    return c;
}

FAST_FORM_TARGET("avx2")
uint32_t SplitRgbRowAvx2Steps(uint8_t* red, uint8_t* green, uint8_t* blue, const uint8_t* row,
                              uint32_t width) {
    __m256i mask[9];
    for (int n = 0; n < 9; ++n) {
        mask[n] = _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(kSplitMasks.index.data() + 16 * n)));
    }
    uint8_t* const out[3] = {blue, green, red};
    uint32_t c = 0;
    for (; c + 32 <= width; c += 32) {
        const auto* from = reinterpret_cast<const __m128i*>(row + 3 * size_t{c});
        __m256i v[3];
        for (int n = 0; n < 3; ++n) {
            v[n] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(from + n)),
                                           _mm_loadu_si128(from + 3 + n), 1);
        }
        for (int k = 0; k < 3; ++k) {
            const __m256i plane =
                _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v[0], mask[k]),
                                                _mm256_shuffle_epi8(v[1], mask[3 + k])),
                                _mm256_shuffle_epi8(v[2], mask[6 + k]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[k] + c), plane);
        }
    }
    return c;
}

namespace {

// Permute indices for sixty-four pixels, 192 bytes in three vectors: plane line k (0 blue, 2
// red) byte i is row byte 3i + k, in vector (3i + k) / 64. pairs[k] takes the bytes of the
// first two vectors (index 64 and up for the second) and leaves the third's, which third[k]
// takes where bit i of thirdBytes[k] is set.
struct SplitPermutes {
    alignas(64) std::array<std::array<uint8_t, 64>, 3> pairs;
    alignas(64) std::array<std::array<uint8_t, 64>, 3> third;
    std::array<uint64_t, 3> thirdBytes;
};

constexpr SplitPermutes MakeSplitPermutes() {
    SplitPermutes t{};
    for (uint32_t k = 0; k < 3; ++k) {
        for (uint32_t i = 0; i < 64; ++i) {
            const uint32_t at = 3 * i + k;
            if (at >= 128) {
                t.third[k][i] = static_cast<uint8_t>(at - 128);
                t.thirdBytes[k] |= uint64_t{1} << i;
            } else {
                t.pairs[k][i] = static_cast<uint8_t>(at);
            }
        }
    }
    return t;
}

constexpr SplitPermutes kSplitPermutes = MakeSplitPermutes();

}  // namespace

FAST_FORM_TARGET("avx512f,avx512bw,avx512vbmi")
void SplitRgbRowAvx512(uint8_t* red, uint8_t* green, uint8_t* blue, const uint8_t* row,
                       uint32_t width) {
    const SplitPermutes& t = kSplitPermutes;
    uint8_t* const out[3] = {blue, green, red};
    uint32_t c = 0;
    for (; c + 64 <= width; c += 64) {
        const uint8_t* from = row + 3 * size_t{c};
        const __m512i v0 = _mm512_loadu_si512(from);
        const __m512i v1 = _mm512_loadu_si512(from + 64);
        const __m512i v2 = _mm512_loadu_si512(from + 128);
        for (int k = 0; k < 3; ++k) {
            const __m512i pair =
                _mm512_permutex2var_epi8(v0, _mm512_load_si512(t.pairs[k].data()), v1);
            _mm512_storeu_si512(
                out[k] + c, _mm512_mask_permutexvar_epi8(pair, t.thirdBytes[k],
                                                         _mm512_load_si512(t.third[k].data()), v2));
        }
    }
    if (c == width) return;
    // The last part block: the row's bytes left, through masked loads, and the plane bytes
    // left through masked stores.
    const uint32_t left = width - c;
    const uint8_t* from = row + 3 * size_t{c};
    const uint32_t rowLeft = 3 * left;
    const __m512i v0 = _mm512_maskz_loadu_epi8(LowBits64(rowLeft), from);
    const __m512i v1 =
        _mm512_maskz_loadu_epi8(rowLeft > 64 ? LowBits64(rowLeft - 64) : 0, from + 64);
    const __m512i v2 =
        _mm512_maskz_loadu_epi8(rowLeft > 128 ? LowBits64(rowLeft - 128) : 0, from + 128);
    for (int k = 0; k < 3; ++k) {
        const __m512i pair = _mm512_permutex2var_epi8(v0, _mm512_load_si512(t.pairs[k].data()), v1);
        _mm512_mask_storeu_epi8(
            out[k] + c, LowBits64(left),
            _mm512_mask_permutexvar_epi8(pair, t.thirdBytes[k],
                                         _mm512_load_si512(t.third[k].data()), v2));
    }
}

#endif  // FAST_FORMS_X86
