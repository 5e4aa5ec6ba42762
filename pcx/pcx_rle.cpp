// The byte source and both directions of the run-length code.
//
// Both coders classify a chunk of bytes at once (16 bytes with SSE2, else one 64-bit word)
// into a bit mask, one bit per byte, and then move whole stretches: literals are copied a
// chunk at a time, runs are written as chunk fills, and the encoder codes a whole stretch of
// single bytes and pairs in one go. Chunk-wide reads stay inside the bytes given (before end
// when decoding, inside length when encoding); whatever lies near either edge goes through the
// plain steps, one code or one byte at a time, so the bytes written, the run state and the
// cursor are exactly those of the byte-by-byte loops. Chunk-wide writes may pass the bytes
// they mean to write, but only inside the line (decoding) or the 2 x length output (encoding),
// where a later step overwrites them or the result leaves them out.
#include "pcx/pcx_rle.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kMaxRun = 63;
constexpr uint8_t kPairCode = 192 + 2;
constexpr uint8_t kSingleCode = 192 + 1;
// Bytes written by one wide run fill: every run of a count byte fits.
constexpr uint32_t kWideFill = 64;

#if defined(__SSE2__)

constexpr uint32_t kChunk = 16;

inline __m128i Load(const uint8_t* from) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
}

inline void Store(uint8_t* to, __m128i chunk) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), chunk);
}

inline __m128i Broadcast(uint8_t value) {
    return _mm_set1_epi8(static_cast<char>(value));
}

inline uint32_t Bits(__m128i marks) {
    return static_cast<uint32_t>(_mm_movemask_epi8(marks));
}

// Bit k set where byte k of the chunk is 192 or more.
inline uint32_t HighBits(const uint8_t* from) {
    const __m128i top = Broadcast(0xC0);
    return Bits(_mm_cmpeq_epi8(_mm_and_si128(Load(from), top), top));
}

// Bit k set where byte k equals value.
inline uint32_t EqualBits(const uint8_t* from, uint8_t value) {
    return Bits(_mm_cmpeq_epi8(Load(from), Broadcast(value)));
}

// Bit k set where byte k equals byte k + 1; reads from[kChunk].
inline uint32_t RepeatBits(const uint8_t* from) {
    return Bits(_mm_cmpeq_epi8(Load(from), Load(from + 1)));
}

// Bit k set where byte k is that of the pair (255, value) at its place.
inline uint32_t LongRunCodeBits(const uint8_t* from, uint8_t value) {
    const __m128i pair = _mm_set1_epi16(static_cast<short>(0xFF | (value << 8)));
    return Bits(_mm_cmpeq_epi8(Load(from), pair));
}

inline void CopyChunk(uint8_t* to, const uint8_t* from) {
    Store(to, Load(from));
}

inline void FillChunk(uint8_t* to, uint8_t value) {
    Store(to, Broadcast(value));
}

// The chunk with every byte that equals its successor replaced by the pair code.
inline void CopyMarkingPairs(uint8_t* to, const uint8_t* from) {
    const __m128i bytes = Load(from);
    const __m128i firsts = _mm_cmpeq_epi8(bytes, Load(from + 1));
    Store(to, _mm_or_si128(_mm_andnot_si128(firsts, bytes),
                           _mm_and_si128(firsts, Broadcast(kPairCode))));
}

// Every byte of the chunk as (193, byte): 2 x kChunk bytes.
inline void WriteSingleCodes(uint8_t* to, const uint8_t* from) {
    const __m128i bytes = Load(from);
    const __m128i code = Broadcast(kSingleCode);
    Store(to, _mm_unpacklo_epi8(code, bytes));
    Store(to + kChunk, _mm_unpackhi_epi8(code, bytes));
}

