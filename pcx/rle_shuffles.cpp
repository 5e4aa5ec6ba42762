// The shuffle form of the run-length coder: the two steps that AVX2 byte shuffles take faster
// than the chunk form (rle_decode.cpp, rle_encode.cpp), which calls them on processors that have
// AVX2, POPCNT and BMI1; and the AVX-512 form's steps, the same with byte compress, expand and
// permutes. Each function carries its own target attribute and the file is built for the
// baseline processor, so no inline function shared with the other forms gets AVX2 code here.
#include "common/word_access.h"
#include "pcx/rle_steps.h"

#if defined(RLE_SHUFFLES)

#include <immintrin.h>

#include <type_traits>

namespace {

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

// The bits at even and at odd places of a mask of 64 or 32 bits.
template <typename Mask>
constexpr Mask kEvenBits = static_cast<Mask>(0x5555555555555555ull);
template <typename Mask>
constexpr Mask kOddBits = static_cast<Mask>(0xAAAAAAAAAAAAAAAAull);

// The count bytes among the high bytes (bit k for byte k) of a block of codes, carried being 1
// when byte 0 is the value of a pair whose count ended the block before. In an unbroken
// stretch of high bytes the counts are its 1st, 3rd, 5th... byte (its 2nd, 4th... when the
// stretch begins with a carried value), so the counts are the bytes at even places of the
// stretches that begin at an even place, and at odd places of the others. Adding the first bit
// of each stretch that begins at an odd place to highs lets a carry run through that stretch
// and clear it: the cleared bits mark the stretches that begin at odd places. For example,
// bytes 0 to 7 (bit 0 first):
//   highs                      0 1 1 1 0 0 1 1    stretches at 1 (odd) and 6 (even)
//   oddFirsts                  0 1 0 0 0 0 0 0
//   highs + oddFirsts          0 0 0 0 1 0 1 1    the carry has run through bytes 1 to 3
//   oddStretches               0 1 1 1 0 0 0 0    highs where the sum cleared them
//   oddStretches ^ kEvenBits   1 1 0 1 1 0 1 0
//   counts (and highs)         0 1 0 1 0 0 1 0    bytes 1, 3 and 6
// Masks of 64 bits (blocks of 64 bytes) or of 32 (blocks of 32); carried takes the type of highs.
template <typename Mask>
inline Mask CountBytes(Mask highs, std::common_type_t<Mask> carried) {
    const Mask firsts = highs & ~(highs << 1);
    const Mask oddFirsts = (firsts & kOddBits<Mask>) | (highs & carried);
    const Mask oddStretches = highs & ~(highs + oddFirsts);
    return highs & (oddStretches ^ kEvenBits<Mask>);
}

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

// The end of the decoding steps: when the last block ended with a count (carried), its pair is
// left to the caller, less the value a count of 2 has already written. Returns the bytes
// written and puts the cursor after the codes taken.
inline uint32_t EndSteps(const uint8_t* from, uint32_t written, uint64_t carried,
                         const uint8_t** cursor) {
    if (carried != 0) {
        --from;
        if (from[0] == kPairCode) --written;
    }
    *cursor = from;
    return written;
}

}  // namespace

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
        const uint64_t counts = CountBytes(highs, carried);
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
    return EndSteps(from, written, carried, cursor);
}

namespace {

// The place of set bit number n (from 0) of mask, which has more than n set bits: the bit
// deposited there, in the half of the mask that holds it (32-bit deposits, which 32-bit code
// has too). Every processor with the compress form deposits bits in a few cycles.
RLE_COMPRESS_TARGET inline uint32_t NthSetBit(uint64_t mask, uint32_t n) {
    const auto low = static_cast<uint32_t>(mask);
    const auto lowBits = static_cast<uint32_t>(__builtin_popcount(low));
    const bool inHigh = n >= lowBits;
    const uint32_t half = inHigh ? static_cast<uint32_t>(mask >> 32) : low;
    const uint32_t place = __builtin_ctz(_pdep_u32(1u << (inHigh ? n - lowBits : n), half));
    return (inHigh ? 32 : 0) + place;
}

// A block of 64 code bytes as the compress step takes it: its bytes with the value of every
// pair of count 2 in its count byte's place, its count bytes, those of count 1, and those of
// other counts.
struct ClassifiedBlock {
    __m512i values;
    uint64_t counts;
    uint64_t singles;
    uint64_t others;
};

RLE_COMPRESS_TARGET inline ClassifiedBlock ClassifyBlock(const uint8_t* from, uint64_t carried) {
    const __m512i codes = _mm512_loadu_si512(from);
    const __m512i next = _mm512_loadu_si512(from + 1);
    ClassifiedBlock block;
    block.counts = CountBytes(
        _mm512_cmpge_epu8_mask(codes, _mm512_set1_epi8(static_cast<char>(0xC0))), carried);
    block.singles = block.counts &
                    _mm512_cmpeq_epi8_mask(codes, _mm512_set1_epi8(static_cast<char>(kSingleCode)));
    const uint64_t pairs =
        block.counts &
        _mm512_cmpeq_epi8_mask(codes, _mm512_set1_epi8(static_cast<char>(kPairCode)));
    block.others = block.counts & ~(block.singles | pairs);
    block.values = _mm512_mask_blend_epi8(pairs, codes, next);
    return block;
}

}  // namespace

