// The chunk steps of the run-length coder on 64-bit words, the word form of the coder for any
// processor: the same steps as rle_chunk_sse2.h, a word's bytes in memory order from the least
// significant.
#ifndef PCX_RLE_CHUNK_WORDS_H
#define PCX_RLE_CHUNK_WORDS_H

#include <stdint.h>
#include <string.h>

#include "common/word_access.h"
#include "pcx/rle_steps.h"

// The steps as static functions of a record that names them for the templates (as
// Sse2Chunks does).
struct WordChunks {
    static constexpr uint32_t kChunk = 8;
    static constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    static constexpr uint64_t kTop = 0x8080808080808080ull;
    static constexpr uint64_t kOnes = 0x0101010101010101ull;

    static uint64_t Load(const uint8_t* from) { return Load64(from); }

    static void Store(uint8_t* to, uint64_t word) { Store64(to, word); }

    // Top bit of each byte that is not zero; exact, no borrow between bytes.
    static uint64_t NonZeroMarks(uint64_t word) { return (((word & kLow7) + kLow7) | word) & kTop; }

    // The top bits of the 8 bytes gathered into bits 0 to 7.
    static uint32_t Bits(uint64_t marks) {
        return static_cast<uint32_t>((((marks & kTop) >> 7) * 0x0102040810204080ull) >> 56);
    }

    // Both top bits set: 192 or more.
    static uint32_t HighBits(const uint8_t* from) {
        const uint64_t word = Load(from);
        return Bits(word & (word << 1));
    }

    static uint32_t EqualBits(const uint8_t* from, uint8_t value) {
        return Bits(~NonZeroMarks(Load(from) ^ (kOnes * value)));
    }

    static uint32_t RepeatBits(const uint8_t* from) {
        return Bits(~NonZeroMarks(Load(from) ^ Load(from + 1)));
    }

    // (255, value) four times.
    static uint64_t LongRunCodeWord(uint8_t value) {
        return 0x00FF00FF00FF00FFull | (0x0100010001000100ull * value);
    }

    static uint32_t LongRunCodeBits(const uint8_t* from, uint8_t value) {
        return Bits(~NonZeroMarks(Load(from) ^ LongRunCodeWord(value)));
    }

    static void CopyChunk(uint8_t* to, const uint8_t* from) { memcpy(to, from, kChunk); }

    static void FillChunk(uint8_t* to, uint8_t value) { Store(to, kOnes * value); }

    static void CopyMarkingPairs(uint8_t* to, const uint8_t* from) {
        const uint64_t bytes = Load(from);
        const uint64_t firsts = ((~NonZeroMarks(bytes ^ Load(from + 1)) & kTop) >> 7) * 0xFF;
        Store(to, (bytes & ~firsts) | (kOnes * kPairCode & firsts));
    }

    static void WriteSingleCodes(uint8_t* to, const uint8_t* from) {
        for (uint32_t k = 0; k < kChunk; ++k) {
            to[2 * k] = kSingleCode;
            to[2 * k + 1] = from[k];
        }
    }

    static void WriteUnits(uint8_t* to, const uint8_t* from) {
        for (uint32_t k = 0; k < kChunk; ++k) {
            to[2 * k] = from[k] == from[k + 1] ? kPairCode : kSingleCode;
            to[2 * k + 1] = from[k];
        }
    }

    static uint32_t DecodeLiteralsAndPairs(uint8_t* to, const uint8_t* from) {
        uint64_t stops = 0;
        uint64_t counts = 0;
        for (uint32_t k = 0; k < 64; k += kChunk) {
            const uint64_t codes = Load(from + k);
            const uint64_t next = Load(from + k + 1);
            const uint64_t count = codes & (codes << 1) & kTop;
            const uint64_t highNext = next & (next << 1) & kTop;
            const uint64_t pairCode = ~NonZeroMarks(codes ^ (kOnes * kPairCode)) & kTop;
            const uint64_t take = (count >> 7) * 0xFF;
            Store(to + k, (next & take) | (codes & ~take));
            stops |= uint64_t{Bits(count & (highNext | (~pairCode & kTop)))} << k;
            counts |= uint64_t{Bits(count)} << k;
        }
        return LiteralsAndPairsTaken(stops, counts);
    }

    static bool ShortRunPairs(const uint8_t* from) {
        const uint64_t codes = Load(from);
        const uint64_t shortRuns = ~NonZeroMarks(codes ^ (kOnes * kSingleCode)) |
                                   ~NonZeroMarks(codes ^ (kOnes * kPairCode));
        return (shortRuns & 0x0080008000800080ull) == 0x0080008000800080ull;
    }

    static void WriteLongRunCodes(uint8_t* to, uint8_t value) { Store(to, LongRunCodeWord(value)); }
};

#endif  // PCX_RLE_CHUNK_WORDS_H
