// The fast routines of the codec, the forms each one has, and the one place where the processor
// is examined.
//
// A form is one way of writing a routine: the word form runs on any processor, a wider form
// uses an instruction set that the build or the processor may lack. Every form of a routine
// gives the same bytes; the tests and fuzz targets run each form this build has against the
// plain loops of tests/reference/ (pcx/README.md has the vocabulary and the table of routines,
// forms, tests and fuzz targets).
//
// The routines, their forms, and the chooser that picks one:
// - DecodeScanLine, EncodeScanLine: chunks (SSE2 vectors, or 64-bit words), AVX2; CoderForm.
// - MergePlaneLines (8 bits, 3 planes), CopyTriplePlanesToRow: words, SSE2, SSSE3, AVX2;
//   TriplesForm.
// - PackBitmapRow (24 bits): words, SSE2, SSSE3 (taken for AVX2 too); TriplesForm.
// - CopyFourPlanesToRow (1 bit, 4 planes): table (words), SSSE3, AVX2; QuadsForm.
// - UnpackPlaneLine, PackBitmapRow (4 bits): words, SSE2; NibblesForm.
// - SplitRgbRow (saving 24 bits): plain, SSE2, SSSE3, AVX2; SplitForm.
// - The 1- and 8-bit steps have their word form only.
//
// ProcessorForm() examines the processor once per process and keeps the answer; each routine
// runs the form its chooser gives for it, chosen on its first call and kept. The *InForm functions
// run a routine in the form a chooser gives for the form asked, so that tests can run each one;
// each is declared beside its routine.
//
// Built with -DPCX_FORMS=portable (PCX_PORTABLE_FORMS defined), the module has no form wider
// than words: ProcessorForm() gives FORM_WORDS and no form written with vector intrinsics is
// compiled in (the compiler may still use the baseline's SSE2 for code of its own).
// Without SSE2 in the build's baseline (32-bit x86 by default) the SSE2 forms are left out,
// while SSSE3 and AVX2 forms, each function built for its own instruction set with
// FAST_FORM_TARGET, stay.
#ifndef COMMON_FAST_FORMS_H
#define COMMON_FAST_FORMS_H

#include <stdint.h>

constexpr int32_t FORM_WORDS = 0;  // plain loops and 64-bit words: any processor
constexpr int32_t FORM_SSE2 = 1;   // 16-byte vectors, shifts and masks
constexpr int32_t FORM_SSSE3 = 2;  // 16-byte byte shuffles
constexpr int32_t FORM_AVX2 = 3;   // 32-byte vectors and byte shuffles, with POPCNT

// SSE2 forms: where the build's baseline has SSE2 (every x86-64 build).
#if !defined(PCX_PORTABLE_FORMS) && defined(__SSE2__)
#define FAST_FORMS_SSE2 1
#endif

// SSSE3 and AVX2 forms: with GCC and Clang on x86, each function carrying its own target
// attribute, never a whole file built with -mavx2 (whose inline functions from shared headers
// the linker could then pick for the other forms).
#if !defined(PCX_PORTABLE_FORMS) && (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
#define FAST_FORMS_X86 1
#define FAST_FORM_TARGET(isa) __attribute__((target(isa)))
#endif

// The widest form this processor runs, as far as this build knows forms: examined on the first
// call, kept for the life of the process.
int32_t ProcessorForm();

// form, or the processor's when that is narrower.
int32_t FormWithin(int32_t form);

// The form a routine runs when asked for form: the widest it has in this build that is neither
// wider than form nor than the processor's.
int32_t CoderForm(int32_t form);
int32_t TriplesForm(int32_t form);
int32_t QuadsForm(int32_t form);
int32_t NibblesForm(int32_t form);
int32_t SplitForm(int32_t form);

// The forms this process runs, one word per chooser ("coder=avx2 triples=avx2 quads=avx2
// nibbles=sse2 split=avx2"), for people: the text of the forms chosen for ProcessorForm().
const char* FastFormsText();

#endif  // COMMON_FAST_FORMS_H