// The step of DecodeShortCodesShuffled with byte compress, a block of 64 code bytes loaded once
// and every block at the next 64 bytes: the value of every pair of count 2 takes its count
// byte's place (a blend with the bytes one place on), the count bytes of count 1 are left out,
// and a byte compress closes up each stretch between the pairs of other counts, whose runs up
// to 32 bytes are filled between the stretches. A block waits on the one before only for the
// one carried bit, and the masks stay in general registers. Where the room is less than a
// stretch gives, only the codes that fit whole are taken, found from the kept bytes, and a
// masked store writes exactly them.
RLE_COMPRESS_TARGET uint32_t DecodeShortCodesCompressed(uint8_t* to, uint32_t room,
                                                        const uint8_t** cursor,
                                                        const uint8_t* end) {
    const uint8_t* from = *cursor;
    uint32_t written = 0;
    uint64_t carried = 0;  // 1 when the byte at from is the value of a pair begun before it
    const __m512i top = _mm512_set1_epi8(static_cast<char>(0xC0));
    const __m512i single = _mm512_set1_epi8(static_cast<char>(kSingleCode));
    const __m512i pair = _mm512_set1_epi8(static_cast<char>(kPairCode));
    // Whole blocks while a block's bytes fit in the room: a block without other counts is one
    // compress and one full store; one with them is taken up to its first run, which is filled,
    // and the next block starts after that run's value.
    if (Available(from, end) > 64 && room >= 64) {
        const uint8_t* const lastBlock = end - 65;  // the last place a block can start
        const uint32_t lastFull = room - 64;        // the most written before a full store
        // Each block is classified while the one before it is written, so that a block's
        // branches wait on nothing of its own: a mispredicted one costs the pipeline, not the
        // classification too.
        ClassifiedBlock block = ClassifyBlock(from, 0);
        while (from + 64 <= lastBlock) {
            if (written > lastFull) {
                // The line's last block, when it has no run and not all of it fits: the codes
                // whose bytes fit, found from the block in hand (a pair is not split).
                const uint64_t keep = ~block.singles;
                const uint32_t left = room - written;
                if (block.others != 0 || left == 0 ||
                    static_cast<uint32_t>(__builtin_popcountll(keep)) <= left) {
                    break;
                }
                uint32_t taken = NthSetBit(keep, left);
                if (taken != 0 && ((block.counts >> (taken - 1)) & 1) != 0) --taken;
                const auto fits = static_cast<uint32_t>(
                    __builtin_popcountll(keep & ((uint64_t{1} << taken) - 1)));
                _mm512_mask_storeu_epi8(to + written, (uint64_t{1} << fits) - 1,
                                        _mm512_maskz_compress_epi8(keep, block.values));
                return EndSteps(from + taken, written + fits, taken != 0 ? 0 : carried, cursor);
            }
            const uint8_t* const after = from + 64;
            const ClassifiedBlock following = ClassifyBlock(after, block.counts >> 63);
            const uint64_t others = block.others;
            if (others == 0) {
                const uint64_t keep = ~block.singles;
                _mm512_storeu_si512(to + written, _mm512_maskz_compress_epi8(keep, block.values));
                written += static_cast<uint32_t>(__builtin_popcountll(keep));
                carried = block.counts >> 63;
                from = after;
                block = following;
                continue;
            }
            // One run of 3 to 32 with its value in the block: the block's bytes less the run's
            // count byte closed up and stored, the run's bytes over them from its place, and
            // the bytes after the run stored again where the run ends.
            const uint64_t lone = others & (uint64_t{0} - others);
            if (others == lone && (lone >> 62) == 0 && written + 64 + kShortFill <= lastFull) {
                const auto place = static_cast<uint32_t>(__builtin_ctzll(lone));
                const uint32_t count = from[place] - 192u;
                if (count - 3u <= kShortFill - 3u) {
                    const uint64_t keep = ~(block.singles | lone);
                    const auto before =
                        static_cast<uint32_t>(__builtin_popcountll(keep & (lone - 1)));
                    const __m512i bytes = _mm512_maskz_compress_epi8(keep, block.values);
                    _mm512_storeu_si512(to + written, bytes);
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + written + before),
                                        _mm256_set1_epi8(static_cast<char>(from[place + 1])));
                    _mm512_mask_storeu_epi8(to + written + count - 1, ~uint64_t{0} << (before + 1),
                                            bytes);
                    written += static_cast<uint32_t>(__builtin_popcountll(keep)) + count - 1;
                    carried = block.counts >> 63;
                    from = after;
                    block = following;
                    continue;
                }
            }
            // Otherwise the codes up to the first other count, then its run, and the next block
            // starts after the run's value.
            const auto stretchEnd = static_cast<uint32_t>(__builtin_ctzll(others));
            const uint64_t keep = ~block.singles & ((uint64_t{1} << stretchEnd) - 1);
            _mm512_storeu_si512(to + written, _mm512_maskz_compress_epi8(keep, block.values));
            written += static_cast<uint32_t>(__builtin_popcountll(keep));
            carried = 0;
            from += stretchEnd;
            if (stretchEnd != 63) {
                const uint32_t fill = from[0] - 192u;
                if (fill > kShortFill || room - written < 64 + kShortFill) break;
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + written),
                                    _mm256_set1_epi8(static_cast<char>(from[1])));
                written += fill;
                from += 2;
            }
            if (from > lastBlock) break;
            block = ClassifyBlock(from, 0);
        }
    }
    // The rest, as far as the room holds whole codes.
    bool more = true;
    while (more && Available(from, end) > 64 && written < room) {
        const __m512i codes = _mm512_loadu_si512(from);
        const __m512i next = _mm512_loadu_si512(from + 1);
        const uint64_t counts = CountBytes(_mm512_cmpge_epu8_mask(codes, top), carried);
        const uint64_t singles = counts & _mm512_cmpeq_epi8_mask(codes, single);
        const uint64_t pairs = counts & _mm512_cmpeq_epi8_mask(codes, pair);
        uint64_t others = counts & ~(singles | pairs);
        const __m512i values = _mm512_mask_blend_epi8(pairs, codes, next);
        // Every byte that gives one: not a count byte of count 1, nor one of another count or
        // its value.
        const uint64_t kept = ~(singles | others | (others << 1));
        uint32_t at = 0;  // the first code byte of the block not yet taken
        for (;;) {
            const uint32_t stretchEnd = FirstSet64(others);
            const uint64_t below =
                stretchEnd == 64 ? ~uint64_t{0} : (uint64_t{1} << stretchEnd) - 1;
            const uint64_t keep = kept & below & (~uint64_t{0} << at);
            const __m512i bytes = _mm512_maskz_compress_epi8(keep, values);
            const auto produced = static_cast<uint32_t>(__builtin_popcountll(keep));
            if (produced > room - written) {
                // The codes whose bytes fit: up to the first kept byte that does not, less a
                // pair it would split.
                uint32_t taken = NthSetBit(keep, room - written);
                if (taken > at && ((counts >> (taken - 1)) & 1) != 0) --taken;
                const auto fits = static_cast<uint32_t>(
                    __builtin_popcountll(keep & ((uint64_t{1} << taken) - 1)));
                _mm512_mask_storeu_epi8(to + written, (uint64_t{1} << fits) - 1, bytes);
                written += fits;
                if (taken != 0) carried = 0;
                at = taken;
                more = false;
                break;
            }
            if (room - written >= 64) {
                _mm512_storeu_si512(to + written, bytes);
            } else {
                _mm512_mask_storeu_epi8(to + written, (uint64_t{1} << produced) - 1, bytes);
            }
            written += produced;
            if (stretchEnd == 64) {
                at = 64;
                carried = counts >> 63;
                break;
            }
            // The run of the other count at stretchEnd: its value is in the block unless the
            // count byte is the block's last, which then opens the next block.
            carried = 0;
            at = stretchEnd;
            if (stretchEnd == 63) break;
            const uint32_t fill = from[stretchEnd] - 192u;
            if (fill > kShortFill || room - written < kShortFill) {
                more = false;
                break;
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + written),
                                _mm256_set1_epi8(static_cast<char>(from[stretchEnd + 1])));
            written += fill;
            at = stretchEnd + 2;
            if (at == 64) break;
            others &= others - 1;
        }
        from += at;
    }
    return EndSteps(from, written, carried, cursor);
}

