// The steps of the 24-bit merge and pack, form by form, for scanline_expand.cpp, which chooses
// the form (scanline_forms.h): the word form and the choice in scanline_triples.cpp, the SSE2
// form in scanline_triples_sse2.cpp, the byte-shuffle forms (SSSE3, AVX2) in
// scanline_triples_shuffles.cpp.
#ifndef BITMAP_SCANLINE_STEPS_H
#define BITMAP_SCANLINE_STEPS_H

#include <stddef.h>
#include <stdint.h>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define SCANLINE_SSE2 1
#endif

// With GCC and Clang on x86 the shuffle forms are built for their own instruction sets, one
// function at a time, and chosen when the processor has them.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define SCANLINE_DISPATCH_X86 1
#define SCANLINE_TARGET(isa) __attribute__((target(isa)))
#endif

// Interleaves bytes bytes of each of three streams: out 3j + p = stream p byte j; writes
// exactly 3 x bytes bytes. form is one the build and processor run.
void MergeTriples(int32_t form, uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                  const uint8_t* blue, size_t bytes);
// Packs width red, green, blue pixels into a row as blue, green, red.
void PackTriples(int32_t form, uint8_t* row, const uint8_t* pixels, size_t width);

// The word form from pixel j (merge) or pixel byte p (pack) on, for what the wider forms
// leave.
void MergeTriplesWords(uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                       const uint8_t* blue, size_t j, size_t bytes);
void PackTriplesWords(uint8_t* row, const uint8_t* pixels, size_t p, size_t width);

// The SSE2 form: the whole merge; the pack's steps, returning the pixel byte it stopped at.
void MergeTriplesSse2(uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                      const uint8_t* blue, size_t bytes);
size_t PackTriplesSse2Steps(uint8_t* row, const uint8_t* pixels, size_t width);

// The shuffle forms' steps, each returning where it stopped (pixel j, or pixel byte p).
size_t MergeTriplesSsse3Steps(uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                              const uint8_t* blue, size_t j, size_t bytes);
size_t MergeTriplesAvx2Steps(uint8_t* pixels, const uint8_t* red, const uint8_t* green,
                             const uint8_t* blue, size_t bytes);
size_t PackTriplesSsse3Steps(uint8_t* row, const uint8_t* pixels, size_t width);

#endif  // BITMAP_SCANLINE_STEPS_H
