// What every form of the run-length coder shares: the code's constants, the one-byte read of the
// byte source, small bit helpers, and the entry of each form (pcx_rle.cpp switches among them
// on the coder field of ChosenForms, common/fast_forms.h).
//
// The forms (the vocabulary is in pcx/README.md):
// - words and SSE2 (rle_decode.cpp, rle_encode.cpp): bytes classified a chunk at a time (one
//   64-bit word, rle_chunk_words.h, or 16 bytes, rle_chunk_sse2.h) into bit masks, one bit per
//   byte, and whole stretches moved at once; one template, built for each kind of chunk;
// - AVX2 (rle_shuffles.cpp): the SSE2 form with two of its steps done by AVX2 byte shuffles,
//   on processors that have them;
// - AVX-512 (rle_shuffles.cpp): the AVX2 form decoding its short codes with AVX-512 byte
//   compress, 64 code bytes a step, and coding whole lines in 64-byte blocks with byte
//   permutes and compress (where kNarrowMasks, a narrow twin of the line step).
#ifndef PCX_RLE_STEPS_H
#define PCX_RLE_STEPS_H

#include <stddef.h>
#include <stdint.h>

#include "common/fast_forms.h"
#include "pcx/pcx_rle.h"

// The SSE2 form, and the AVX2 form: the SSE2 form with two steps taken by AVX2 shuffles. Both
// wherever the build has x86 forms, each function built for its instruction set.
#if defined(FAST_FORMS_X86)
#define RLE_SSE2 1
#define RLE_SSE2_TARGET FAST_FORM_TARGET("sse2")
// The entry of a form built on the SSE2 steps: everything it calls inlined into it, so that in
// a build without SSE2 in its baseline the templates' code, built for SSE2 there, inlines the
// steps too.
#define RLE_SSE2_ENTRY RLE_SSE2_TARGET __attribute__((flatten))
#define RLE_SHUFFLES 1
#define RLE_SHUFFLE_TARGET FAST_FORM_TARGET("avx2,popcnt,bmi")
#define RLE_COMPRESS_TARGET FAST_FORM_TARGET("avx2,popcnt,bmi,bmi2,avx512f,avx512bw,avx512vbmi2")
#define RLE_COMPRESS_NARROW_TARGET \
    FAST_FORM_TARGET("avx2,popcnt,bmi,bmi2,avx512f,avx512bw,avx512vl,avx512vbmi2")
#define RLE_PERMUTE_TARGET \
    FAST_FORM_TARGET("avx2,popcnt,bmi,bmi2,avx512f,avx512bw,avx512vbmi,avx512vbmi2")
#define RLE_PERMUTE_NARROW_TARGET \
    FAST_FORM_TARGET("avx2,popcnt,bmi,bmi2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")
#endif

// Whether the build's registers are narrower than the 64-bit masks of a 64-byte block (32-bit
// x86): the AVX-512 form then takes its narrow steps.
constexpr bool kNarrowMasks = sizeof(uintptr_t) < sizeof(uint64_t);

constexpr uint32_t kMaxRun = 63;
constexpr uint8_t kPairCode = 192 + 2;
constexpr uint8_t kSingleCode = 192 + 1;
// Bytes written by one wide run fill: every run of a count byte fits.
constexpr uint32_t kWideFill = 64;

// Index of the first set bit, 64 when there is none.
inline uint32_t FirstSet64(uint64_t mask) {
    return mask == 0 ? 64u : static_cast<uint32_t>(__builtin_ctzll(mask));
}

// Bytes from cursor up to end; 0 once cursor has passed end.
inline size_t Available(const uint8_t* cursor, const uint8_t* end) {
    return cursor < end ? static_cast<size_t>(end - cursor) : 0;
}

// One byte of the source, as SourceReadByte gives it, on a local cursor: a read at end gives
// 0 and moves past it, as the zero padding behind a loaded file reads, and past end every
// read gives 0 without moving. The byte at end is never touched, so a source over memory
// without padding is read within its bytes.
inline uint8_t ReadAt(const uint8_t** cursor, const uint8_t* end) {
    if (*cursor >= end) {
        if (*cursor == end) ++*cursor;
        return 0;
    }
    const uint8_t byte = **cursor;
    ++*cursor;
    return byte;
}