namespace {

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

}  // namespace

// Before the first run of 3 or more every byte of the block is a single or one of a pair: the
// first of a pair becomes 194 and the second stays, a low single stays, and a high single
// widens to (193, byte), 8 bytes at a time with a byte shuffle.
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

namespace {

// Slot s of the coded bytes of half h of a block (s from 0 to 63): the prefix of byte
// 32h + s / 2 at even s, its data byte (index 64 and up) at odd s. A byte's prefix is the 193
// of a high single or the count of a run of 3 or more; its data byte the byte itself, or 194
// for the first of a pair. From two copies of one vector, the same index picks its byte
// 32h + s / 2 for both slots.
struct SlotOrder {
    alignas(64) uint8_t index[2][64];
    alignas(64) uint8_t places[64];  // 0 to 63
};

constexpr SlotOrder MakeSlotOrder() {
    SlotOrder order{};
    for (uint32_t half = 0; half < 2; ++half) {
        for (uint32_t s = 0; s < 64; ++s) {
            order.index[half][s] = static_cast<uint8_t>(s % 2 * 64 + 32 * half + s / 2);
        }
    }
    for (uint32_t k = 0; k < 64; ++k) order.places[k] = static_cast<uint8_t>(k);
    return order;
}

constexpr SlotOrder kSlotOrder = MakeSlotOrder();

// How many of bits 63, 62... are set in a row.
inline uint32_t LeadingOnes64(uint64_t bits) {
    return ~bits == 0 ? 64u : static_cast<uint32_t>(__builtin_clzll(~bits));
}

// The end of a run of value that goes on at least to byte from (at most length): the first
// byte from there that differs from value, or length. Two 64-byte compares a step while they
// fit (four a step measured slower on lines from memory), then one; the bytes short of a block
// by a masked load, so nothing past length is read.
RLE_PERMUTE_TARGET inline uint32_t RunEnd(const uint8_t* source, uint32_t length, uint32_t from,
                                          __m512i value) {
    uint32_t j = from;
    if (length - j >= 128 + 64) {
        // One compare where the run is, then blocks on 64-byte boundaries: a load across two
        // cache lines costs both, which shows where the lines come from memory.
        const uint64_t other = _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(source + j), value);
        if (other != 0) return j + FirstSet64(other);
        j += 64 - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(source + j) % 64);
    }
    for (; length - j >= 128; j += 128) {
        const uint64_t other0 = _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(source + j), value);
        const uint64_t other1 = _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(source + j + 64), value);
        if ((other0 | other1) != 0)
            return j + FirstSet64(other0) + (other0 == 0) * FirstSet64(other1);
    }
    for (; length - j >= 64; j += 64) {
        const uint64_t other = _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(source + j), value);
        if (other != 0) return j + FirstSet64(other);
    }
    const uint64_t rest = LowBits64(length - j);
    const uint64_t other =
        _mm512_mask_cmpneq_epi8_mask(rest, _mm512_maskz_loadu_epi8(rest, source + j), value);
    return other != 0 ? j + FirstSet64(other) : length;
}

// Codes a run of n bytes of value as the plain loop does: (255, value) for every 63 bytes, 32
// of them a store (the last one masked to the pieces left), then the rest. Writes exactly the
// codes; returns the new output count.
RLE_PERMUTE_TARGET inline uint32_t WriteLongRun(uint8_t* output, uint32_t out, uint8_t value,
                                                uint32_t n) {
    const uint32_t pieces = n / kMaxRun;
    const __m512i piece = _mm512_set1_epi16(static_cast<int16_t>(value << 8 | (192 + kMaxRun)));
    for (uint32_t k = 0; k < pieces; k += 32) {
        _mm512_mask_storeu_epi8(output + out + 2 * k, LowBits64(2 * size_t{pieces - k}), piece);
    }
    out += 2 * pieces;
    const uint32_t rest = n - pieces * kMaxRun;
    if (rest > 1 || (rest == 1 && value >= 192)) {
        output[out] = static_cast<uint8_t>(192 + rest);
        output[out + 1] = value;
        return out + 2;
    }
    if (rest == 1) output[out++] = value;
    return out;
}

// The vectors a block's coding takes.
struct BlockVectors {
    __m512i top;
    __m512i pair;
    __m512i single;
    __m512i prefixFlag;
    __m512i dataFlag;
    __m512i slotFlags;
    __m512i lowHalf;
    __m512i highHalf;
    __m512i places;
};

RLE_PERMUTE_TARGET inline BlockVectors MakeBlockVectors() {
    return BlockVectors{_mm512_set1_epi8(static_cast<char>(0xC0)),
                        _mm512_set1_epi8(static_cast<char>(kPairCode)),
                        _mm512_set1_epi8(static_cast<char>(kSingleCode)),
                        _mm512_set1_epi8(1),
                        _mm512_set1_epi8(2),
                        _mm512_set1_epi16(0x0201),
                        _mm512_load_si512(kSlotOrder.index[0]),
                        _mm512_load_si512(kSlotOrder.index[1]),
                        _mm512_load_si512(kSlotOrder.places)};
}

