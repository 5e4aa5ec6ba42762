// The byte source and both directions of the run-length code.
//
// Both coders classify bytes a chunk at a time (16 bytes with SSE2, else one 64-bit word) into
// bit masks, one bit per byte, and then move whole stretches: literals are copied and runs
// filled a chunk at a time, the decoder takes stretches of literals and pairs and of short runs
// in one go, and the encoder codes a block of 64 bytes by stretches of singles and pairs. On
// processors with AVX2 the decoder takes 64 code bytes of literals and short runs at a step,
// closing up the bytes with shuffles, and the encoder widens the high singles of a block with
// shuffles.
// Chunk-wide reads stay inside the bytes given (before end when decoding, inside length
// when encoding); whatever lies near either edge goes through the plain steps, one code or one
// run at a time, so the bytes written, the run state and the cursor are exactly those of the
// byte-by-byte loops. Chunk-wide writes may pass the bytes they mean to write, but only inside
// the line (decoding) or the 2 x length output (encoding), where a later step overwrites them
// or the result leaves them out.
#include "pcx/pcx_rle.h"
#include "pcx/pcx_rle_forms.h"

#include "module/word_access.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// With GCC and Clang on x86 the decoder also has a byte-shuffle form, built for AVX2 and
// chosen when the processor has it.
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
#define RLE_SHUFFLES 1
#define RLE_SHUFFLE_TARGET __attribute__((target("avx2,popcnt")))
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kMaxRun = 63;
constexpr uint8_t kPairCode = 192 + 2;
constexpr uint8_t kSingleCode = 192 + 1;
// Bytes written by one wide run fill: every run of a count byte fits.
constexpr uint32_t kWideFill = 64;

// Index of the first set bit, 64 when there is none.
inline uint32_t FirstSet64(uint64_t mask) {
    return mask == 0 ? 64u : static_cast<uint32_t>(__builtin_ctzll(mask));
}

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

// Every byte of the chunk as (193, byte), or (194, byte) where it equals its successor:
// 2 x kChunk bytes.
inline void WriteUnits(uint8_t* to, const uint8_t* from) {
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
inline uint32_t DecodeLiteralsAndPairs(uint8_t* to, const uint8_t* from) {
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
    const uint32_t decoded = FirstSet64(stops);
    return decoded == 64 && (counts >> 63) != 0 ? 63 : decoded;
}

// Whether the kChunk code bytes at from are kChunk / 2 count bytes of 1 or 2, each with its
// value.
inline bool ShortRunPairs(const uint8_t* from) {
    const __m128i codes = Load(from);
    const uint32_t shortRuns = Bits(_mm_or_si128(_mm_cmpeq_epi8(codes, Broadcast(kSingleCode)),
                                                 _mm_cmpeq_epi8(codes, Broadcast(kPairCode))));
    return (shortRuns & 0x5555u) == 0x5555u;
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
    return Load64(from);
}

inline void Store(uint8_t* to, uint64_t word) {
    Store64(to, word);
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

inline void WriteUnits(uint8_t* to, const uint8_t* from) {
    for (uint32_t k = 0; k < kChunk; ++k) {
        to[2 * k] = from[k] == from[k + 1] ? kPairCode : kSingleCode;
        to[2 * k + 1] = from[k];
    }
}

inline uint32_t DecodeLiteralsAndPairs(uint8_t* to, const uint8_t* from) {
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
    const uint32_t decoded = FirstSet64(stops);
    return decoded == 64 && (counts >> 63) != 0 ? 63 : decoded;
}

inline bool ShortRunPairs(const uint8_t* from) {
    const uint64_t codes = Load(from);
    const uint64_t shortRuns =
        ~NonZeroMarks(codes ^ (kOnes * kSingleCode)) | ~NonZeroMarks(codes ^ (kOnes * kPairCode));
    return (shortRuns & 0x0080008000800080ull) == 0x0080008000800080ull;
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

// Bytes from cursor up to end; 0 once cursor has passed end.
inline size_t Available(const uint8_t* cursor, const uint8_t* end) {
    return cursor < end ? static_cast<size_t>(end - cursor) : 0;
}

#if defined(RLE_SHUFFLES)

// For every set of bytes to drop from 8 (bit k for byte k), the indices of the bytes kept, in
// order, as a byte shuffle takes them: of the low 8 bytes of a 16-byte lane, or of the high 8.
struct DropTable {
    uint64_t lowKept[256];
    uint64_t highKept[256];
};

constexpr DropTable MakeDropTable() {
    DropTable table{};
    for (uint32_t drops = 0; drops < 256; ++drops) {
        uint64_t low = 0;
        uint64_t high = 0;
        uint32_t n = 0;
        for (uint32_t k = 0; k < 8; ++k) {
            if (((drops >> k) & 1) != 0) continue;
            low |= uint64_t{k} << (8 * n);
            high |= uint64_t{k + 8} << (8 * n);
            ++n;
        }
        // The bytes past the kept ones are left 0 (bit 7 of an index clears its byte).
        for (; n < 8; ++n) {
            low |= uint64_t{0x80} << (8 * n);
            high |= uint64_t{0x80} << (8 * n);
        }
        table.lowKept[drops] = low;
        table.highKept[drops] = high;
    }
    return table;
}

constexpr DropTable kDropTable = MakeDropTable();

constexpr uint64_t kEvenBits = 0x5555555555555555ull;
constexpr uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;

RLE_SHUFFLE_TARGET inline uint64_t EqualMarks64(__m256i low, __m256i high, __m256i value) {
    const auto lowBits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, value)));
    const auto highBits =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, value)));
    return lowBits | uint64_t{highBits} << 32;
}

