// The fast routines of the codec, the forms each one has, and the one record of the forms this
// process runs.
//
// A form is one way of writing a routine: the word form runs on any processor, a wider form
// uses an instruction set that the build or the processor may lack. Every form of a routine
// gives the same bytes; the tests and fuzz targets run each form this build has against the
// plain loops of tests/reference/ (pcx/README.md has the vocabulary and the table of routines,
// forms, tests and fuzz targets).
//
// The routines, their forms, and their field of FastForms:
// - DecodeScanLine, EncodeScanLine: words (64-bit word chunks), SSE2 (16-byte chunks), AVX2
//   (SSE2 chunks with byte-shuffle steps), AVX-512 (SSE2 chunks with a 64-byte byte-compress
//   step decoding and a 64-byte permute-and-compress step coding); coder.
// - MergePlaneLines (8 bits, 3 planes), CopyTriplePlanesToRow: words, SSE2, SSSE3, AVX2,
//   AVX-512 (byte permutes of two sources, VBMI); triples.
// - PackBitmapRow (24 bits): words, SSE2, SSSE3 (taken for AVX2 and AVX-512 too); triples.
// - CopyFourPlanesToRow (1 bit, 4 planes): table (words), SSSE3, AVX2, AVX-512 (BW with GFNI
//   bit matrix products); quads.
// - UnpackPlaneLine, PackBitmapRow (4 bits): words, SSE2; nibbles.
// - SplitRgbRow (saving 24 bits): plain, SSE2, SSSE3, AVX2, AVX-512 (byte permutes); split.
// - The 1- and 8-bit steps have their word form only.
//
// ChosenForms() is filled once per process, in fast_forms.cpp: the processor is examined there
// and nowhere else, and each routine switches on its own field of the record. The environment
// variable TQ7PCX_FORMS (words, sse2, ssse3, avx2 or avx512) narrows every field to at most that
// form for the whole process; it changes which form runs, never a byte of output. The *InForm
// functions, declared beside their routines, run a routine in the form FormsWithin gives for
// a form asked, so that tests can run each one.
//
// Built with -DPCX_FORMS=portable (PCX_PORTABLE_FORMS defined), the codec has no form wider
// than words: ProcessorForm() gives FORM_WORDS and no form written with vector intrinsics is
// compiled in (the compiler may still use the baseline's SSE2 for code of its own).
// Without SSE2 in the build's baseline (32-bit x86 by default) the expansion's SSE2 forms are
// left out, while the coder's SSE2, AVX2 and AVX-512 forms and the SSSE3, AVX2 and AVX-512 forms
// of the expansion, each function built for its own instruction set with FAST_FORM_TARGET, stay.
#ifndef COMMON_FAST_FORMS_H
#define COMMON_FAST_FORMS_H

#include <stdint.h>

constexpr int32_t FORM_WORDS = 0;   // plain loops and 64-bit words: any processor
constexpr int32_t FORM_SSE2 = 1;    // 16-byte vectors, shifts and masks
constexpr int32_t FORM_SSSE3 = 2;   // 16-byte byte shuffles
constexpr int32_t FORM_AVX2 = 3;    // 32-byte vectors and byte shuffles, with POPCNT and BMI1
constexpr int32_t FORM_AVX512 = 4;  // 64-byte vectors, byte permutes, compress and expand
                                    // (AVX-512 BW, VL, VBMI, VBMI2), bit matrix products
                                    // (GFNI), with BMI1 and BMI2

// SSE2 forms of the expansion: where the build's baseline has SSE2 (every x86-64 build).
#if !defined(PCX_PORTABLE_FORMS) && defined(__SSE2__)
#define FAST_FORMS_SSE2 1
#endif

// Forms built function by function for their instruction set (the coder's SSE2, AVX2 and
// AVX-512 forms, the SSSE3, AVX2 and AVX-512 forms of the expansion): with GCC and Clang on x86,
// each function carrying its own target attribute, never a whole file built with -mavx2 (whose
// inline functions from shared headers the linker could then pick for the other forms).
#if !defined(PCX_PORTABLE_FORMS) && (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
#define FAST_FORMS_X86 1
#define FAST_FORM_TARGET(isa) __attribute__((target(isa)))
#endif

// The form each group of fast routines runs: one of FORM_*, never wider than the build has
// for that group or the processor runs.
struct FastForms {
    int32_t coder;    // DecodeScanLine, EncodeScanLine
    int32_t triples;  // 24 bits: MergePlaneLines, CopyTriplePlanesToRow, PackBitmapRow
    int32_t quads;    // CopyFourPlanesToRow
    int32_t nibbles;  // 4 bits: UnpackPlaneLine, PackBitmapRow
    int32_t split;    // SplitRgbRow
};

// The forms this process runs: FormsWithin the processor's form, narrowed by TQ7PCX_FORMS.
// Filled on the first call, kept for the life of the process.
const FastForms& ChosenForms();

// The widest form this processor runs, as far as this build knows forms: examined on the first
// call, kept for the life of the process. TQ7PCX_FORMS does not change it.
int32_t ProcessorForm();

// The form of every group when asked for form: the widest each has in this build that is
// neither wider than form nor than the processor's.
FastForms FormsWithin(int32_t form);

// The forms this process runs, one word per group ("coder=avx2 triples=avx2 quads=avx2
// nibbles=sse2 split=avx2"), for people: the text of ChosenForms().
const char* FastFormsText();

#endif  // COMMON_FAST_FORMS_H
