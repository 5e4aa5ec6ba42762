// The byte source, and the entry points of the run-length code in both directions, each
// handing its line to the form of the coder that CoderForm chooses (common/fast_forms.h).
// The forms live beside this file: the chunk form in rle_decode.cpp and rle_encode.cpp over
// the chunk steps of rle_chunk.h, the shuffle form's steps in rle_shuffles.cpp; pcx/README.md
// says what each does and how it is checked.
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

void DecodeScanLineInForm(int32_t form, uint8_t* line, uint32_t length, RunState* run,
                          PcxSource* source) {
#if defined(RLE_SHUFFLES)
    if (CoderForm(form) == FORM_AVX2) {
        DecodeScanLineShuffles(line, length, run, source);
        return;
    }
#endif
    (void)form;
    DecodeScanLineChunks(line, length, run, source);
}

void DecodeScanLine(uint8_t* line, uint32_t length, RunState* run, PcxSource* source) {
#if defined(RLE_SHUFFLES)
    // Chosen on the first call: a scan line costs one check, not a choice.
    static const bool shuffles = CoderForm(ProcessorForm()) == FORM_AVX2;
    if (shuffles) {
        DecodeScanLineShuffles(line, length, run, source);
        return;
    }
#endif
    DecodeScanLineChunks(line, length, run, source);
}

uint32_t EncodeScanLineInForm(int32_t form, const uint8_t* source, uint32_t length,
                              uint8_t* output) {
#if defined(RLE_SHUFFLES)
    if (CoderForm(form) == FORM_AVX2) return EncodeScanLineShuffles(source, length, output);
#endif
    (void)form;
    return EncodeScanLineChunks(source, length, output);
}

uint32_t EncodeScanLine(const uint8_t* source, uint32_t length, uint8_t* output) {
#if defined(RLE_SHUFFLES)
    static const bool shuffles = CoderForm(ProcessorForm()) == FORM_AVX2;
    if (shuffles) return EncodeScanLineShuffles(source, length, output);
#endif
    return EncodeScanLineChunks(source, length, output);
}
