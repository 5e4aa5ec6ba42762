// The byte source over a PCX file held in memory, and the run-length code in both
// directions: a count byte (192 + n) repeats the byte after it n times; any byte below 192 is
// a literal.
#ifndef PCX_PCX_RLE_H
#define PCX_PCX_RLE_H

#include <stdint.h>

// Bytes of a file held in memory. A read at end yields 0 (the module's file block also holds
// zero bytes there, but the byte at end is never read). The owner keeps the start of the block
// and may set cursor to seek.
struct PcxSource {
    const uint8_t* cursor;
    const uint8_t* end;
};

// The decoder's run between scan lines: count repeats of value still to be written.
struct RunState {
    uint8_t count;
    uint8_t value;
};

// The next byte, advancing the cursor, while cursor <= end; past end, 0 without advancing.
uint32_t SourceReadByte(PcxSource* source);
// Two bytes, little-endian.
uint32_t SourceReadWord(PcxSource* source);

// Fills exactly length bytes of line. A run that the line cannot hold stays in *run for the
// next line; a line that ends with its run has already read the next code into *run.
void DecodeScanLine(uint8_t* line, uint32_t length, RunState* run, PcxSource* source);

// Codes length bytes into output (which holds 2 x length bytes) with runs of at most 63;
// returns the number of bytes written (0 for length 0).
uint32_t EncodeScanLine(const uint8_t* source, uint32_t length, uint8_t* output);

// The coder in the form FormsWithin(form).coder names (common/fast_forms.h), for tests.
void DecodeScanLineInForm(int32_t form, uint8_t* line, uint32_t length, RunState* run,
                          PcxSource* source);
uint32_t EncodeScanLineInForm(int32_t form, const uint8_t* source, uint32_t length,
                              uint8_t* output);

#endif  // PCX_PCX_RLE_H