// Codes the bytes of a block set in within, none of them inside a run that started before
// them, to the slots kept, stored at to; returns how many bytes they code to. repeats has bit
// k set where byte k equals byte k + 1. Two full stores, or, where exact, only the coded bytes.
RLE_PERMUTE_TARGET __attribute__((always_inline)) inline uint32_t CodeBlock(
    const BlockVectors& v, __m512i bytes, uint64_t repeats, uint64_t within, uint8_t* to,
    bool exact) {
    const uint64_t highs = _mm512_cmpeq_epi8_mask(_mm512_and_si512(bytes, v.top), v.top);
    const uint64_t starts = ~(repeats << 1);
    const uint64_t longRuns = repeats & (repeats >> 1);
    const uint64_t inLongRuns = longRuns | longRuns << 1 | longRuns << 2;
    const uint64_t longStarts = longRuns & starts;
    const uint64_t prefixed = ((highs & ~(repeats | repeats << 1)) | longStarts) & within;
    const uint64_t kept = ~(inLongRuns & ~starts) & within;
    const __m512i firsts = _mm512_maskz_compress_epi8(starts, v.places);
    const __m512i lasts = _mm512_maskz_compress_epi8(~repeats, v.places);
    const __m512i counts =
        _mm512_maskz_expand_epi8(starts, _mm512_add_epi8(_mm512_sub_epi8(lasts, firsts), v.single));
    const __m512i prefixes = _mm512_mask_mov_epi8(v.single, longStarts, counts);
    const __m512i data = _mm512_mask_mov_epi8(bytes, repeats & ~inLongRuns, v.pair);
    const __m512i flags = _mm512_or_si512(_mm512_maskz_mov_epi8(prefixed, v.prefixFlag),
                                          _mm512_maskz_mov_epi8(kept, v.dataFlag));
    const uint64_t keptLow =
        _mm512_test_epi8_mask(_mm512_permutex2var_epi8(flags, v.lowHalf, flags), v.slotFlags);
    const uint64_t keptHigh =
        _mm512_test_epi8_mask(_mm512_permutex2var_epi8(flags, v.highHalf, flags), v.slotFlags);
    // The bytes each half codes to, from the masks, not from the slots' masks, which come
    // later.
    const uint64_t lowHalfBytes = LowBits64(32);
    const auto lowCount = static_cast<uint32_t>(__builtin_popcountll(prefixed & lowHalfBytes) +
                                                __builtin_popcountll(kept & lowHalfBytes));
    const auto count =
        static_cast<uint32_t>(__builtin_popcountll(prefixed) + __builtin_popcountll(kept));
    const __m512i low =
        _mm512_maskz_compress_epi8(keptLow, _mm512_permutex2var_epi8(prefixes, v.lowHalf, data));
    const __m512i high =
        _mm512_maskz_compress_epi8(keptHigh, _mm512_permutex2var_epi8(prefixes, v.highHalf, data));
    if (exact) {
        _mm512_mask_storeu_epi8(to, LowBits64(lowCount), low);
        _mm512_mask_storeu_epi8(to + lowCount, LowBits64(count - lowCount), high);
    } else {
        _mm512_storeu_si512(to, low);
        _mm512_storeu_si512(to + lowCount, high);
    }
    return count;
}

// Where the coding of a line stands: the next block's first byte, the bytes of the run carried
// into it, the output's count.
struct LineSteps {
    uint32_t i;
    uint32_t carried;
    uint32_t out;
};

// Codes the block at line->i (see EncodeLineCompressed): a whole block of 64 bytes, which
// reads byte 64 too, or, where kLast, the bytes left, fewer than kCompressReach, by masked
// loads. A run of 64 or more found there is coded whole and the next block starts where it
// ends.
template <bool kLast>
RLE_PERMUTE_TARGET __attribute__((always_inline)) inline void CodeNextBlock(const BlockVectors& v,
                                                                            const uint8_t* source,
                                                                            uint32_t length,
                                                                            uint8_t* output,
                                                                            LineSteps* line) {
    const uint32_t i = line->i;
    const uint32_t carried = line->carried;
    const uint8_t* block = source + i;
    const uint64_t inLine = kLast ? LowBits64(length - i) : ~uint64_t{0};
    __m512i bytes;
    uint64_t repeats;
    if constexpr (kLast) {
        // The line's last byte ends a run.
        bytes = _mm512_maskz_loadu_epi8(inLine, block);
        repeats = _mm512_mask_cmpeq_epi8_mask(inLine >> 1, bytes,
                                              _mm512_maskz_loadu_epi8(inLine >> 1, block + 1));
    } else {
        bytes = _mm512_loadu_si512(block);
        repeats = _mm512_cmpeq_epi8_mask(bytes, _mm512_loadu_si512(block + 1));
    }
    // The block's first run, 65 when it goes on past byte 64.
    const uint32_t firstRun = FirstSet64(~repeats) + 1;
    if (carried + firstRun > kMaxRun) {
        // A run of 64 or more from byte i - carried: it ends in this block, or is measured
        // from byte 65 on.
        const uint32_t end = firstRun <= 64 ? i + firstRun
                                            : RunEnd(source, length, i + 65,
                                                     _mm512_set1_epi8(static_cast<char>(block[0])));
        line->out = WriteLongRun(output, line->out, block[0], end - (i - carried));
        line->i = end;
        line->carried = 0;
        return;
    }
    // The carried run ends in this block: with the block's first run, in one code.
    const uint64_t before = carried != 0 ? LowBits64(firstRun) : 0;
    uint32_t out = line->out;
    output[out] = static_cast<uint8_t>(192 + carried + firstRun);
    output[out + 1] = block[0];
    out += carried != 0 ? 2 : 0;
    if constexpr (kLast) {
        line->out = out + CodeBlock(v, bytes, repeats, inLine & ~before, output + out, true);
        line->i = length;
        line->carried = 0;
    } else {
        const uint32_t taken = 64 - LeadingOnes64(repeats);
        line->out =
            out + CodeBlock(v, bytes, repeats, LowBits64(taken) & ~before, output + out, false);
        line->carried = 64 - taken;
        line->i = i + 64;
    }
}

}  // namespace

