// The instruction-set forms of the run-length decoder. DecodeScanLine uses the widest form the
// processor runs; every form gives the same bytes, run state and cursor, and the tests run each
// one the processor has.
#ifndef PCX_PCX_RLE_FORMS_H
#define PCX_PCX_RLE_FORMS_H

#include <stdint.h>

#include "pcx/pcx_rle.h"

constexpr int32_t RLE_FORM_CHUNKS = 0;    // 16-byte vectors (SSE2) or 64-bit words
constexpr int32_t RLE_FORM_SHUFFLES = 1;  // 32-byte byte shuffles (AVX2) for short codes

// The widest form this build offers on this processor.
int32_t DecoderWidestForm();

// DecodeScanLine in the given form; a form the processor or the build lacks gives way to
// the chunk form.
void DecodeScanLineInForm(int32_t form, uint8_t* line, uint32_t length, RunState* run,
                          PcxSource* source);

#endif  // PCX_PCX_RLE_FORMS_H