// How many of 64 code bytes a step decodes that takes literals and (194, literal) pairs: up to
// the first byte that stops it (bit k of stops), never leaving a pair half taken. counts has
// bit k set where code byte k is a count byte. With no stop among the 64 the step would end
// between byte 63 and byte 64; when byte 63 is a count, byte 64 is its value, so the step
// ends before that pair and the next step takes it whole:
//   bytes 62 63 | 64:    9 194 | 5     no stop; bit 63 of counts set  ->  63 taken
//   bytes 62 63 | 64:  194   9 | 8     no stop; bit 63 of counts clear  ->  64 taken
inline uint32_t LiteralsAndPairsTaken(uint64_t stops, uint64_t counts) {
    const uint32_t decoded = FirstSet64(stops);
    return decoded == 64 && (counts >> 63) != 0 ? 63 : decoded;
}

// The decoder in each form (rle_decode.cpp); the SSE2 and AVX2 forms only where RLE_SSE2 is
// defined, run only on a processor that has them.
void DecodeScanLineWords(uint8_t* line, uint32_t length, RunState* run, PcxSource* source);
void DecodeScanLineSse2(uint8_t* line, uint32_t length, RunState* run, PcxSource* source);
void DecodeScanLineShuffles(uint8_t* line, uint32_t length, RunState* run, PcxSource* source);
void DecodeScanLineCompressed(uint8_t* line, uint32_t length, RunState* run, PcxSource* source);
// The encoder in each form (rle_encode.cpp), likewise.
uint32_t EncodeScanLineWords(const uint8_t* source, uint32_t length, uint8_t* output);
uint32_t EncodeScanLineSse2(const uint8_t* source, uint32_t length, uint8_t* output);
uint32_t EncodeScanLineShuffles(const uint8_t* source, uint32_t length, uint8_t* output);
uint32_t EncodeScanLineCompressed(const uint8_t* source, uint32_t length, uint8_t* output);

// The two steps of the shuffle form (rle_shuffles.cpp); only the shuffle form calls them, and
// only on a processor with AVX2, POPCNT and BMI1.
//
// Decodes from *cursor, 64 code bytes at a step, while more than 64 bytes are left before end
// and 64 bytes of room at to: literals and pairs of count 1 or 2 by byte shuffles, other counts
// up to 32 as fills; stops before a longer run. Returns the bytes written and moves *cursor
// past the codes decoded (never into a pair). Up to 64 bytes of room past those written may be
// scribbled.
uint32_t DecodeShortCodesShuffled(uint8_t* to, uint32_t room, const uint8_t** cursor,
                                  const uint8_t* end);
// The same step with AVX-512 byte compress, on a processor with AVX-512 BW and VBMI2: while
// more than 64 bytes are left before end and the line has room, also when the room is less
// than 64 bytes, where it takes the codes that fit whole and returns. Writes nothing past room.
uint32_t DecodeShortCodesCompressed(uint8_t* to, uint32_t room, const uint8_t** cursor,
                                    const uint8_t* end);
// The same step for kNarrowMasks, on a processor that also has AVX-512 VL: blocks of 64 code
// bytes with their masks in mask registers, the line's last block of them without a run taken
// as far as its codes fit, and 32 bytes at a time with masks of 32 bits near the line's end,
// while more than 32 bytes are left before end.
uint32_t DecodeShortCodesCompressedNarrow(uint8_t* to, uint32_t room, const uint8_t** cursor,
                                          const uint8_t* end);
// Codes the bytes of a 64-byte block up to its first run of 3 or more, or to blockEnd, and
// returns how many were coded; repeats, highs and longRuns are the block's masks (see
// EncodeBlock in rle_encode.cpp). Writes at most 128 bytes from *written.
uint32_t EncodeStretchesShuffled(const uint8_t* block, uint64_t repeats, uint64_t highs,
                                 uint64_t longRuns, uint32_t blockEnd, uint8_t* output,
                                 uint32_t* written);

// The AVX-512 form's line step (AVX-512 BW, VBMI and VBMI2): codes the whole line, 64 bytes a
// block (a run of 64 or more whole, however long), and returns the bytes written. Each whole
// block reads kCompressReach bytes and writes at most 130 bytes from the output's count, which
// never runs ahead of 2 bytes per byte coded; the last block (fewer than kCompressReach bytes
// left) and a long run read no byte past length and write exactly their codes; so the writes
// stay inside the 2 x length output.
constexpr uint32_t kCompressReach = 65;
uint32_t EncodeLineCompressed(const uint8_t* source, uint32_t length, uint8_t* output);
// The same where kNarrowMasks, on a processor that also has AVX-512 VL: the same blocks with
// their masks of 64 bits in mask registers.
uint32_t EncodeLineCompressedNarrow(const uint8_t* source, uint32_t length, uint8_t* output);

#endif  // PCX_RLE_STEPS_H