RLE_SHUFFLE_TARGET inline void Store8(uint8_t* to, __m128i bytes) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), bytes);
}

RLE_SHUFFLE_TARGET inline void StoreUpper8(uint8_t* to, __m128i bytes) {
    _mm_storeh_pi(reinterpret_cast<__m64*>(to), _mm_castsi128_ps(bytes));
}

// The bytes of 64 code bytes at out, of which those set in drops are left out; writes 64 bytes
// at out, the bytes past the kept ones being arbitrary. Each code byte is taken from codes,
// or from the byte after it where copies is set.
RLE_SHUFFLE_TARGET inline void WriteKeptBytes(uint8_t* out, const uint8_t* from, __m256i low,
                                              __m256i high, uint64_t drops, uint64_t copies) {
    // A 32-bit mask as 32 bytes of 0 or 0xFF: each byte of the mask spread over 8 bytes, then
    // each byte tested for its own bit.
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bit = _mm256_set1_epi64x(static_cast<int64_t>(0x8040201008040201ull));
    // Where each group of 8 code bytes writes, counted apart so that no store waits for the
    // one before.
    const uint64_t kept = ~drops;
    for (uint32_t k = 0; k < 64; k += 32) {
        const __m256i codes = k == 0 ? low : high;
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + k + 1));
        const __m256i copyBits = _mm256_shuffle_epi8(
            _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(copies >> k))), spread);
        const __m256i copy = _mm256_cmpeq_epi8(_mm256_and_si256(copyBits, bit), bit);
        const __m256i values = _mm256_blendv_epi8(codes, next, copy);
        const auto groups = static_cast<uint32_t>(drops >> k);
        const __m256i order =
            _mm256_setr_epi64x(static_cast<int64_t>(kDropTable.lowKept[groups & 0xFF]),
                               static_cast<int64_t>(kDropTable.highKept[(groups >> 8) & 0xFF]),
                               static_cast<int64_t>(kDropTable.lowKept[(groups >> 16) & 0xFF]),
                               static_cast<int64_t>(kDropTable.highKept[groups >> 24]));
        const __m256i packed = _mm256_shuffle_epi8(values, order);
        const __m128i first = _mm256_castsi256_si128(packed);
        const __m128i second = _mm256_extracti128_si256(packed, 1);
        Store8(out + __builtin_popcountll(kept & ((uint64_t{1} << k) - 1)), first);
        StoreUpper8(out + __builtin_popcountll(kept & ((uint64_t{1} << (k + 8)) - 1)), first);
        Store8(out + __builtin_popcountll(kept & ((uint64_t{1} << (k + 16)) - 1)), second);
        StoreUpper8(out + __builtin_popcountll(kept & ((uint64_t{1} << (k + 24)) - 1)), second);
    }
}

