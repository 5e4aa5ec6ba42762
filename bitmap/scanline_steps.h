// The steps of the expansion's wider forms, for scanline_expand.cpp: the 24-bit merge and pack
// in words with the choice among their forms (scanline_triples.cpp), the SSE2 forms of the
// 24-bit and 4-bit steps (scanline_sse2.cpp), the byte-shuffle forms, SSSE3 and AVX2, and the
// merge's AVX-512 form (scanline_shuffles.cpp). The forms and the record of those chosen are in
// common/fast_forms.h.
#ifndef BITMAP_SCANLINE_STEPS_H
#define BITMAP_SCANLINE_STEPS_H

#include <stddef.h>
#include <stdint.h>

#include "common/fast_forms.h"

// The per-pixel 4-bit pack, for remainders and for words holding wider values.
inline void PackPixel4(uint8_t* row, const uint8_t* pixels, size_t i) {
    row[i / 2] = static_cast<uint8_t>(row[i / 2] | (i % 2 == 0 ? pixels[i] << 4 : pixels[i]));
}

// Interleaves bytes bytes of each of three streams: out 3j + p = stream p byte j; writes
// exactly 3 x bytes bytes. form is one the build and processor run. streamed asks for the
// output to go past the cache where the form can (AVX-512); the bytes are the same.
void MergeTriples(int32_t form, uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                  const uint8_t* blue, size_t bytes, bool streamed);
// Packs width red, green, blue pixels into a row as blue, green, red.
void PackTriples(int32_t form, uint8_t* row, const uint8_t* pixels, size_t width);

// The word form from pixel j (merge) or pixel byte p (pack) on, for what the wider forms
// leave.
void MergeTriplesWords(uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                       const uint8_t* blue, size_t j, size_t bytes);
void PackTriplesWords(uint8_t* row, const uint8_t* pixels, size_t p, size_t width);

// The SSE2 form: the whole merge; the pack's steps, returning the pixel byte it stopped at; the
// 4-bit unpack's and pack's steps, returning the source byte or pixel they stopped at.
void MergeTriplesSse2(uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                      const uint8_t* blue, size_t bytes);
size_t PackTriplesSse2Steps(uint8_t* row, const uint8_t* pixels, size_t width);
size_t UnpackBits4Sse2Steps(uint8_t* pixels, const uint8_t* line, size_t bytes);
size_t PackBits4Sse2Steps(uint8_t* row, const uint8_t* pixels, size_t width);

// The shuffle forms' steps, each returning where it stopped (pixel j, or pixel byte p).
size_t MergeTriplesSsse3Steps(uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                              const uint8_t* blue, size_t j, size_t bytes);
size_t MergeTriplesAvx2Steps(uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                             const uint8_t* blue, size_t bytes);
size_t PackTriplesSsse3Steps(uint8_t* row, const uint8_t* pixels, size_t width);
// The AVX-512 form of the merge, whole (AVX-512 BW and VBMI); streamed, with non-temporal
// stores of the output's whole 64-byte lines and a store fence at the end.
void MergeTriplesAvx512(uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                        const uint8_t* blue, size_t bytes, bool streamed);

#endif  // BITMAP_SCANLINE_STEPS_H
