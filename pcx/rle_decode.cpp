// The decoder in its four forms: one template over the chunk steps, built on 64-bit words
// (the word form), on SSE2 vectors (the SSE2 form), and on SSE2 vectors with the shuffle
// step (the AVX2 form) or the compress step (the AVX-512 form).
//
// A scan line is decoded in three kinds of step. Far from the edges (a chunk or more left both
// in the line and before end), whole codes are taken many at a time from the bit masks of a
// chunk: TakeLiteralsAndPairs, TakeLiterals, TakeShortRunPairs, TakeRun, and in the shuffle
// form DecodeShortCodesShuffled. Near an edge, TakeOneCode reads one code as the plain loop does.
// Between them, FinishRun writes the run in hand. Chunk-wide reads stay before end, so the
// bytes written, the run state and the cursor are exactly those of the plain loop; chunk-wide
// writes may pass the bytes they mean to write, but only inside the line, where a later step
// overwrites them.
#include <string.h>

#include "pcx/rle_chunk.h"
#include "pcx/rle_steps.h"

namespace {

// How many of the pairs marked at the start of codes (two bits a pair, see LongRunCodeBits)
// are taken by a run with room bytes left: as many as are marked and fit whole.
inline uint32_t FittingPairs(uint64_t codes, uint32_t room) {
    const uint32_t marked = FirstSet64(~codes) / 2;
    const uint32_t fitting = room / kMaxRun;
    return marked < fitting ? marked : fitting;
}

// Writes the run of n bytes of value (n at most 63, and at most room) at to. After a run of
// 63, as a long run is coded (repeated (255, value) pairs and a last count of the same value),
// the codes of the same run that follow at *cursor are taken too, as far as room holds them.
// Returns the bytes written; room bytes at to may be scribbled.
template <typename Chunks>
inline uint32_t FillRun(uint8_t* to, uint32_t room, uint8_t value, uint32_t n,
                        const uint8_t** cursor, const uint8_t* end) {
    uint32_t fill = n;
    if (n == kMaxRun) {
        // The pairs (255, value) that follow: 32 at a step while the room holds more than a
        // shorter step takes and 64 code bytes are left, so that most long runs on a long
        // line are measured in one step; then 2 chunks at a step.
        const uint8_t* at = *cursor;
        bool more = true;
        while (more && room - fill > Chunks::kChunk * kMaxRun && Available(at, end) >= 64) {
            const uint32_t pairs =
                FittingPairs(BlockLongRunCodeBits<Chunks>(at, value), room - fill);
            at += 2 * pairs;
            fill += pairs * kMaxRun;
            more = pairs == 32;
        }
        constexpr uint32_t kChunk = Chunks::kChunk;
        while (more && Available(at, end) >= 2 * kChunk) {
            const uint64_t codes = uint64_t{Chunks::LongRunCodeBits(at, value)} |
                                   uint64_t{Chunks::LongRunCodeBits(at + kChunk, value)} << kChunk;
            const uint32_t pairs = FittingPairs(codes, room - fill);
            at += 2 * pairs;
            fill += pairs * kMaxRun;
            more = pairs == kChunk;
        }
        // A last count of 0 is left to the caller: on a full line it is the code held for
        // the next one, and the code after it must not be read.
        if (Available(at, end) >= 2 && at[0] > 192 && at[1] == value &&
            at[0] - 192u <= room - fill) {
            fill += at[0] - 192u;
            at += 2;
        }
        *cursor = at;
    }
    if (fill > kWideFill) {
        memset(to, value, fill);
    } else if (room >= kWideFill) {
        for (uint32_t k = 0; k < kWideFill; k += Chunks::kChunk) Chunks::FillChunk(to + k, value);
    } else {
        FillExact<Chunks>(to, value, fill);
    }
    return fill;
}

// Step: the run in hand, as far as the line holds it. Returns the count still to write, which
// is not 0 only when the line is full and the run opens the next line.
template <typename Chunks>
inline uint32_t FinishRun(uint8_t* line, uint32_t length, uint32_t* i, uint8_t value,
                          uint32_t count, const uint8_t** cursor, const uint8_t* end) {
    if (count > length - *i) {
        FillExact<Chunks>(line + *i, value, length - *i);
        count -= length - *i;
        *i = length;
        return count;
    }
    if (count != 0) *i += FillRun<Chunks>(line + *i, length - *i, value, count, cursor, end);
    return 0;
}

// Step: a stretch of literals and (194, literal) pairs, 64 code bytes at a time, as in the
// common stretch of a photograph. Returns the bytes written.
template <typename Chunks>
inline uint32_t TakeLiteralsAndPairs(uint8_t* to, const uint8_t** cursor) {
    const uint32_t decoded = Chunks::DecodeLiteralsAndPairs(to, *cursor);
    *cursor += decoded;
    return decoded;
}

// Step: the literals at *cursor up to the first count byte, at most a chunk.
template <typename Chunks>
inline uint32_t TakeLiterals(uint8_t* to, const uint8_t** cursor) {
    const uint32_t literals = FirstSet<Chunks>(Chunks::HighBits(*cursor));
    Chunks::CopyChunk(to, *cursor);
    *cursor += literals;
    return literals;
}

// Step: a chunk of runs of 1 or 2, as in the bright stretches of a photograph (ShortRunPairs
// has found them). Each pair writes its value twice and moves on by its count.
template <typename Chunks>
inline uint32_t TakeShortRunPairs(uint8_t* to, const uint8_t** cursor) {
    const uint8_t* codes = *cursor;
    uint32_t written = 0;
    for (uint32_t k = 0; k < Chunks::kChunk; k += 2) {
        const uint16_t twice = static_cast<uint16_t>(codes[k + 1] * 0x101u);
        memcpy(to + written, &twice, 2);
        written += codes[k] - 192u;
    }
    *cursor += Chunks::kChunk;
    return written;
}

// Step: the run of the count byte at *cursor: short runs as one chunk fill, longer ones with
// FillRun. A run longer than the line's room is not written: it is returned (count, value)
// for FinishRun, and the result is false.
template <typename Chunks>
inline bool TakeRun(uint8_t* line, uint32_t length, uint32_t* i, const uint8_t** cursor,
                    const uint8_t* end, uint32_t* count, uint8_t* value) {
    const uint32_t n = (*cursor)[0] - 192u;
    const uint8_t repeated = (*cursor)[1];
    *cursor += 2;
    if (n <= Chunks::kChunk) {
        Chunks::FillChunk(line + *i, repeated);
        *i += n;
    } else if (n <= length - *i) {
        *i += FillRun<Chunks>(line + *i, length - *i, repeated, n, cursor, end);
    } else {
        *count = n;
        *value = repeated;
        return false;
    }
    return true;
}

// Whether a step of 64 code bytes fits both before end and in the line's room.
inline bool RoomForBlock(const uint8_t* cursor, const uint8_t* end, uint32_t room) {
    return Available(cursor, end) > 64 && room >= 64;
}

// How a form takes stretches of literals and short runs: with its chunk steps alone, or with
// the AVX2 shuffle step, or with the AVX-512 compress step.
enum class ShortCodes { kChunks, kShuffled, kCompressed };

// Whole codes while a chunk fits both in the line and in the bytes before end. Stops early
// with a run the line cannot hold in *count and *value.
template <typename Chunks, ShortCodes kShort>
inline void TakeWholeCodes(uint8_t* line, uint32_t length, uint32_t* i, const uint8_t** cursor,
                           const uint8_t* end, uint32_t* count, uint8_t* value) {
    constexpr uint32_t kChunk = Chunks::kChunk;
    while (Available(*cursor, end) >= kChunk && length - *i >= kChunk) {
        const uint8_t code = (*cursor)[0];
        const bool shortCode = code < 192 || code - uint32_t{kSingleCode} < 2;
        if constexpr (kShort == ShortCodes::kShuffled) {
            if (shortCode && RoomForBlock(*cursor, end, length - *i)) {
                *i += DecodeShortCodesShuffled(line + *i, length - *i, cursor, end);
                continue;
            }
        }
        if constexpr (kShort == ShortCodes::kCompressed) {
            // Near the end of the line the step takes what fits, possibly nothing: then the
            // chunk steps take the code. The last bytes, less than a chunk, go code by code:
            // one step there costs more than the one code or two it would take.
            if (shortCode && Available(*cursor, end) > 64) {
                const uint8_t* const from = *cursor;
                *i += kNarrowMasks
                          ? DecodeShortCodesCompressedNarrow(line + *i, length - *i, cursor, end)
                          : DecodeShortCodesCompressed(line + *i, length - *i, cursor, end);
                if (*cursor != from) continue;
            }
        }
        if (code < 192) {
            *i += RoomForBlock(*cursor, end, length - *i)
                      ? TakeLiteralsAndPairs<Chunks>(line + *i, cursor)
                      : TakeLiterals<Chunks>(line + *i, cursor);
        } else if (Chunks::ShortRunPairs(*cursor)) {
            *i += TakeShortRunPairs<Chunks>(line + *i, cursor);
        } else if (!TakeRun<Chunks>(line, length, i, cursor, end, count, value)) {
            return;
        }
    }
}

// Step: one code near the edges, as the plain loop reads it, into the run in hand.
inline void TakeOneCode(const uint8_t** cursor, const uint8_t* end, uint32_t* count,
                        uint8_t* value) {
    const uint8_t code = ReadAt(cursor, end);
    if (code >= 192) {
        *count = code - 192u;
        *value = ReadAt(cursor, end);
    } else {
        *count = 1;
        *value = code;
    }
}

template <typename Chunks, ShortCodes kShort>
inline void DecodeLine(uint8_t* line, uint32_t length, RunState* run, PcxSource* source) {
    const uint8_t* cursor = source->cursor;
    const uint8_t* const end = source->end;
    uint32_t count = run->count;
    uint8_t value = run->value;
    uint32_t i = 0;
    for (;;) {
        // The run in hand; one the line cannot hold opens the next line.
        count = FinishRun<Chunks>(line, length, &i, value, count, &cursor, end);
        if (count != 0) break;
        // Whole codes far from the edges; a run that outlasts the line goes to FinishRun.
        TakeWholeCodes<Chunks, kShort>(line, length, &i, &cursor, end, &count, &value);
        if (count != 0) continue;
        if (cursor > end) {
            // Past end every code reads as the literal 0: the rest of the line is 0, and the
            // code read after it is a literal 0 too.
            if (i != length) memset(line + i, 0, length - i);
            count = 1;
            value = 0;
            break;
        }
        // One code near an edge; after a full line it is held for the next one.
        TakeOneCode(&cursor, end, &count, &value);
        if (i == length) break;
    }
    source->cursor = cursor;
    run->count = static_cast<uint8_t>(count);
    run->value = value;
}

}  // namespace

void DecodeScanLineWords(uint8_t* line, uint32_t length, RunState* run, PcxSource* source) {
    DecodeLine<WordChunks, ShortCodes::kChunks>(line, length, run, source);
}

#if defined(RLE_SSE2)
RLE_SSE2_ENTRY void DecodeScanLineSse2(uint8_t* line, uint32_t length, RunState* run,
                                       PcxSource* source) {
    DecodeLine<Sse2Chunks, ShortCodes::kChunks>(line, length, run, source);
}

RLE_SSE2_ENTRY void DecodeScanLineShuffles(uint8_t* line, uint32_t length, RunState* run,
                                           PcxSource* source) {
    DecodeLine<Sse2Chunks, ShortCodes::kShuffled>(line, length, run, source);
}

RLE_SSE2_ENTRY void DecodeScanLineCompressed(uint8_t* line, uint32_t length, RunState* run,
                                             PcxSource* source) {
    DecodeLine<Sse2Chunks, ShortCodes::kCompressed>(line, length, run, source);
}
#endif