// Blocks at fixed steps of 64 bytes, so that no block waits for the one before to know where
// it starts. A block codes its bytes up to the run that may go on past its byte 63, which it
// carries into the next block (carried bytes, fewer than 64): there the carried bytes and the
// first run of the block are one run, coded first as (192 + count, byte), a pair included.
// A run of 64 or more (bytes 0 to 63 all equal, or a carried run that grows past 63) is
// measured by 64-byte compares and coded in its pieces of 63 here, and the next block starts
// where it ends. The last block, of the 1 to 64 bytes left, is read by masked loads and coded
// in the same way, the line's end ending its last run; its stores write only its codes.
//
// The rest of the block codes each byte to a prefix slot and a data slot, kept or not: a low
// single or a byte of a pair keeps its data slot only (194 for the first of a pair), a high
// single both (193, byte), a run of 3 or more both slots of its first byte, its count as prefix,
// and none of the others. Each run's count is one more than the distance from its first byte
// to its last: the places of the runs' first and last bytes are closed up by a byte compress
// each, and the differences put back at the first bytes by a byte expand. The slots of each half
// block, in order, are closed up by one byte compress and stored.
RLE_PERMUTE_TARGET uint32_t EncodeLineCompressed(const uint8_t* source, uint32_t length,
                                                 uint8_t* output) {
    const BlockVectors v = MakeBlockVectors();
    LineSteps line{0, 0, 0};
    while (length - line.i >= kCompressReach)
        CodeNextBlock<false>(v, source, length, output, &line);
    while (line.i < length) CodeNextBlock<true>(v, source, length, output, &line);
    return line.out;
}

// The steps of the AVX-512 form where the build's registers are 32 bits wide (kNarrowMasks):
// decoding the codes of DecodeShortCodesCompressed, with masks of 64 bits that stay in
// mask registers, or of 32 bits that one register holds, over 32-byte vectors (AVX-512 VL). A
// mask of 64 bits in general registers there takes two of them, and goes between them and a
// mask register through memory.

namespace {

// The place of set bit number n (from 0) of mask, which has more than n set bits.
RLE_COMPRESS_NARROW_TARGET inline uint32_t NthSetBit32(uint32_t mask, uint32_t n) {
    return _tzcnt_u32(_pdep_u32(1u << n, mask));
}

// The low or the high 32 bits of a mask of 64 in a mask register, without the pair of general
// registers a cast takes. The low ones are one move of 32 bits from the mask register, which
// no intrinsic gives from a mask of 64.
RLE_COMPRESS_NARROW_TARGET inline uint32_t LowBits(__mmask64 mask) {
    uint32_t bits;
    __asm__("kmovd %1, %0" : "=r"(bits) : "k"(mask));
    return bits;
}

RLE_COMPRESS_NARROW_TARGET inline uint32_t HighBits(__mmask64 mask) {
    return _cvtmask32_u32(static_cast<__mmask32>(_kshiftri_mask64(mask, 32)));
}

// The bits of a mask of 64 in a mask register, for general registers: stored once from the mask
// register (to a volatile place, so that the compiler does not move the mask to a pair of
// general registers first) and read back as two words that the store forwards. A cast would
// take the mask to the pair through memory too, and where the mask is used again bring it back
// by two stores and a load of all 64 bits, which waits for both; shifts in mask registers take
// three operations of the mask unit for the two halves.
RLE_COMPRESS_NARROW_TARGET inline uint64_t MaskBits(__mmask64 mask) {
    volatile __mmask64 place = mask;
    return place;
}

// The bits of a half of a 64-bit mask (bits, from bit first: 0 or 32) that stand below bit n of
// the whole (n up to 64).
RLE_COMPRESS_NARROW_TARGET inline uint32_t HalfBelow(uint32_t bits, uint32_t first, uint32_t n) {
    return n <= first ? 0 : _bzhi_u32(bits, n - first);
}

// The mask of the first n bits (n up to 64) in a mask register, made of its halves.
RLE_COMPRESS_NARROW_TARGET inline __mmask64 MaskOfFirst(uint32_t n) {
    return _mm512_kunpackd(_cvtu32_mask32(HalfBelow(~0u, 32, n)),
                           _cvtu32_mask32(HalfBelow(~0u, 0, n)));
}

// A block of 64 code bytes as the narrow whole-block loop takes it: ClassifiedBlock with its
// masks in mask registers.
struct NarrowBlock {
    __m512i values;
    __mmask64 counts;
    __mmask64 singles;
    __mmask64 others;
};

// ClassifyBlock in mask registers, odds being kOddBits there and carriedBit the carried bit.
// CountBytes is taken as if nothing were carried, highs & (oddStretches ^ kEvenBits), and a
// carried value turns the stretch of high bytes at byte 0, if any, the other way: the carry
// added to highs runs through that stretch and clears it. So a block waits on the one before
// for three operations only.
RLE_COMPRESS_NARROW_TARGET inline NarrowBlock ClassifyNarrowBlock(const uint8_t* from,
                                                                  __mmask64 carriedBit,
                                                                  __mmask64 odds) {
    const __m512i codes = _mm512_loadu_si512(from);
    const __m512i next = _mm512_loadu_si512(from + 1);
    const __mmask64 highs =
        _mm512_cmpge_epu8_mask(codes, _mm512_set1_epi8(static_cast<char>(0xC0)));
    const __mmask64 firsts = _kandn_mask64(_kshiftli_mask64(highs, 1), highs);
    const __mmask64 oddStretches =
        _kandn_mask64(_kadd_mask64(highs, _kand_mask64(firsts, odds)), highs);
    const __mmask64 fresh = _kandn_mask64(_kxor_mask64(oddStretches, odds), highs);
    NarrowBlock block;
    block.counts = _kxor_mask64(fresh, _kandn_mask64(_kadd_mask64(highs, carriedBit), highs));
    block.singles = _kand_mask64(
        block.counts,
        _mm512_cmpeq_epi8_mask(codes, _mm512_set1_epi8(static_cast<char>(kSingleCode))));
    const __mmask64 pairs =
        _kand_mask64(block.counts,
                     _mm512_cmpeq_epi8_mask(codes, _mm512_set1_epi8(static_cast<char>(kPairCode))));
    block.others = _kandn_mask64(_kor_mask64(block.singles, pairs), block.counts);
    block.values = _mm512_mask_blend_epi8(pairs, codes, next);
    return block;
}

// The set bits of a mask of 64 in a mask register, counted from its halves (mask shifts: here
// they measure faster than MaskBits).
RLE_COMPRESS_NARROW_TARGET inline uint32_t SetBits(__mmask64 mask) {
    return static_cast<uint32_t>(__builtin_popcount(LowBits(mask)) +
                                 __builtin_popcount(HighBits(mask)));
}

// The whole-block loop of DecodeShortCodesCompressed, its masks of 64 bits kept in mask
// registers, whose operations have that width (CountBytes there too), each block classified
// while the one before it is written: while a block of 64 code bytes and the one after it fit
// before end and its bytes in the room, a block without other counts is one compress and one
// full store; one with a single run of 3 to 32 whose value it holds is taken whole, the run
// filled over the closed-up bytes and the bytes after it stored again where it ends; another is
// taken up to its first run, which is filled, and the next block starts after that run's value.
// General registers take only the halves of masks that are counted. Returns false when a run
// that the step does not fill stops it, at its count byte.
RLE_COMPRESS_NARROW_TARGET inline bool TakeWholeBlocks(uint8_t* to, uint32_t room,
                                                       const uint8_t** cursor, const uint8_t* end,
                                                       uint32_t* written, uint32_t* carried) {
    const uint8_t* from = *cursor;
    // The bits at odd places (kOddBits), and every bit, made in mask registers once.
    const __mmask64 odds = _mm512_movepi8_mask(_mm512_set1_epi16(static_cast<short>(0xFF00)));
    const __mmask64 ones = _kxnor_mask64(odds, odds);
    __mmask64 carriedBit = _cvtu32_mask32(*carried);
    uint32_t out = *written;
    bool more = true;
    const uint8_t* const lastBlock = end - 65;  // the last place a block can start
    const uint32_t lastFull = room - 64;        // the most written before a full store
    NarrowBlock block = ClassifyNarrowBlock(from, carriedBit, odds);
    while (from + 64 <= lastBlock && out <= lastFull) {
        const __mmask64 carriedOn = _kshiftri_mask64(block.counts, 63);
        const NarrowBlock following = ClassifyNarrowBlock(from + 64, carriedOn, odds);
        if (_kortestz_mask64_u8(block.others, block.others) != 0) {
            _mm512_storeu_si512(
                to + out, _mm512_maskz_compress_epi8(_knot_mask64(block.singles), block.values));
            out += 64 - SetBits(block.singles);
            carriedBit = carriedOn;
            from += 64;
            block = following;
            continue;
        }
        // The bits below the first other count, and their number: its place.
        const __mmask64 below = _kandn_mask64(block.others, _kadd_mask64(block.others, ones));
        const uint32_t place = SetBits(below);
        const uint32_t count = from[place] - 192u;
        if (_kortestz_mask64_u8(_kand_mask64(block.others, _kadd_mask64(block.others, ones)), 0) !=
                0 &&
            place < 62 && out + 64 + kShortFill <= lastFull && count - 3u <= kShortFill - 3u) {
            // One run of 3 to 32 with its value in the block.
            const __mmask64 keep = _knot_mask64(_kor_mask64(block.singles, block.others));
            const uint32_t kept = SetBits(keep);
            const uint32_t before = SetBits(_kand_mask64(keep, below));
            const __m512i bytes = _mm512_maskz_compress_epi8(keep, block.values);
            _mm512_storeu_si512(to + out, bytes);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + out + before),
                                _mm256_set1_epi8(static_cast<char>(from[place + 1])));
            // The bytes from before + 1 on: the mask's halves from general registers.
            const uint32_t shift = before + 1;
            const uint32_t lowAfter = ~_bzhi_u32(~0u, shift);
            const uint32_t highAfter = shift > 32 ? ~_bzhi_u32(~0u, shift - 32) : ~0u;
            _mm512_mask_storeu_epi8(
                to + out + count - 1,
                _mm512_kunpackd(_cvtu32_mask32(highAfter), _cvtu32_mask32(lowAfter)), bytes);
            out += kept + count - 1;
            carriedBit = carriedOn;
            from += 64;
            block = following;
            continue;
        }
        const __mmask64 keep = _kandn_mask64(block.singles, below);
        _mm512_storeu_si512(to + out, _mm512_maskz_compress_epi8(keep, block.values));
        out += SetBits(keep);
        from += place;
        carriedBit = _kxor_mask64(ones, ones);
        if (place != 63) {
            if (count > kShortFill || room - out < 64 + kShortFill) {
                more = false;
                break;
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + out),
                                _mm256_set1_epi8(static_cast<char>(from[1])));
            out += count;
            from += 2;
        }
        if (from + 64 > lastBlock) break;
        block = ClassifyNarrowBlock(from, carriedBit, odds);
    }
    *cursor = from;
    *written = out;
    *carried = LowBits(carriedBit);
    return more;
}

