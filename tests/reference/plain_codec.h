// Plain forms of the module's hot loops, written as the format describes them, one byte or
// one pixel at a time. The fast routines must give exactly the same bytes.
#ifndef TESTS_REFERENCE_PLAIN_CODEC_H
#define TESTS_REFERENCE_PLAIN_CODEC_H

#include <stdint.h>

#include "pcx/pcx_rle.h"

void PlainDecodeScanLine(uint8_t* line, uint32_t length, RunState* run, PcxSource* source);
uint32_t PlainEncodeScanLine(const uint8_t* source, uint32_t length, uint8_t* output);
void PlainUnpackPlaneLine(uint8_t* pixels, const uint8_t* line, uint32_t bytesPerLine,
                          uint32_t planes, uint32_t bits);
void PlainMergePlaneLines(uint8_t* pixels, const uint8_t* line, uint32_t bytesPerLine,
                          uint32_t planes, uint32_t bits);
void PlainPackBitmapRow(uint8_t* row, const uint8_t* pixels, uint32_t width, uint32_t bits);
// The saver's split of a 24-bit row (blue, green, red) into red, green and blue plane lines of
// bytesPerLine bytes, 0 past the width.
void PlainSplitRgbRow(uint8_t* planes, const uint8_t* row, uint32_t width, uint32_t bytesPerLine);

#endif  // TESTS_REFERENCE_PLAIN_CODEC_H
