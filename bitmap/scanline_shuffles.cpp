// The byte-shuffle forms of the 24-bit merge and pack, SSSE3 and AVX2, and the merge's AVX-512
// form by byte permutes of two sources (VBMI), with or without non-temporal stores. Each function
// carries its own target attribute and the file is built for the baseline processor, so no inline
// function shared with the other forms gets these instructions.
#include "bitmap/scanline_steps.h"
#include "common/word_access.h"

#if defined(FAST_FORMS_X86)

#include <immintrin.h>

namespace {

// Shuffle controls for sixteen pixels: output vector q byte k is pixel (16q + k) / 3 of plane
// (16q + k) mod 3; the other planes give zero there (control byte 0x80).
struct TripleShuffles {
    alignas(16) uint8_t control[3][3][16];
};

constexpr TripleShuffles MakeTripleShuffles() {
    TripleShuffles t{};
    for (int q = 0; q < 3; ++q) {
        for (int plane = 0; plane < 3; ++plane) {
            for (int k = 0; k < 16; ++k) {
                const int at = 16 * q + k;
                t.control[q][plane][k] = static_cast<uint8_t>(at % 3 == plane ? at / 3 : 0x80);
            }
        }
    }
    return t;
}

constexpr TripleShuffles kTripleShuffles = MakeTripleShuffles();

}  // namespace

FAST_FORM_TARGET("ssse3")
size_t MergeTriplesSsse3Steps(uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                              const uint8_t* blue, size_t j, size_t bytes) {
    __m128i control[3][3];
    for (int q = 0; q < 3; ++q) {
        for (int plane = 0; plane < 3; ++plane) {
            control[q][plane] =
                _mm_load_si128(reinterpret_cast<const __m128i*>(kTripleShuffles.control[q][plane]));
        }
    }
    for (; j + 16 <= bytes; j += 16) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + j));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + j));
        for (int q = 0; q < 3; ++q) {
            const __m128i out = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, control[q][0]),
                                                          _mm_shuffle_epi8(g, control[q][1])),
                                             _mm_shuffle_epi8(b, control[q][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 3 * j + 16 * q), out);
        }
    }
    return j;
}

// Thirty-two pixels: each 128-bit lane shuffles its sixteen as the SSSE3 form does, and the
// three outputs of the two lanes are put in order across lanes.
FAST_FORM_TARGET("avx2")
size_t MergeTriplesAvx2Steps(uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                             const uint8_t* blue, size_t bytes) {
    __m256i control[3][3];
    for (int q = 0; q < 3; ++q) {
        for (int plane = 0; plane < 3; ++plane) {
            control[q][plane] = _mm256_broadcastsi128_si256(_mm_load_si128(
                reinterpret_cast<const __m128i*>(kTripleShuffles.control[q][plane])));
        }
    }
    size_t j = 0;
    for (; j + 32 <= bytes; j += 32) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(red + j));
        const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(green + j));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blue + j));
        __m256i lanes[3];
        for (int q = 0; q < 3; ++q) {
            lanes[q] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(r, control[q][0]),
                                                       _mm256_shuffle_epi8(g, control[q][1])),
                                       _mm256_shuffle_epi8(b, control[q][2]));
        }
        uint8_t* out = pixels + 3 * j;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_permute2x128_si256(lanes[0], lanes[1], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                            _mm256_permute2x128_si256(lanes[2], lanes[0], 0x30));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64),
                            _mm256_permute2x128_si256(lanes[1], lanes[2], 0x31));
    }
    return j;
}

namespace {

// Permute indices for sixty-four pixels, 192 bytes in three vectors: output vector q byte k is
// byte (64q + k) / 3 of plane (64q + k) mod 3. pairs[q] takes planes 0 and 1 (index 64 and up
// for plane 1) and leaves plane 2's bytes, which third[q] takes where bit k of thirdBytes[q]
// is set.
struct TripleBlockPermutes {
    alignas(64) uint8_t pairs[3][64];
    alignas(64) uint8_t third[3][64];
    uint64_t thirdBytes[3];
};

constexpr TripleBlockPermutes MakeTripleBlockPermutes() {
    TripleBlockPermutes t{};
    for (int q = 0; q < 3; ++q) {
        for (int k = 0; k < 64; ++k) {
            const int at = 64 * q + k;
            const auto from = static_cast<uint8_t>(at / 3);
            if (at % 3 == 2) {
                t.third[q][k] = from;
                t.thirdBytes[q] |= uint64_t{1} << k;
            } else {
                t.pairs[q][k] = static_cast<uint8_t>(at % 3 == 0 ? from : 64 + from);
            }
        }
    }
    return t;
}

constexpr TripleBlockPermutes kTripleBlockPermutes = MakeTripleBlockPermutes();

}  // namespace

// Output vector q (0 to 2) of the sixty-four pixels whose planes are r, g, b.
FAST_FORM_TARGET("avx512f,avx512bw,avx512vbmi")
inline __m512i TripleVector(size_t q, __m512i r, __m512i g, __m512i b) {
    const TripleBlockPermutes& t = kTripleBlockPermutes;
    const __m512i pair = _mm512_permutex2var_epi8(r, _mm512_load_si512(t.pairs[q]), g);
    return _mm512_mask_permutexvar_epi8(pair, t.thirdBytes[q], _mm512_load_si512(t.third[q]), b);
}

