// The chunk steps the chunk forms of the coder are built on (WordChunks of rle_chunk_words.h,
// Sse2Chunks of rle_chunk_sse2.h), and the helpers made of them, for templates that take one
// of the two as Chunks.
#ifndef PCX_RLE_CHUNK_H
#define PCX_RLE_CHUNK_H

#include <stdint.h>

#include "pcx/rle_chunk_sse2.h"
#include "pcx/rle_chunk_words.h"
#include "pcx/rle_steps.h"

// A chunk mask with every byte's bit set.
template <typename Chunks>
constexpr uint32_t kChunkBits = (1u << Chunks::kChunk) - 1;

// Index of the first set bit of a chunk mask, kChunk when there is none.
template <typename Chunks>
inline uint32_t FirstSet(uint32_t mask) {
    return static_cast<uint32_t>(__builtin_ctz(mask | (1u << Chunks::kChunk)));
}

// RepeatBits, HighBits and LongRunCodeBits of 64 bytes.
template <typename Chunks>
inline uint64_t BlockRepeatBits(const uint8_t* from) {
    uint64_t bits = 0;
    for (uint32_t k = 0; k < 64; k += Chunks::kChunk)
        bits |= uint64_t{Chunks::RepeatBits(from + k)} << k;
    return bits;
}

template <typename Chunks>
inline uint64_t BlockHighBits(const uint8_t* from) {
    uint64_t bits = 0;
    for (uint32_t k = 0; k < 64; k += Chunks::kChunk)
        bits |= uint64_t{Chunks::HighBits(from + k)} << k;
    return bits;
}

template <typename Chunks>
inline uint64_t BlockLongRunCodeBits(const uint8_t* from, uint8_t value) {
    uint64_t bits = 0;
    for (uint32_t k = 0; k < 64; k += Chunks::kChunk)
        bits |= uint64_t{Chunks::LongRunCodeBits(from + k, value)} << k;
    return bits;
}

// Writes exactly n bytes of value (n at most 64), with overlapping chunk stores.
template <typename Chunks>
inline void FillExact(uint8_t* to, uint8_t value, uint32_t n) {
    constexpr uint32_t kChunk = Chunks::kChunk;
    if (n >= kChunk) {
        for (uint32_t k = 0; k + kChunk < n; k += kChunk) Chunks::FillChunk(to + k, value);
        Chunks::FillChunk(to + n - kChunk, value);
    } else {
        for (uint32_t k = 0; k < n; ++k) to[k] = value;
    }
}

#endif  // PCX_RLE_CHUNK_H
