// The byte source, and the entry points of the run-length code in both directions, each
// handing its line to the form of the coder that the coder field of ChosenForms names
// (common/fast_forms.h). The forms live beside this file: the word and SSE2 forms in
// rle_decode.cpp and rle_encode.cpp over the chunk steps of rle_chunk.h, the AVX2 form's
// shuffle steps in rle_shuffles.cpp; pcx/README.md says what each does and how it is checked.
#include "pcx/pcx_rle.h"

#include "common/fast_forms.h"
#include "pcx/rle_steps.h"

uint32_t SourceReadByte(PcxSource* source) {
    return ReadAt(&source->cursor, source->end);
}

uint32_t SourceReadWord(PcxSource* source) {
    const uint32_t low = SourceReadByte(source);
    const uint32_t high = SourceReadByte(source);
    return low | (high << 8);
}

namespace {

void Decode(int32_t coder, uint8_t* line, uint32_t length, RunState* run, PcxSource* source) {
    switch (coder) {
#if defined(RLE_SSE2)
        case FORM_AVX512:
            DecodeScanLineCompressed(line, length, run, source);
            return;
        case FORM_AVX2:
            DecodeScanLineShuffles(line, length, run, source);
            return;
        case FORM_SSE2:
            DecodeScanLineSse2(line, length, run, source);
            return;
#endif
        default:
            DecodeScanLineWords(line, length, run, source);
            return;
    }
}

uint32_t Encode(int32_t coder, const uint8_t* source, uint32_t length, uint8_t* output) {
    switch (coder) {
#if defined(RLE_SSE2)
        case FORM_AVX512:
            return EncodeScanLineCompressed(source, length, output);
        case FORM_AVX2:
            return EncodeScanLineShuffles(source, length, output);
        case FORM_SSE2:
            return EncodeScanLineSse2(source, length, output);
#endif
        default:
            return EncodeScanLineWords(source, length, output);
    }
}

}  // namespace

void DecodeScanLine(uint8_t* line, uint32_t length, RunState* run, PcxSource* source) {
    Decode(ChosenForms().coder, line, length, run, source);
}

void DecodeScanLineInForm(int32_t form, uint8_t* line, uint32_t length, RunState* run,
                          PcxSource* source) {
    Decode(FormsWithin(form).coder, line, length, run, source);
}

uint32_t EncodeScanLine(const uint8_t* source, uint32_t length, uint8_t* output) {
    return Encode(ChosenForms().coder, source, length, output);
}

uint32_t EncodeScanLineInForm(int32_t form, const uint8_t* source, uint32_t length,
                              uint8_t* output) {
    return Encode(FormsWithin(form).coder, source, length, output);
}
