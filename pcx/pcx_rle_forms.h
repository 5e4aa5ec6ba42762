// The instruction-set forms of the run-length coders. DecodeScanLine and EncodeScanLine use the
// widest form the processor runs; every form gives the same bytes (and, decoding, the same run
// state and cursor), and the tests run each one the processor has.
#ifndef PCX_PCX_RLE_FORMS_H
#define PCX_PCX_RLE_FORMS_H

#include <stdint.h>

#include "pcx/pcx_rle.h"

constexpr int32_t RLE_FORM_CHUNKS = 0;    // 16-byte vectors (SSE2) or 64-bit words
constexpr int32_t RLE_FORM_SHUFFLES = 1;  // byte shuffles, on processors with AVX2 and POPCNT

// The widest form this build offers on this processor.
int32_t CoderWidestForm();

// DecodeScanLine in the given form; a form the processor or the build lacks gives way to
// the chunk form.
void DecodeScanLineInForm(int32_t form, uint8_t* line, uint32_t length, RunState* run,
                          PcxSource* source);
// EncodeScanLine in the given form, likewise.
uint32_t EncodeScanLineInForm(int32_t form, const uint8_t* source, uint32_t length,
                              uint8_t* output);

#endif  // PCX_PCX_RLE_FORMS_H
