// The chunk steps of the run-length coder on 16-byte SSE2 vectors: loads and stores, the bit
// masks of a chunk (one bit per byte, bit k for byte k), and the chunk-wide writes. The same
// steps on 64-bit words are in rle_chunk_words.h; the coder's templates (rle_chunk.h) take
// either as their Chunks. Every step is built for SSE2 with its own target attribute, so a
// build whose baseline lacks SSE2 (32-bit x86) has this form too, run only on a processor
// with SSE2.
#ifndef PCX_RLE_CHUNK_SSE2_H
#define PCX_RLE_CHUNK_SSE2_H

#include "pcx/rle_steps.h"

#if defined(RLE_SSE2)

#include <emmintrin.h>
#include <stdint.h>

// The steps as static functions of a record that names them for the templates: a namespace a
// template can take, holding no data.
struct Sse2Chunks {
    static constexpr uint32_t kChunk = 16;

    RLE_SSE2_TARGET static __m128i Load(const uint8_t* from) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    }

    RLE_SSE2_TARGET static void Store(uint8_t* to, __m128i chunk) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), chunk);
    }

    // In 32-bit code (kNarrowMasks) from the value spread over a 32-bit word: the byte itself
    // would go through memory into the vector there, a byte store read back as 4 bytes, which
    // waits.
    RLE_SSE2_TARGET static __m128i Broadcast(uint8_t value) {
        if constexpr (kNarrowMasks) return _mm_set1_epi32(static_cast<int>(value * 0x01010101u));
        return _mm_set1_epi8(static_cast<char>(value));
    }

    RLE_SSE2_TARGET static uint32_t Bits(__m128i marks) {
        return static_cast<uint32_t>(_mm_movemask_epi8(marks));
    }

    // Bit k set where byte k of the chunk is 192 or more.
    RLE_SSE2_TARGET static uint32_t HighBits(const uint8_t* from) {
        const __m128i top = Broadcast(0xC0);
        return Bits(_mm_cmpeq_epi8(_mm_and_si128(Load(from), top), top));
    }

    // Bit k set where byte k equals value.
    RLE_SSE2_TARGET static uint32_t EqualBits(const uint8_t* from, uint8_t value) {
        return Bits(_mm_cmpeq_epi8(Load(from), Broadcast(value)));
    }

    // Bit k set where byte k equals byte k + 1; reads from[kChunk].
    RLE_SSE2_TARGET static uint32_t RepeatBits(const uint8_t* from) {
        return Bits(_mm_cmpeq_epi8(Load(from), Load(from + 1)));
    }

    // Bit k set where byte k is that of the pair (255, value) at its place.
    RLE_SSE2_TARGET static uint32_t LongRunCodeBits(const uint8_t* from, uint8_t value) {
        const __m128i pair = _mm_set1_epi16(static_cast<short>(0xFF | (value << 8)));
        return Bits(_mm_cmpeq_epi8(Load(from), pair));
    }

    RLE_SSE2_TARGET static void CopyChunk(uint8_t* to, const uint8_t* from) {
        Store(to, Load(from));
    }

    RLE_SSE2_TARGET static void FillChunk(uint8_t* to, uint8_t value) {
        Store(to, Broadcast(value));
    }

    // The chunk with every byte that equals its successor replaced by the pair code.
    RLE_SSE2_TARGET static void CopyMarkingPairs(uint8_t* to, const uint8_t* from) {
        const __m128i bytes = Load(from);
        const __m128i firsts = _mm_cmpeq_epi8(bytes, Load(from + 1));
        Store(to, _mm_or_si128(_mm_andnot_si128(firsts, bytes),
                               _mm_and_si128(firsts, Broadcast(kPairCode))));
    }

    // Every byte of the chunk as (193, byte): 2 x kChunk bytes.
    RLE_SSE2_TARGET static void WriteSingleCodes(uint8_t* to, const uint8_t* from) {
        const __m128i bytes = Load(from);
        const __m128i code = Broadcast(kSingleCode);
        Store(to, _mm_unpacklo_epi8(code, bytes));
        Store(to + kChunk, _mm_unpackhi_epi8(code, bytes));
    }

    // Every byte of the chunk as (193, byte), or (194, byte) where it equals its successor:
    // 2 x kChunk bytes.
    RLE_SSE2_TARGET static void WriteUnits(uint8_t* to, const uint8_t* from) {
        const __m128i bytes = Load(from);
        const __m128i code =
            _mm_sub_epi8(Broadcast(kSingleCode), _mm_cmpeq_epi8(bytes, Load(from + 1)));
        Store(to, _mm_unpacklo_epi8(code, bytes));
        Store(to + kChunk, _mm_unpackhi_epi8(code, bytes));
    }

    // Decodes a stretch of the 64 code bytes at from (reading from[64]) made of literals and
    // (194, literal) pairs, which decode to as many bytes, each count byte giving way to its
    // value; returns the code bytes decoded (at most 64, never ending inside a pair). All 64 bytes
    // at to are written.
    RLE_SSE2_TARGET static uint32_t DecodeLiteralsAndPairs(uint8_t* to, const uint8_t* from) {
        const __m128i top = Broadcast(0xC0);
        uint64_t stops = 0;
        uint64_t counts = 0;
        for (uint32_t k = 0; k < 64; k += kChunk) {
            const __m128i codes = Load(from + k);
            const __m128i next = Load(from + k + 1);
            const __m128i count = _mm_cmpeq_epi8(_mm_and_si128(codes, top), top);
            const __m128i highNext = _mm_cmpeq_epi8(_mm_and_si128(next, top), top);
            // A count byte stops the stretch unless it is 194 with a literal after it.
            const __m128i stop =
                _mm_or_si128(_mm_and_si128(count, highNext),
                             _mm_andnot_si128(_mm_cmpeq_epi8(codes, Broadcast(kPairCode)), count));
            Store(to + k, _mm_or_si128(_mm_and_si128(count, next), _mm_andnot_si128(count, codes)));
            stops |= uint64_t{Bits(stop)} << k;
            counts |= uint64_t{Bits(count)} << k;
        }
        return LiteralsAndPairsTaken(stops, counts);
    }

    // Whether the kChunk code bytes at from are kChunk / 2 count bytes of 1 or 2, each with its
    // value.
    RLE_SSE2_TARGET static bool ShortRunPairs(const uint8_t* from) {
        const __m128i codes = Load(from);
        const uint32_t shortRuns = Bits(_mm_or_si128(_mm_cmpeq_epi8(codes, Broadcast(kSingleCode)),
                                                     _mm_cmpeq_epi8(codes, Broadcast(kPairCode))));
        return (shortRuns & 0x5555u) == 0x5555u;
    }

    // kChunk / 2 copies of the pair (255, value).
    RLE_SSE2_TARGET static void WriteLongRunCodes(uint8_t* to, uint8_t value) {
        Store(to, _mm_set1_epi16(static_cast<short>(0xFF | (value << 8))));
    }
};

#endif  // RLE_SSE2

#endif  // PCX_RLE_CHUNK_SSE2_H