// Counts of short runs that DecodeShortCodesShuffled fills itself, with one 32-byte store.
constexpr uint32_t kShortFill = 32;

// Decodes from *cursor, 64 code bytes at a step, while more than 64 bytes are left before end
// and 64 bytes of room at to: literals and pairs of count 1 or 2 by byte shuffles, other counts
// up to kShortFill as fills; stops before a longer run. Returns the bytes written and moves
// *cursor past the codes decoded (never into a pair). Up to 64 bytes of room past those
// written may be scribbled.
//
// The count bytes of a block are the bytes of 192 or more that start a code. Every byte after
// one below 192 (a literal, or the value of a pair) starts a code, so in each unbroken stretch
// of high bytes the counts are its 1st, 3rd, 5th... byte; a stretch at the start of a block
// whose previous block ended with a count has them at its 2nd, 4th... byte. A pair of count 2
// decodes to its value twice (the count byte takes the value), one of count 1 to its value once
// (the count byte is left out). Blocks follow each other at 64 bytes whatever their codes, so
// loading the next block waits for nothing but the one carried bit.
RLE_SHUFFLE_TARGET uint32_t DecodeShortCodesShuffled(uint8_t* to, uint32_t room,
                                                     const uint8_t** cursor, const uint8_t* end) {
    const uint8_t* from = *cursor;
    uint32_t written = 0;
    uint64_t carried = 0;  // 1 when the byte at from is the value of a pair begun before it
    const __m256i top = _mm256_set1_epi8(static_cast<char>(0xC0));
    const __m256i single = _mm256_set1_epi8(static_cast<char>(kSingleCode));
    const __m256i pair = _mm256_set1_epi8(static_cast<char>(kPairCode));
    while (Available(from, end) > 64 && room - written >= 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
        const uint64_t highs =
            EqualMarks64(_mm256_and_si256(low, top), _mm256_and_si256(high, top), top);
        const uint64_t singles = EqualMarks64(low, high, single);
        const uint64_t pairs = EqualMarks64(low, high, pair);
        // Stretches of high bytes whose counts fall on odd places, found by letting a carry
        // from their first bit run through them.
        const uint64_t firsts = highs & ~(highs << 1);
        const uint64_t oddFirsts = (firsts & kOddBits) | (highs & carried);
        const uint64_t oddStretches = highs & ~(highs + oddFirsts);
        const uint64_t counts = highs & (oddStretches ^ kEvenBits);
        const uint64_t others = counts & ~(singles | pairs);
        if (others == 0) {
            WriteKeptBytes(to + written, from, low, high, counts & singles, counts & pairs);
            written += 64 - static_cast<uint32_t>(__builtin_popcountll(counts & singles));
            carried = counts >> 63;
            from += 64;
            continue;
        }
        // The codes before the first other count, then that count's run.
        const uint32_t n = FirstSet64(others);
        const uint64_t drops = counts & singles & ((uint64_t{1} << n) - 1);
        WriteKeptBytes(to + written, from, low, high, drops, counts & pairs);
        written += n - static_cast<uint32_t>(__builtin_popcountll(drops));
        carried = 0;
        from += n;
        const uint32_t fill = from[0] - 192u;
        if (fill > kShortFill || room - written < kShortFill) break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + written),
                            _mm256_set1_epi8(static_cast<char>(from[1])));
        written += fill;
        from += 2;
    }
    if (carried != 0) {
        // The last block ended with a count: leave its pair to the caller.
        --from;
        if (from[0] == kPairCode) --written;
    }
    *cursor = from;
    return written;
}