// Fewer than 64 pixels from pixel j on, through masked loads and stores: nothing is read or
// written outside the planes' count bytes and their 3 x count output bytes.
FAST_FORM_TARGET("avx512f,avx512bw,avx512vbmi")
inline void MergeTriplesPart(uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                             const uint8_t* blue, size_t j, size_t count) {
    if (count == 0) return;
    const __mmask64 in = LowBits64(count);
    const __m512i r = _mm512_maskz_loadu_epi8(in, red + j);
    const __m512i g = _mm512_maskz_loadu_epi8(in, green + j);
    const __m512i b = _mm512_maskz_loadu_epi8(in, blue + j);
    for (size_t q = 0; 64 * q < 3 * count; ++q) {
        _mm512_mask_storeu_epi8(pixels + 3 * j + 64 * q, LowBits64(3 * count - 64 * q),
                                TripleVector(q, r, g, b));
    }
}

// Sixty-four pixels a step, each output vector two permutes of the planes; the last part block
// of fewer than 64 goes the same way through masked loads and stores, so the whole merge is
// done here.
//
// Streamed, the whole 64-byte lines of the output are written past the cache (non-temporal
// stores), which then need not read them first; the pixels before the first output byte on a
// 64-byte boundary and those after the last whole block go as part blocks, and a store fence
// ends the merge, so that its bytes are in place for any later load or store. The planes are
// asked for (prefetch) first: with the stores no longer waiting on reads of the output, the
// planes' reads are what is left to wait on.
FAST_FORM_TARGET("avx512f,avx512bw,avx512vbmi")
void MergeTriplesAvx512(uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                        const uint8_t* blue, size_t bytes, bool streamed) {
    size_t j = 0;
    if (streamed) {
        for (size_t k = 0; k < bytes; k += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(red + k), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(green + k), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(blue + k), _MM_HINT_T0);
        }
        // 3 x 43 = 129 = 1 mod 64: the output of pixel head = 43 x gap mod 64 starts 3 x head =
        // gap mod 64 bytes on, on the first 64-byte boundary.
        const size_t gap = (64 - (reinterpret_cast<uintptr_t>(pixels) & 63)) & 63;
        const size_t head = (43 * gap) & 63;
        if (head >= bytes) {
            MergeTriplesPart(pixels, red, green, blue, 0, bytes);
            return;
        }
        MergeTriplesPart(pixels, red, green, blue, 0, head);
        for (j = head; j + 64 <= bytes; j += 64) {
            const __m512i r = _mm512_loadu_si512(red + j);
            const __m512i g = _mm512_loadu_si512(green + j);
            const __m512i b = _mm512_loadu_si512(blue + j);
            auto* out = reinterpret_cast<__m512i*>(pixels + 3 * j);
            _mm512_stream_si512(out, TripleVector(0, r, g, b));
            _mm512_stream_si512(out + 1, TripleVector(1, r, g, b));
            _mm512_stream_si512(out + 2, TripleVector(2, r, g, b));
        }
        MergeTriplesPart(pixels, red, green, blue, j, bytes - j);
        _mm_sfence();
        return;
    }
    for (; j + 64 <= bytes; j += 64) {
        const __m512i r = _mm512_loadu_si512(red + j);
        const __m512i g = _mm512_loadu_si512(green + j);
        const __m512i b = _mm512_loadu_si512(blue + j);
        for (size_t q = 0; q < 3; ++q) {
            _mm512_storeu_si512(pixels + 3 * j + 64 * q, TripleVector(q, r, g, b));
        }
    }
    MergeTriplesPart(pixels, red, green, blue, j, bytes - j);
}

namespace {

// Byte 3i of five pixels takes byte 3i + 2 and the reverse; byte 15 is left zero.
struct SwapShuffle {
    alignas(16) uint8_t control[16];
};

constexpr SwapShuffle MakeSwapShuffle() {
    SwapShuffle s{};
    for (int k = 0; k < 15; ++k) s.control[k] = static_cast<uint8_t>(k - k % 3 + 2 - k % 3);
    s.control[15] = 0x80;
    return s;
}

constexpr SwapShuffle kSwapShuffle = MakeSwapShuffle();

}  // namespace

FAST_FORM_TARGET("ssse3")
size_t PackTriplesSsse3Steps(uint8_t* row, const uint8_t* pixels, size_t width) {
    const size_t bytes = 3 * width;
    const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(kSwapShuffle.control));
    size_t p = 0;
    for (; p + 46 <= bytes; p += 45) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + p + 15));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + p + 30));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + p), _mm_shuffle_epi8(a, control));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + p + 15), _mm_shuffle_epi8(b, control));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + p + 30), _mm_shuffle_epi8(c, control));
    }
    for (; p + 16 <= bytes; p += 15) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + p), _mm_shuffle_epi8(a, control));
    }
    return p;
}

#endif  // FAST_FORMS_X86
