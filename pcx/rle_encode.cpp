// The encoder in its four forms: one template over the chunk steps, built on 64-bit words
// (the word form), on SSE2 vectors (the SSE2 form), and on SSE2 vectors with the shuffle
// step (the AVX2 form); the AVX-512 form codes its lines with EncodeLineCompressed
// (rle_shuffles.cpp), or where kNarrowMasks with its narrow twin.
//
// Every step starts at the first byte of a run of equal bytes. Far from the end, EncodeBlock
// codes 64 bytes at a time from their bit masks; near the end, stretches of singles go a chunk
// at a time; a run of 3 or more is measured by RunLength and written by WriteRun. Chunk-wide
// reads stay inside the bytes given; chunk-wide writes may pass the bytes they mean to write,
// but only inside the 2 x length output, where a later step overwrites them or the result
// leaves them out.
#include <string.h>

#include "pcx/rle_chunk.h"
#include "pcx/rle_steps.h"

namespace {

// Number of bytes from the start of from (at least 1, at most available) equal to from[0].
template <typename Chunks>
inline uint32_t RunLength(const uint8_t* from, uint32_t available) {
    const uint8_t value = from[0];
    if (available < 2 || from[1] != value) return 1;
    uint32_t n = 2;
    // Four chunks per step; the count goes up by a constant while the run lasts, so the next
    // loads need not wait for this step's compare.
    constexpr uint32_t kChunk = Chunks::kChunk;
    while (available - n >= 4 * kChunk) {
        const uint32_t equal = Chunks::EqualBits(from + n, value) &
                               Chunks::EqualBits(from + n + kChunk, value) &
                               Chunks::EqualBits(from + n + 2 * kChunk, value) &
                               Chunks::EqualBits(from + n + 3 * kChunk, value);
        if (equal != kChunkBits<Chunks>) break;
        n += 4 * kChunk;
    }
    while (available - n >= kChunk) {
        const uint32_t equal =
            FirstSet<Chunks>(~Chunks::EqualBits(from + n, value) & kChunkBits<Chunks>);
        n += equal;
        if (equal < kChunk) return n;
    }
    while (n < available && from[n] == value) ++n;
    return n;
}

// Codes a run of n bytes of value as the plain loop does: pieces of 63, then the rest.
// Returns the new output count.
template <typename Chunks>
inline uint32_t WriteRun(uint8_t* output, uint32_t written, uint8_t value, uint32_t n) {
    const uint32_t longPieces = n / kMaxRun;
    for (uint32_t k = 0; k < longPieces; k += Chunks::kChunk / 2) {
        Chunks::WriteLongRunCodes(output + written + 2 * k, value);
    }
    written += 2 * longPieces;
    n -= longPieces * kMaxRun;
    if (n > 1 || (n == 1 && value >= 192)) {
        output[written] = static_cast<uint8_t>(192 + n);
        output[written + 1] = value;
        written += 2;
    } else if (n == 1) {
        output[written] = value;
        written += 1;
    }
    return written;
}

// Bytes a block step reads: two chunks and their successor from byte 62 at most.
template <typename Chunks>
constexpr uint32_t kBlockReach = 62 + 2 * Chunks::kChunk + 1;

// EncodeBlock for a block without high bytes but with runs of 3 or more: the stretches
// between the runs are copies of the block with its pairs marked, made once and copied 64 bytes
// at a time.
template <typename Chunks>
inline uint32_t EncodeLowBlock(const uint8_t* block, uint64_t repeats, uint64_t longRuns,
                               uint32_t blockEnd, uint8_t* output, uint32_t* written) {
    alignas(16) uint8_t marked[128];
    for (uint32_t k = 0; k < 64; k += Chunks::kChunk)
        Chunks::CopyMarkingPairs(marked + k, block + k);
    memset(marked + 64, 0, 64);
    uint64_t starts = longRuns & ~(longRuns << 1);
    uint32_t from = 0;
    while (starts != 0) {
        const uint32_t start = FirstSet64(starts);
        memcpy(output + *written, marked + from, 64);
        *written += start - from;
        const uint32_t more = FirstSet64(~(repeats >> start));
        if (more >= 64 - start || more >= kMaxRun) return start;
        output[*written] = static_cast<uint8_t>(192 + 1 + more);
        output[*written + 1] = block[start];
        *written += 2;
        from = start + 1 + more;
        starts &= starts - 1;
    }
    if (from < 63) {
        memcpy(output + *written, marked + from, 64);
        *written += blockEnd - from;
        from = blockEnd;
    }
    return from;
}

// EncodeBlock for a block with high bytes: steps from run to run.
template <typename Chunks>
inline uint32_t EncodeMixedBlock(const uint8_t* block, uint64_t repeats, uint64_t highs,
                                 uint64_t longRuns, uint8_t* output, uint32_t* written) {
    const uint64_t seconds = repeats << 1;
    const uint64_t highSingles = highs & ~(repeats | seconds);
    const uint64_t lowSingles = ~(highs | repeats | seconds);
    uint32_t j = 0;
    while (j < 63) {
        if ((longRuns >> j) & 1) {
            // A run of 3 or more that ends inside the block, short of 63 bytes.
            const uint32_t more = FirstSet64(~(repeats >> j));
            if (more >= 64 - j || more >= kMaxRun) break;
            output[*written] = static_cast<uint8_t>(192 + 1 + more);
            output[*written + 1] = block[j];
            *written += 2;
            j += 1 + more;
        } else if ((highs >> j) & 1) {
            // High singles and pairs up to a low single or a longer run, passing over the
            // second byte of each pair.
            const uint64_t stops = seconds | lowSingles | longRuns;
            for (;;) {
                const uint32_t next = j + FirstSet64((stops >> j) | (uint64_t{1} << (63 - j)));
                // Two chunks without a loop test: the distance between pairs is too random to
                // predict.
                constexpr uint32_t kChunk = Chunks::kChunk;
                Chunks::WriteUnits(output + *written, block + j);
                Chunks::WriteUnits(output + *written + 2 * kChunk, block + j + kChunk);
                for (uint32_t k = 2 * kChunk; k < next - j; k += kChunk) {
                    Chunks::WriteUnits(output + *written + 2 * k, block + j + k);
                }
                *written += 2 * (next - j);
                j = next;
                if (((seconds >> j) & 1) == 0) break;
                ++j;
                if (j >= 63) break;
            }
        } else {
            // Low singles and pairs (and high pairs) up to a high single or a longer run.
            const uint64_t stops = highSingles | longRuns;
            uint32_t next = j + FirstSet64((stops >> j) | (uint64_t{1} << (63 - j)));
            if (next == 63 && ((repeats >> 62) & 1)) next = 64;
            Chunks::CopyMarkingPairs(output + *written, block + j);
            for (uint32_t k = Chunks::kChunk; k < next - j; k += Chunks::kChunk) {
                Chunks::CopyMarkingPairs(output + *written + k, block + j + k);
            }
            *written += next - j;
            j = next;
        }
    }
    return j;
}

// Codes a block of 64 bytes whose first byte starts a run, and returns how many of its bytes
// were coded: 63 or 64, or fewer when a run of 3 or more starts there that may go on past the
// block (or past 63 bytes), which the caller measures with RunLength. Bytes 0 to 62 are fully
// classified by the masks. The block reads kBlockReach bytes and writes less than
// 2 x kBlockReach bytes from *written, so with kBlockReach bytes left to code the writes stay
// inside the 2 x length output.
//
// Apart from runs of 3 or more, every byte is a single or one of a pair. A stretch of low
// singles and pairs codes to as many bytes, the first of each pair replaced by 194 (a pair of
// high bytes, (194, byte), too); a stretch of high singles and pairs codes as (193 or 194,
// byte) for each of them.
// How a form codes a block: with its chunk steps alone, or with the AVX2 shuffle step for its
// stretches; the AVX-512 form codes its lines with EncodeLineCompressed (or its narrow twin)
// instead.
enum class BlockSteps { kChunks, kShuffled, kCompressed };

template <typename Chunks, BlockSteps kSteps>
inline uint32_t EncodeBlock(const uint8_t* block, uint8_t* output, uint32_t* written) {
    const uint64_t repeats = BlockRepeatBits<Chunks>(block);
    const uint64_t highs = BlockHighBits<Chunks>(block);
    // Runs of 3 or more start where a byte equals the next two.
    const uint64_t longRuns = repeats & (repeats >> 1);
    // Where bytes 62 and 63 are a pair, the stretch takes byte 63 too.
    const uint32_t blockEnd = ((repeats >> 62) & 1) != 0 ? 64 : 63;
    if ((highs | longRuns) == 0) {
        // The common block of a photograph: one stretch of low singles and pairs.
        for (uint32_t k = 0; k < 64; k += Chunks::kChunk) {
            Chunks::CopyMarkingPairs(output + *written + k, block + k);
        }
        *written += blockEnd;
        return blockEnd;
    }
    if constexpr (kSteps == BlockSteps::kShuffled) {
        return EncodeStretchesShuffled(block, repeats, highs, longRuns, blockEnd, output, written);
    }
    if (highs == 0)
        return EncodeLowBlock<Chunks>(block, repeats, longRuns, blockEnd, output, written);
    return EncodeMixedBlock<Chunks>(block, repeats, highs, longRuns, output, written);
}

// Near the end of a line: a stretch of low singles, or of high singles, a chunk at a time, when
// more than a chunk is left and byte i starts one. Returns whether it coded any.
template <typename Chunks>
inline bool EncodeSingles(const uint8_t* source, uint32_t length, uint32_t* i, uint8_t* output,
                          uint32_t* written) {
    if (length - *i <= Chunks::kChunk) return false;
    const uint32_t repeats = Chunks::RepeatBits(source + *i);
    const uint32_t highs = Chunks::HighBits(source + *i);
    const uint32_t literals = FirstSet<Chunks>(repeats | highs);
    if (literals != 0) {
        Chunks::CopyChunk(output + *written, source + *i);
        *i += literals;
        *written += literals;
        return true;
    }
    const uint32_t highSingles = FirstSet<Chunks>(repeats | (~highs & kChunkBits<Chunks>));
    if (highSingles != 0) {
        Chunks::WriteSingleCodes(output + *written, source + *i);
        *i += highSingles;
        *written += 2 * highSingles;
        return true;
    }
    return false;
}

template <typename Chunks, BlockSteps kSteps>
inline uint32_t EncodeLine(const uint8_t* source, uint32_t length, uint8_t* output) {
    if constexpr (kSteps == BlockSteps::kCompressed) {
        return kNarrowMasks ? EncodeLineCompressedNarrow(source, length, output)
                            : EncodeLineCompressed(source, length, output);
    }
    // Every step starts at the first byte of a run of equal bytes. The output never runs ahead
    // of 2 bytes per byte read, so chunk-wide writes stay inside its 2 x length bytes.
    uint32_t i = 0;
    uint32_t written = 0;
    while (i < length) {
        if (length - i >= kBlockReach<Chunks>) {
            const uint32_t coded = EncodeBlock<Chunks, kSteps>(source + i, output, &written);
            i += coded;
            if (coded >= 63) continue;
        } else if (EncodeSingles<Chunks>(source, length, &i, output, &written)) {
            continue;
        }
        const uint32_t n = RunLength<Chunks>(source + i, length - i);
        written = WriteRun<Chunks>(output, written, source[i], n);
        i += n;
    }
    return written;
}

}  // namespace

uint32_t EncodeScanLineWords(const uint8_t* source, uint32_t length, uint8_t* output) {
    return EncodeLine<WordChunks, BlockSteps::kChunks>(source, length, output);
}

#if defined(RLE_SSE2)
RLE_SSE2_ENTRY uint32_t EncodeScanLineSse2(const uint8_t* source, uint32_t length,
                                           uint8_t* output) {
    return EncodeLine<Sse2Chunks, BlockSteps::kChunks>(source, length, output);
}

RLE_SSE2_ENTRY uint32_t EncodeScanLineShuffles(const uint8_t* source, uint32_t length,
                                               uint8_t* output) {
    return EncodeLine<Sse2Chunks, BlockSteps::kShuffled>(source, length, output);
}

RLE_SSE2_ENTRY uint32_t EncodeScanLineCompressed(const uint8_t* source, uint32_t length,
                                                 uint8_t* output) {
    return EncodeLine<Sse2Chunks, BlockSteps::kCompressed>(source, length, output);
}
#endif