// True when none of the 64 bytes at from is 192 or more and no 3 bytes in a row from from[0]
// to from[65] are equal.
inline bool LowSinglesAndPairs(const uint8_t* from) {
    __m128i highest = _mm_setzero_si128();
    __m128i triples = _mm_setzero_si128();
    for (uint32_t k = 0; k < 64; k += kChunk) {
        const __m128i first = Load(from + k);
        const __m128i second = Load(from + k + 1);
        highest = _mm_max_epu8(highest, first);
        triples = _mm_or_si128(triples, _mm_and_si128(_mm_cmpeq_epi8(first, second),
                                                      _mm_cmpeq_epi8(second, Load(from + k + 2))));
    }
    const __m128i top = Broadcast(0xC0);
    return Bits(_mm_or_si128(triples, _mm_cmpeq_epi8(_mm_and_si128(highest, top), top))) == 0;
}

// Every byte of the chunk as (193, byte), or (194, byte) where it equals its successor:
// 2 x kChunk bytes.
inline void WriteUnits(uint8_t* to, const uint8_t* from) {
    const __m128i bytes = Load(from);
    const __m128i code =
        _mm_sub_epi8(Broadcast(kSingleCode), _mm_cmpeq_epi8(bytes, Load(from + 1)));
    Store(to, _mm_unpacklo_epi8(code, bytes));
    Store(to + kChunk, _mm_unpackhi_epi8(code, bytes));
}

// kChunk / 2 copies of the pair (255, value).
inline void WriteLongRunCodes(uint8_t* to, uint8_t value) {
    Store(to, _mm_set1_epi16(static_cast<short>(0xFF | (value << 8))));
}

#else  // One 64-bit word at a time, its bytes in memory order from the least significant.

constexpr uint32_t kChunk = 8;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t kTop = 0x8080808080808080ull;
constexpr uint64_t kOnes = 0x0101010101010101ull;

