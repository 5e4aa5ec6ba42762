// The chunk steps the chunk form of the coder is built on: those of SSE2 vectors where the build
// has SSE2 forms, else those of 64-bit words, and the helpers made of them.
#ifndef PCX_RLE_CHUNK_H
#define PCX_RLE_CHUNK_H

#include <stdint.h>

#include "pcx/rle_steps.h"

#if defined(FAST_FORMS_SSE2)
#include "pcx/rle_chunk_sse2.h"
namespace rle_chunk = rle_sse2;
#else
#include "pcx/rle_chunk_words.h"
namespace rle_chunk = rle_words;
#endif

constexpr uint32_t kChunkBits = (1u << rle_chunk::kChunk) - 1;

// Index of the first set bit of a chunk mask, kChunk when there is none.
inline uint32_t FirstSet(uint32_t mask) {
    return static_cast<uint32_t>(__builtin_ctz(mask | (1u << rle_chunk::kChunk)));
}

// RepeatBits, HighBits and LongRunCodeBits of 64 bytes.
inline uint64_t BlockRepeatBits(const uint8_t* from) {
    uint64_t bits = 0;
    for (uint32_t k = 0; k < 64; k += rle_chunk::kChunk)
        bits |= uint64_t{rle_chunk::RepeatBits(from + k)} << k;
    return bits;
}

inline uint64_t BlockHighBits(const uint8_t* from) {
    uint64_t bits = 0;
    for (uint32_t k = 0; k < 64; k += rle_chunk::kChunk)
        bits |= uint64_t{rle_chunk::HighBits(from + k)} << k;
    return bits;
}

// LongRunCodeBits of 64 bytes.
inline uint64_t BlockLongRunCodeBits(const uint8_t* from, uint8_t value) {
    uint64_t bits = 0;
    for (uint32_t k = 0; k < 64; k += rle_chunk::kChunk)
        bits |= uint64_t{rle_chunk::LongRunCodeBits(from + k, value)} << k;
    return bits;
}

// Writes exactly n bytes of value (n at most 64), with overlapping chunk stores.
inline void FillExact(uint8_t* to, uint8_t value, uint32_t n) {
    using rle_chunk::kChunk;
    if (n >= kChunk) {
        for (uint32_t k = 0; k + kChunk < n; k += kChunk) rle_chunk::FillChunk(to + k, value);
        rle_chunk::FillChunk(to + n - kChunk, value);
    } else {
        for (uint32_t k = 0; k < n; ++k) to[k] = value;
    }
}

#endif  // PCX_RLE_CHUNK_H