// The line's last block, after the whole-block loop, when fewer than 64 bytes are left of the
// room and the block at the cursor has no run: the codes whose bytes fit, found from the block
// (a pair is not split), and a masked store of exactly their bytes. Classifying the block once
// more here costs less than the 32-byte steps it saves.
RLE_COMPRESS_NARROW_TARGET inline void TakeLastBlock(uint8_t* to, uint32_t room,
                                                     const uint8_t** cursor, uint32_t* written,
                                                     uint32_t* carried) {
    const __mmask64 odds = _mm512_movepi8_mask(_mm512_set1_epi16(static_cast<short>(0xFF00)));
    const NarrowBlock block = ClassifyNarrowBlock(*cursor, _cvtu32_mask32(*carried), odds);
    if (_kortestz_mask64_u8(block.others, block.others) == 0) return;
    const uint32_t out = *written;
    const uint32_t left = room - out;
    const uint32_t lowKeep = ~LowBits(block.singles);
    const uint32_t highKeep = ~HighBits(block.singles);
    const auto lowKept = static_cast<uint32_t>(__builtin_popcount(lowKeep));
    const uint32_t kept = lowKept + static_cast<uint32_t>(__builtin_popcount(highKeep));
    uint32_t taken = 64;
    uint32_t fits = kept;
    if (kept > left) {
        taken = left < lowKept ? NthSetBit32(lowKeep, left)
                               : 32 + NthSetBit32(highKeep, left - lowKept);
        // The byte before taken (taken is at least left, so 1 or more).
        const uint32_t before = taken - 1;
        const uint32_t counted =
            before < 32 ? LowBits(block.counts) >> before : HighBits(block.counts) >> (before - 32);
        if ((counted & 1) != 0) --taken;
        fits = static_cast<uint32_t>(__builtin_popcount(HalfBelow(lowKeep, 0, taken)) +
                                     __builtin_popcount(HalfBelow(highKeep, 32, taken)));
    }
    _mm512_mask_storeu_epi8(to + out, MaskOfFirst(fits),
                            _mm512_maskz_compress_epi8(_knot_mask64(block.singles), block.values));
    *written = out + fits;
    *cursor += taken;
    if (taken == 64) {
        *carried = HighBits(block.counts) >> 31;
    } else if (taken != 0) {
        *carried = 0;
    }
}

}  // namespace