inline uint64_t Load(const uint8_t* from) {
    uint64_t word;
    memcpy(&word, from, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

inline void Store(uint8_t* to, uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    memcpy(to, &word, sizeof word);
}

// Top bit of each byte that is not zero; exact, no borrow between bytes.
inline uint64_t NonZeroMarks(uint64_t word) {
    return (((word & kLow7) + kLow7) | word) & kTop;
}

// The top bits of the 8 bytes gathered into bits 0 to 7.
inline uint32_t Bits(uint64_t marks) {
    return static_cast<uint32_t>((((marks & kTop) >> 7) * 0x0102040810204080ull) >> 56);
}

// Both top bits set: 192 or more.
inline uint32_t HighBits(const uint8_t* from) {
    const uint64_t word = Load(from);
    return Bits(word & (word << 1));
}

inline uint32_t EqualBits(const uint8_t* from, uint8_t value) {
    return Bits(~NonZeroMarks(Load(from) ^ (kOnes * value)));
}

inline uint32_t RepeatBits(const uint8_t* from) {
    return Bits(~NonZeroMarks(Load(from) ^ Load(from + 1)));
}

// (255, value) four times.
inline uint64_t LongRunCodeWord(uint8_t value) {
    return 0x00FF00FF00FF00FFull | (0x0100010001000100ull * value);
}

inline uint32_t LongRunCodeBits(const uint8_t* from, uint8_t value) {
    return Bits(~NonZeroMarks(Load(from) ^ LongRunCodeWord(value)));
}

inline void CopyChunk(uint8_t* to, const uint8_t* from) {
    memcpy(to, from, kChunk);
}

inline void FillChunk(uint8_t* to, uint8_t value) {
    Store(to, kOnes * value);
}

inline void CopyMarkingPairs(uint8_t* to, const uint8_t* from) {
    const uint64_t bytes = Load(from);
    const uint64_t firsts = ((~NonZeroMarks(bytes ^ Load(from + 1)) & kTop) >> 7) * 0xFF;
    Store(to, (bytes & ~firsts) | (kOnes * kPairCode & firsts));
}

inline void WriteSingleCodes(uint8_t* to, const uint8_t* from) {
    for (uint32_t k = 0; k < kChunk; ++k) {
        to[2 * k] = kSingleCode;
        to[2 * k + 1] = from[k];
    }
}

inline bool LowSinglesAndPairs(const uint8_t* from) {
    uint64_t stops = 0;
    for (uint32_t k = 0; k < 64; k += kChunk) {
        const uint64_t first = Load(from + k);
        const uint64_t second = Load(from + k + 1);
        stops |= first & (first << 1);
        stops |= ~NonZeroMarks(first ^ second) & ~NonZeroMarks(second ^ Load(from + k + 2));
    }
    return (stops & kTop) == 0;
}

inline void WriteUnits(uint8_t* to, const uint8_t* from) {
    for (uint32_t k = 0; k < kChunk; ++k) {
        to[2 * k] = from[k] == from[k + 1] ? kPairCode : kSingleCode;
        to[2 * k + 1] = from[k];
    }
}

inline void WriteLongRunCodes(uint8_t* to, uint8_t value) {
    Store(to, LongRunCodeWord(value));
}

#endif

constexpr uint32_t kChunkBits = (1u << kChunk) - 1;

// Index of the first set bit of a chunk mask, kChunk when there is none.
inline uint32_t FirstSet(uint32_t mask) {
    return static_cast<uint32_t>(__builtin_ctz(mask | (1u << kChunk)));
}

inline uint32_t FirstSet64(uint64_t mask) {
    return mask == 0 ? 64u : static_cast<uint32_t>(__builtin_ctzll(mask));
}

// RepeatBits and HighBits of 64 bytes.
inline uint64_t BlockRepeatBits(const uint8_t* from) {
    uint64_t bits = 0;
    for (uint32_t k = 0; k < 64; k += kChunk) bits |= uint64_t{RepeatBits(from + k)} << k;
    return bits;
}

inline uint64_t BlockHighBits(const uint8_t* from) {
    uint64_t bits = 0;
    for (uint32_t k = 0; k < 64; k += kChunk) bits |= uint64_t{HighBits(from + k)} << k;
    return bits;
}

// Writes exactly n bytes of value (n at most 64), with overlapping chunk stores.
inline void FillExact(uint8_t* to, uint8_t value, uint32_t n) {
    if (n >= kChunk) {
        for (uint32_t k = 0; k + kChunk < n; k += kChunk) FillChunk(to + k, value);
        FillChunk(to + n - kChunk, value);
    } else {
        for (uint32_t k = 0; k < n; ++k) to[k] = value;
    }
}

// One byte of the source, as SourceReadByte gives it, on a local cursor.
inline uint8_t ReadAt(const uint8_t** cursor, const uint8_t* end) {
    if (*cursor > end) return 0;
    const uint8_t byte = **cursor;
    ++*cursor;
    return byte;
}

// Number of bytes from the start of from (at least 1, at most available) equal to from[0].
inline uint32_t RunLength(const uint8_t* from, uint32_t available) {
    const uint8_t value = from[0];
    if (available < 2 || from[1] != value) return 1;
    uint32_t n = 2;
    // Four chunks per step; the count goes up by a constant while the run lasts, so the next
    // loads need not wait for this step's compare.
    while (available - n >= 4 * kChunk) {
        const uint32_t equal = EqualBits(from + n, value) & EqualBits(from + n + kChunk, value) &
                               EqualBits(from + n + 2 * kChunk, value) &
                               EqualBits(from + n + 3 * kChunk, value);
        if (equal != kChunkBits) break;
        n += 4 * kChunk;
    }
    while (available - n >= kChunk) {
        const uint32_t equal = FirstSet(~EqualBits(from + n, value) & kChunkBits);
        n += equal;
        if (equal < kChunk) return n;
    }
    while (n < available && from[n] == value) ++n;
    return n;
}

// Codes a run of n bytes of value as the plain loop does: pieces of 63, then the rest.
// Returns the new output count.
inline uint32_t WriteRun(uint8_t* output, uint32_t written, uint8_t value, uint32_t n) {
    const uint32_t longPieces = n / kMaxRun;
    for (uint32_t k = 0; k < longPieces; k += kChunk / 2) {
        WriteLongRunCodes(output + written + 2 * k, value);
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

// Bytes a block step may read: two chunks and their successor from any of the first 63.
constexpr uint32_t kBlockReach = 63 + 2 * kChunk + 1;

}  // namespace

uint32_t SourceReadByte(PcxSource* source) {
    return ReadAt(&source->cursor, source->end);
}

uint32_t SourceReadWord(PcxSource* source) {
    const uint32_t low = SourceReadByte(source);
    const uint32_t high = SourceReadByte(source);
    return low | (high << 8);
}

void DecodeScanLine(uint8_t* line, uint32_t length, RunState* run, PcxSource* source) {
    const uint8_t* cursor = source->cursor;
    const uint8_t* const end = source->end;
    uint32_t count = run->count;
    uint8_t value = run->value;
    uint32_t i = 0;
    for (;;) {
        // The run in hand, as far as the line holds it; an unfinished run opens the next line.
        if (count != 0) {
            const uint32_t n = count < length - i ? count : length - i;
            FillExact(line + i, value, n);
            i += n;
            count -= n;
            if (count != 0) break;
        }
        // Whole codes while a chunk fits in both the line and the bytes before end: literals
        // a chunk at a time, runs as chunk fills. A run longer than the line's room is left
        // in hand for the step above.
        while (cursor < end && static_cast<size_t>(end - cursor) >= kChunk &&
               length - i >= kChunk) {
            const uint8_t code = cursor[0];
            if (code < 192) {
                const uint32_t literals = FirstSet(HighBits(cursor));
                CopyChunk(line + i, cursor);
                cursor += literals;
                i += literals;
                continue;
            }
            const uint32_t n = code - 192u;
            const uint8_t repeated = cursor[1];
            cursor += 2;
            if (n <= kChunk) {
                FillChunk(line + i, repeated);
                i += n;
                continue;
            }
            const uint32_t room = length - i;
            if (n > room) {
                count = n;
                value = repeated;
                break;
            }
            uint32_t fill = n;
            if (n == kMaxRun) {
                // A long run is coded as repeated (255, value) pairs: take them together,
                // as long as all of them fit.
                while (static_cast<size_t>(end - cursor) >= kChunk &&
                       fill + kChunk / 2 * kMaxRun <= room) {
                    const uint32_t pairs =
                        FirstSet(~LongRunCodeBits(cursor, repeated) & kChunkBits) / 2;
                    cursor += 2 * pairs;
                    fill += pairs * kMaxRun;
                    if (pairs < kChunk / 2) break;
                }
            }
            if (fill > kWideFill) {
                memset(line + i, repeated, fill);
            } else if (room >= kWideFill) {
                for (uint32_t k = 0; k < kWideFill; k += kChunk) FillChunk(line + i + k, repeated);
            } else {
                FillExact(line + i, repeated, fill);
            }
            i += fill;
        }
        if (count != 0) continue;
        if (cursor > end) {
            // Past end every code reads as the literal 0: the rest of the line is 0, and the
            // code read after it is a literal 0 too.
            if (i != length) memset(line + i, 0, length - i);
            count = 1;
            value = 0;
            break;
        }
        // One code near the edges.
        const uint8_t code = ReadAt(&cursor, end);
        if (code >= 192) {
            count = code - 192u;
            value = ReadAt(&cursor, end);
        } else {
            count = 1;
            value = code;
        }
        if (i == length) break;
    }
    source->cursor = cursor;
    run->count = static_cast<uint8_t>(count);
    run->value = value;
}

uint32_t EncodeScanLine(const uint8_t* source, uint32_t length, uint8_t* output) {
    // Every step starts at the first byte of a run of equal bytes. The output never runs ahead
    // of 2 bytes per byte read, so chunk-wide writes stay inside its 2 x length bytes.
    //
    // Within a block of 64 bytes, a run of 3 or more is coded at once, or left to RunLength
    // when it may go on past the block; every other byte is a single or one of a pair. A stretch of
    // low singles and pairs codes to as many bytes as it has, the first of each pair replaced by
    // 194 (and a pair of high bytes is (194, byte) too); a stretch of high singles codes as (193,
    // byte) each.
    uint32_t i = 0;
    uint32_t written = 0;
    while (i < length) {
        if (length - i >= kBlockReach) {
            const uint8_t* block = source + i;
            if (LowSinglesAndPairs(block)) {
                // The common block of a photograph: one stretch of low singles and pairs.
                for (uint32_t k = 0; k < 64; k += kChunk) {
                    CopyMarkingPairs(output + written + k, block + k);
                }
                const uint32_t n = block[62] == block[63] ? 64 : 63;
                written += n;
                i += n;
                continue;
            }
            const uint64_t repeats = BlockRepeatBits(block);
            const uint64_t highs = BlockHighBits(block);
            const uint64_t longRuns = repeats & (repeats >> 1);
            const uint64_t seconds = repeats << 1;
            const uint64_t highSingles = highs & ~(repeats | seconds);
            const uint64_t lowSingles = ~(highs | repeats | seconds);
            // Bytes 0 to 62 are fully classified; a step ends at a run start, at most byte 64.
            uint32_t j = 0;
            while (j < 63) {
                if ((longRuns >> j) & 1) {
                    // A run of 3 or more that ends inside the block, short of 63 bytes.
                    const uint32_t more = FirstSet64(~(repeats >> j));
                    if (more >= 64 - j || more >= kMaxRun) break;
                    output[written] = static_cast<uint8_t>(192 + 1 + more);
                    output[written + 1] = block[j];
                    written += 2;
                    j += 1 + more;
                } else if ((highs >> j) & 1) {
                    // High singles and pairs: (193 or 194, byte) each, up to a low single or
                    // a longer run, passing over the second byte of each pair.
                    const uint64_t stops = seconds | lowSingles | longRuns;
                    for (;;) {
                        const uint32_t next =
                            j + FirstSet64((stops >> j) | (uint64_t{1} << (63 - j)));
                        // Two chunks without a loop test: the distance between pairs in a
                        // high stretch is too random to predict.
                        WriteUnits(output + written, block + j);
                        WriteUnits(output + written + 2 * kChunk, block + j + kChunk);
                        for (uint32_t k = 2 * kChunk; k < next - j; k += kChunk) {
                            WriteUnits(output + written + 2 * k, block + j + k);
                        }
                        written += 2 * (next - j);
                        j = next;
                        if (((seconds >> j) & 1) == 0) break;
                        ++j;
                        if (j >= 63) break;
                    }
                } else {
                    // Low singles and pairs (and high pairs): as many bytes, the first of each
                    // pair replaced by the pair code.
                    const uint64_t stops = highSingles | longRuns;
                    uint32_t next = j + FirstSet64((stops >> j) | (uint64_t{1} << (63 - j)));
                    if (next == 63 && ((repeats >> 62) & 1)) next = 64;
                    CopyMarkingPairs(output + written, block + j);
                    for (uint32_t k = kChunk; k < next - j; k += kChunk) {
                        CopyMarkingPairs(output + written + k, block + j + k);
                    }
                    written += next - j;
                    j = next;
                }
            }
            i += j;
            if (j >= 63) continue;
        } else if (length - i > kChunk) {
            // Near the end: stretches of singles a chunk at a time.
            const uint32_t repeats = RepeatBits(source + i);
            const uint32_t highs = HighBits(source + i);
            const uint32_t literals = FirstSet(repeats | highs);
            if (literals != 0) {
                CopyChunk(output + written, source + i);
                i += literals;
                written += literals;
                continue;
            }
            const uint32_t highSingles = FirstSet(repeats | (~highs & kChunkBits));
            if (highSingles != 0) {
                WriteSingleCodes(output + written, source + i);
                i += highSingles;
                written += 2 * highSingles;
                continue;
            }
        }
        const uint32_t n = RunLength(source + i, length - i);
        written = WriteRun(output, written, source[i], n);
        i += n;
    }
    return written;
}