// For every set of bytes to widen from 8 (bit k for byte k), the shuffle that puts the code
// 193 (at index 8 of the source) before each of them: 8 to 16 indices, the rest clearing.
struct WidenTable {
    alignas(16) uint8_t order[256][16];
};

constexpr WidenTable MakeWidenTable() {
    WidenTable table{};
    for (uint32_t widened = 0; widened < 256; ++widened) {
        uint32_t n = 0;
        for (uint32_t k = 0; k < 8; ++k) {
            if (((widened >> k) & 1) != 0) table.order[widened][n++] = 8;
            table.order[widened][n++] = static_cast<uint8_t>(k);
        }
        while (n < 16) table.order[widened][n++] = 0x80;
    }
    return table;
}

constexpr WidenTable kWidenTable = MakeWidenTable();

// Codes the bytes of the block (see EncodeBlock) up to the first run of 3 or more, or to
// blockEnd, and returns how many were coded. Before that run every byte is a single or one
// of a pair: the first of a pair becomes 194 and the second stays, a low single stays, and a
// high single widens to (193, byte), 8 bytes at a time with a byte shuffle. Writes at most
// 128 bytes from *written.
RLE_SHUFFLE_TARGET uint32_t EncodeStretchesShuffled(const uint8_t* block, uint64_t repeats,
                                                    uint64_t highs, uint64_t longRuns,
                                                    uint32_t blockEnd, uint8_t* output,
                                                    uint32_t* written) {
    const uint32_t coded = longRuns != 0 ? FirstSet64(longRuns) : blockEnd;
    const uint64_t widened = highs & ~(repeats | repeats << 1);
    const __m128i single = _mm_set1_epi8(static_cast<char>(kSingleCode));
    const __m128i pair = _mm_set1_epi8(static_cast<char>(kPairCode));
    uint8_t* const out = output + *written;
    for (uint32_t k = 0; k < 64; k += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k));
        const __m128i firsts =
            _mm_cmpeq_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k + 1)));
        const __m128i marked = _mm_blendv_epi8(bytes, pair, firsts);
        const auto low = static_cast<uint32_t>(widened >> k) & 0xFF;
        const auto high = static_cast<uint32_t>(widened >> (k + 8)) & 0xFF;
        const uint64_t before = widened & ((uint64_t{1} << k) - 1);
        const uint64_t beforeHigh = widened & ((uint64_t{1} << (k + 8)) - 1);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + k + __builtin_popcountll(before)),
            _mm_shuffle_epi8(
                _mm_unpacklo_epi64(marked, single),
                _mm_load_si128(reinterpret_cast<const __m128i*>(kWidenTable.order[low]))));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + k + 8 + __builtin_popcountll(beforeHigh)),
            _mm_shuffle_epi8(
                _mm_unpackhi_epi64(marked, single),
                _mm_load_si128(reinterpret_cast<const __m128i*>(kWidenTable.order[high]))));
    }
    const uint64_t taken = coded == 64 ? ~uint64_t{0} : (uint64_t{1} << coded) - 1;
    *written += coded + static_cast<uint32_t>(__builtin_popcountll(widened & taken));
    return coded;
}

#endif