// DecodeShortCodesCompressed over blocks of 32 code bytes, while more than 32 bytes are left
// before end, and of 64 where a block has only literals and short runs and the room holds it,
// or where the line's last block has no run.
RLE_COMPRESS_NARROW_TARGET uint32_t DecodeShortCodesCompressedNarrow(uint8_t* to, uint32_t room,
                                                                     const uint8_t** cursor,
                                                                     const uint8_t* end) {
    constexpr uint32_t kBlock = 32;
    const uint8_t* from = *cursor;
    uint32_t written = 0;
    uint32_t carried = 0;  // 1 when the byte at from is the value of a pair begun before it
    const __m256i top = _mm256_set1_epi8(static_cast<char>(0xC0));
    const __m256i single = _mm256_set1_epi8(static_cast<char>(kSingleCode));
    const __m256i pair = _mm256_set1_epi8(static_cast<char>(kPairCode));
    bool more = true;
    if (Available(from, end) > 64 && room >= 64) {
        more = TakeWholeBlocks(to, room, &from, end, &written, &carried);
        if (more && room - written - 1 < 63 && Available(from, end) > 64) {
            TakeLastBlock(to, room, &from, &written, &carried);
        }
    }
    // The rest, as far as the room holds whole codes, 32 bytes at a time.
    while (more && Available(from, end) > kBlock && written < room) {
        const __m256i codes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 1));
        const uint32_t highs = _mm256_cmpeq_epi8_mask(_mm256_and_si256(codes, top), top);
        const uint32_t fresh = CountBytes(highs, 0);
        const uint32_t continued = CountBytes(highs, 1);
        // Chosen without a branch: whether a block begins with a carried value is as random as
        // the codes.
        const uint32_t counts = fresh ^ ((fresh ^ continued) & (0u - carried));
        const uint32_t singles = counts & _mm256_cmpeq_epi8_mask(codes, single);
        const uint32_t pairs = counts & _mm256_cmpeq_epi8_mask(codes, pair);
        uint32_t others = counts & ~(singles | pairs);
        const __m256i values = _mm256_mask_blend_epi8(pairs, codes, next);
        const uint32_t kept = ~(singles | others | (others << 1));
        uint32_t at = 0;  // the first code byte of the block not yet taken
        for (;;) {
            const uint32_t stretchEnd = _tzcnt_u32(others);
            const uint32_t keep = _bzhi_u32(kept, stretchEnd) & (~0u << at);
            const __m256i bytes = _mm256_maskz_compress_epi8(keep, values);
            const auto produced = static_cast<uint32_t>(__builtin_popcount(keep));
            if (produced > room - written) {
                uint32_t taken = NthSetBit32(keep, room - written);
                if (taken > at && ((counts >> (taken - 1)) & 1) != 0) --taken;
                const auto fits = static_cast<uint32_t>(__builtin_popcount(_bzhi_u32(keep, taken)));
                _mm256_mask_storeu_epi8(to + written, _bzhi_u32(~0u, fits), bytes);
                written += fits;
                if (taken != 0) carried = 0;
                at = taken;
                more = false;
                break;
            }
            if (room - written >= kBlock) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + written), bytes);
            } else {
                _mm256_mask_storeu_epi8(to + written, _bzhi_u32(~0u, produced), bytes);
            }
            written += produced;
            if (stretchEnd == kBlock) {
                at = kBlock;
                carried = counts >> (kBlock - 1);
                break;
            }
            carried = 0;
            at = stretchEnd;
            if (stretchEnd == kBlock - 1) break;
            const uint32_t fill = from[stretchEnd] - 192u;
            if (fill > kShortFill || room - written < kShortFill) {
                more = false;
                break;
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + written),
                                _mm256_set1_epi8(static_cast<char>(from[stretchEnd + 1])));
            written += fill;
            at = stretchEnd + 2;
            if (at == kBlock) break;
            others &= others - 1;
        }
        from += at;
    }
    return EndSteps(from, written, carried, cursor);
}

