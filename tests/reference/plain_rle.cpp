// The run-length code one byte at a time, step by step as the format describes it.
#include "tests/reference/plain_codec.h"

// Decodes and encodes run-length lines as a reference. The decoder keeps an unfinished run in
// RunState, so it flows into the next line; the encoder starts afresh on each call.
void PlainDecodeScanLine(uint8_t* line, uint32_t length, RunState* run, PcxSource* source) {
    uint32_t i = 0;
    for (;;) {
        while (run->count != 0 && i < length) {
            line[i] = run->value;
            ++i;
            --run->count;
        }
        if (run->count != 0) return;
        const uint32_t code = SourceReadByte(source);
        if (code >= 192) {
            run->count = static_cast<uint8_t>(code - 192);
            run->value = static_cast<uint8_t>(SourceReadByte(source));
        } else {
            run->count = 1;
            run->value = static_cast<uint8_t>(code);
        }
        // Tested only after a code is read, so a filled line already holds the next code: 194, 7,
        // 9 with length 2 leaves count 1, value 9.
        if (i >= length) return;
    }
}

static uint32_t PlainEmitRun(uint8_t* output, uint32_t written, uint8_t value, uint32_t n) {
    // A lone 200 would read as a count byte, so it becomes 193, 200.
    if (n > 1 || value >= 192) {
        output[written] = static_cast<uint8_t>(192 + n);
        output[written + 1] = value;
        return written + 2;
    }
    output[written] = value;
    return written + 1;
}

uint32_t PlainEncodeScanLine(const uint8_t* source, uint32_t length, uint8_t* output) {
    if (length == 0) return 0;
    uint32_t written = 0;
    uint8_t value = source[0];
    uint32_t n = 1;
    for (uint32_t i = 1; i < length; ++i) {
        // 192 + 63 is 255, the largest count byte; 64 fives become 255, 5, 5.
        if (source[i] == value && n < 63) {
            ++n;
        } else {
            written = PlainEmitRun(output, written, value, n);
            value = source[i];
            n = 1;
        }
    }
    return PlainEmitRun(output, written, value, n);
}