// Writes the run of n bytes of value (n at most 63, and at most room) at to. After a run of
// 63, as a long run is coded (repeated (255, value) pairs and a last count of the same value),
// the codes of the same run that follow at *cursor are taken too, as far as room holds them.
// Returns the bytes written; room bytes at to may be scribbled.
inline uint32_t FillRun(uint8_t* to, uint32_t room, uint8_t value, uint32_t n,
                        const uint8_t** cursor, const uint8_t* end) {
    uint32_t fill = n;
    if (n == kMaxRun) {
        const uint8_t* at = *cursor;
        while (Available(at, end) >= 2 * kChunk) {
            const uint64_t codes = uint64_t{LongRunCodeBits(at, value)} |
                                   uint64_t{LongRunCodeBits(at + kChunk, value)} << kChunk;
            const uint32_t matched = FirstSet64(~codes) / 2;
            const uint32_t fitting = (room - fill) / kMaxRun;
            const uint32_t pairs = matched < fitting ? matched : fitting;
            at += 2 * pairs;
            fill += pairs * kMaxRun;
            if (pairs < kChunk) break;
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
        for (uint32_t k = 0; k < kWideFill; k += kChunk) FillChunk(to + k, value);
    } else {
        FillExact(to, value, fill);
    }
    return fill;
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

// Bytes a block step reads: two chunks and their successor from byte 62 at most.
constexpr uint32_t kBlockReach = 62 + 2 * kChunk + 1;

// EncodeBlock for a block without high bytes but with runs of 3 or more: the stretches
// between the runs are copies of the block with its pairs marked, made once and copied 64 bytes
// at a time.
inline uint32_t EncodeLowBlock(const uint8_t* block, uint64_t repeats, uint64_t longRuns,
                               uint32_t blockEnd, uint8_t* output, uint32_t* written) {
    alignas(16) uint8_t marked[128];
    for (uint32_t k = 0; k < 64; k += kChunk) CopyMarkingPairs(marked + k, block + k);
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
                WriteUnits(output + *written, block + j);
                WriteUnits(output + *written + 2 * kChunk, block + j + kChunk);
                for (uint32_t k = 2 * kChunk; k < next - j; k += kChunk) {
                    WriteUnits(output + *written + 2 * k, block + j + k);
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
            CopyMarkingPairs(output + *written, block + j);
            for (uint32_t k = kChunk; k < next - j; k += kChunk) {
                CopyMarkingPairs(output + *written + k, block + j + k);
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
template <bool kShuffles>
inline uint32_t EncodeBlock(const uint8_t* block, uint8_t* output, uint32_t* written) {
    const uint64_t repeats = BlockRepeatBits(block);
    const uint64_t highs = BlockHighBits(block);
    // Runs of 3 or more start where a byte equals the next two.
    const uint64_t longRuns = repeats & (repeats >> 1);
    // Where bytes 62 and 63 are a pair, the stretch takes byte 63 too.
    const uint32_t blockEnd = ((repeats >> 62) & 1) != 0 ? 64 : 63;
    if ((highs | longRuns) == 0) {
        // The common block of a photograph: one stretch of low singles and pairs.
        for (uint32_t k = 0; k < 64; k += kChunk) {
            CopyMarkingPairs(output + *written + k, block + k);
        }
        *written += blockEnd;
        return blockEnd;
    }
#if defined(RLE_SHUFFLES)
    if (kShuffles) {
        return EncodeStretchesShuffled(block, repeats, highs, longRuns, blockEnd, output, written);
    }
#endif
    if (highs == 0) return EncodeLowBlock(block, repeats, longRuns, blockEnd, output, written);
    return EncodeMixedBlock(block, repeats, highs, longRuns, output, written);
}

}  // namespace

uint32_t SourceReadByte(PcxSource* source) {
    return ReadAt(&source->cursor, source->end);
}

uint32_t SourceReadWord(PcxSource* source) {
    const uint32_t low = SourceReadByte(source);
    const uint32_t high = SourceReadByte(source);
    return low | (high << 8);
}

namespace {

// The decoder, with or without the shuffle form of the literal stretches.
template <bool kShuffles>
inline void DecodeLine(uint8_t* line, uint32_t length, RunState* run, PcxSource* source) {
    const uint8_t* cursor = source->cursor;
    const uint8_t* const end = source->end;
    uint32_t count = run->count;
    uint8_t value = run->value;
    uint32_t i = 0;
    for (;;) {
        // The run in hand, as far as the line holds it; an unfinished run opens the next line.
        if (count != 0) {
            if (count > length - i) {
                FillExact(line + i, value, length - i);
                count -= length - i;
                i = length;
                break;
            }
            i += FillRun(line + i, length - i, value, count, &cursor, end);
            count = 0;
        }
        // Whole codes while a chunk fits in both the line and the bytes before end: literals
        // and pairs 64 code bytes at a time, or literals a chunk at a time; short runs 8 at a
        // time or as chunk fills; long runs as one fill. A run longer than the line's room is
        // left in hand for the step above.
        while (Available(cursor, end) >= kChunk && length - i >= kChunk) {
            const uint8_t code = cursor[0];
#if defined(RLE_SHUFFLES)
            if (kShuffles && (code < 192 || code - uint32_t{kSingleCode} < 2) &&
                Available(cursor, end) > 64 && length - i >= 64) {
                i += DecodeShortCodesShuffled(line + i, length - i, &cursor, end);
                continue;
            }
#endif
            if (code < 192) {
                if (Available(cursor, end) > 64 && length - i >= 64) {
                    // The common stretch of a photograph: literals and pairs.
                    const uint32_t decoded = DecodeLiteralsAndPairs(line + i, cursor);
                    cursor += decoded;
                    i += decoded;
                    continue;
                }
                const uint32_t literals = FirstSet(HighBits(cursor));
                CopyChunk(line + i, cursor);
                cursor += literals;
                i += literals;
                continue;
            }
            if (ShortRunPairs(cursor)) {
                // Runs of 1 or 2, as in the bright stretches of a photograph.
                for (uint32_t k = 0; k < kChunk; k += 2) {
                    const uint16_t twice = static_cast<uint16_t>(cursor[k + 1] * 0x101u);
                    memcpy(line + i, &twice, 2);
                    i += cursor[k] - 192u;
                }
                cursor += kChunk;
                continue;
            }
            const uint32_t n = code - 192u;
            const uint8_t repeated = cursor[1];
            cursor += 2;
            if (n <= kChunk) {
                FillChunk(line + i, repeated);
                i += n;
            } else if (n <= length - i) {
                i += FillRun(line + i, length - i, repeated, n, &cursor, end);
            } else {
                count = n;
                value = repeated;
                break;
            }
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

bool ProcessorShuffles() {
#if defined(RLE_SHUFFLES)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

}  // namespace

int32_t CoderWidestForm() {
    return ProcessorShuffles() ? RLE_FORM_SHUFFLES : RLE_FORM_CHUNKS;
}

void DecodeScanLineInForm(int32_t form, uint8_t* line, uint32_t length, RunState* run,
                          PcxSource* source) {
    if (form == RLE_FORM_SHUFFLES && ProcessorShuffles()) {
        DecodeLine<true>(line, length, run, source);
    } else {
        DecodeLine<false>(line, length, run, source);
    }
}

void DecodeScanLine(uint8_t* line, uint32_t length, RunState* run, PcxSource* source) {
    DecodeScanLineInForm(RLE_FORM_SHUFFLES, line, length, run, source);
}

namespace {

template <bool kShuffles>
uint32_t EncodeLine(const uint8_t* source, uint32_t length, uint8_t* output) {
    // Every step starts at the first byte of a run of equal bytes. The output never runs ahead
    // of 2 bytes per byte read, so chunk-wide writes stay inside its 2 x length bytes.
    uint32_t i = 0;
    uint32_t written = 0;
    while (i < length) {
        if (length - i >= kBlockReach) {
            const uint32_t coded = EncodeBlock<kShuffles>(source + i, output, &written);
            i += coded;
            if (coded >= 63) continue;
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

}  // namespace

uint32_t EncodeScanLineInForm(int32_t form, const uint8_t* source, uint32_t length,
                              uint8_t* output) {
    if (form == RLE_FORM_SHUFFLES && ProcessorShuffles()) {
        return EncodeLine<true>(source, length, output);
    }
    return EncodeLine<false>(source, length, output);
}

uint32_t EncodeScanLine(const uint8_t* source, uint32_t length, uint8_t* output) {
    return EncodeScanLineInForm(RLE_FORM_SHUFFLES, source, length, output);
}