namespace {

// CodeBlock where kNarrowMasks: the masks of 64 bits that the byte permutes and compress take
// in mask registers, the bytes each half codes to counted from MaskBits.
RLE_PERMUTE_NARROW_TARGET __attribute__((always_inline)) inline uint32_t CodeBlockNarrow(
    const BlockVectors& v, __m512i bytes, __mmask64 repeats, __mmask64 ends, __mmask64 within,
    uint8_t* to, bool exact) {
    const __mmask64 highs = _mm512_cmpge_epu8_mask(bytes, v.top);
    const __mmask64 seconds = _kshiftli_mask64(repeats, 1);
    const __mmask64 starts = _knot_mask64(seconds);
    const __mmask64 longRuns = _kand_mask64(repeats, _kshiftri_mask64(repeats, 1));
    const __mmask64 inLongRuns = _kor_mask64(
        longRuns, _kor_mask64(_kshiftli_mask64(longRuns, 1), _kshiftli_mask64(longRuns, 2)));
    const __mmask64 longStarts = _kandn_mask64(seconds, longRuns);
    const __mmask64 prefixed = _kand_mask64(
        _kor_mask64(_kandn_mask64(_kor_mask64(repeats, seconds), highs), longStarts), within);
    const __mmask64 kept = _kandn_mask64(_kand_mask64(inLongRuns, seconds), within);
    const __m512i firsts = _mm512_maskz_compress_epi8(starts, v.places);
    const __m512i lasts = _mm512_maskz_compress_epi8(ends, v.places);
    const __m512i counts =
        _mm512_maskz_expand_epi8(starts, _mm512_add_epi8(_mm512_sub_epi8(lasts, firsts), v.single));
    const __m512i prefixes = _mm512_mask_mov_epi8(v.single, longStarts, counts);
    const __m512i data = _mm512_mask_mov_epi8(bytes, _kandn_mask64(inLongRuns, repeats), v.pair);
    const __m512i flags = _mm512_or_si512(_mm512_maskz_mov_epi8(prefixed, v.prefixFlag),
                                          _mm512_maskz_mov_epi8(kept, v.dataFlag));
    const __mmask64 keptLow =
        _mm512_test_epi8_mask(_mm512_permutex2var_epi8(flags, v.lowHalf, flags), v.slotFlags);
    const __mmask64 keptHigh =
        _mm512_test_epi8_mask(_mm512_permutex2var_epi8(flags, v.highHalf, flags), v.slotFlags);
    const uint64_t prefixedBits = MaskBits(prefixed);
    const uint64_t keptBits = MaskBits(kept);
    const auto lowCount =
        static_cast<uint32_t>(__builtin_popcount(static_cast<uint32_t>(prefixedBits)) +
                              __builtin_popcount(static_cast<uint32_t>(keptBits)));
    const auto highCount =
        static_cast<uint32_t>(__builtin_popcount(static_cast<uint32_t>(prefixedBits >> 32)) +
                              __builtin_popcount(static_cast<uint32_t>(keptBits >> 32)));
    const __m512i low =
        _mm512_maskz_compress_epi8(keptLow, _mm512_permutex2var_epi8(prefixes, v.lowHalf, data));
    const __m512i high =
        _mm512_maskz_compress_epi8(keptHigh, _mm512_permutex2var_epi8(prefixes, v.highHalf, data));
    if (exact) {
        // At most 32 bytes a half from the last block, whose bytes are at most 64.
        _mm512_mask_storeu_epi8(to, MaskOfFirst(lowCount), low);
        _mm512_mask_storeu_epi8(to + lowCount, MaskOfFirst(highCount), high);
    } else {
        _mm512_storeu_si512(to, low);
        _mm512_storeu_si512(to + lowCount, high);
    }
    return lowCount + highCount;
}

// CodeNextBlock where kNarrowMasks: the places a block's first run and the bytes it takes need
// come from the halves of repeats, of a whole block from two compares of 32 bytes.
template <bool kLast>
RLE_PERMUTE_NARROW_TARGET __attribute__((always_inline)) inline void CodeNextBlockNarrow(
    const BlockVectors& v, const uint8_t* source, uint32_t length, uint8_t* output,
    LineSteps* line) {
    const uint32_t i = line->i;
    const uint32_t carried = line->carried;
    const uint8_t* block = source + i;
    __m512i bytes;
    __mmask64 repeats;
    __mmask64 ends;
    __mmask64 inLine;
    uint32_t lowRepeats;
    uint32_t highRepeats;
    if constexpr (kLast) {
        // The line's last byte ends a run.
        inLine = MaskOfFirst(length - i);
        const __mmask64 inNext = _kshiftri_mask64(inLine, 1);
        bytes = _mm512_maskz_loadu_epi8(inLine, block);
        const __m512i nexts = _mm512_maskz_loadu_epi8(inNext, block + 1);
        repeats = _mm512_mask_cmpeq_epi8_mask(inNext, bytes, nexts);
        ends = _knot_mask64(repeats);
        const uint64_t bits = MaskBits(repeats);
        lowRepeats = static_cast<uint32_t>(bits);
        highRepeats = static_cast<uint32_t>(bits >> 32);
    } else {
        bytes = _mm512_loadu_si512(block);
        const __m512i nexts = _mm512_loadu_si512(block + 1);
        repeats = _mm512_cmpeq_epi8_mask(bytes, nexts);
        ends = _mm512_cmpneq_epi8_mask(bytes, nexts);
        lowRepeats = _cvtmask32_u32(_mm256_cmpeq_epi8_mask(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 1))));
        highRepeats = _cvtmask32_u32(_mm256_cmpeq_epi8_mask(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 33))));
    }
    // The block's first run, 65 when it goes on past byte 64.
    const uint32_t firstRun = (lowRepeats != ~0u    ? _tzcnt_u32(~lowRepeats)
                               : highRepeats != ~0u ? 32 + _tzcnt_u32(~highRepeats)
                                                    : 64) +
                              1;
    if (carried + firstRun > kMaxRun) {
        const uint32_t end = firstRun <= 64 ? i + firstRun
                                            : RunEnd(source, length, i + 65,
                                                     _mm512_set1_epi8(static_cast<char>(block[0])));
        line->out = WriteLongRun(output, line->out, block[0], end - (i - carried));
        line->i = end;
        line->carried = 0;
        return;
    }
    const uint32_t beforeEnd = carried != 0 ? firstRun : 0;
    uint32_t out = line->out;
    output[out] = static_cast<uint8_t>(192 + carried + firstRun);
    output[out + 1] = block[0];
    out += carried != 0 ? 2 : 0;
    if constexpr (kLast) {
        const __mmask64 within = _kandn_mask64(MaskOfFirst(beforeEnd), inLine);
        line->out = out + CodeBlockNarrow(v, bytes, repeats, ends, within, output + out, true);
        line->i = length;
        line->carried = 0;
    } else {
        const uint32_t taken = highRepeats != ~0u
                                   ? 64 - static_cast<uint32_t>(__builtin_clz(~highRepeats))
                                   : 32 - static_cast<uint32_t>(__builtin_clz(~lowRepeats));
        // The bytes coded here, from beforeEnd up to taken.
        const __mmask64 within = _kandn_mask64(MaskOfFirst(beforeEnd), MaskOfFirst(taken));
        line->out = out + CodeBlockNarrow(v, bytes, repeats, ends, within, output + out, false);
        line->carried = 64 - taken;
        line->i = i + 64;
    }
}

}  // namespace

// EncodeLineCompressed where kNarrowMasks.
RLE_PERMUTE_NARROW_TARGET uint32_t EncodeLineCompressedNarrow(const uint8_t* source,
                                                              uint32_t length, uint8_t* output) {
    const BlockVectors v = MakeBlockVectors();
    LineSteps line{0, 0, 0};
    while (length - line.i >= kCompressReach)
        CodeNextBlockNarrow<false>(v, source, length, output, &line);
    while (line.i < length) CodeNextBlockNarrow<true>(v, source, length, output, &line);
    return line.out;
}

#endif  // RLE_SHUFFLES
