// The run-length coder on arbitrary bytes, against the plain reference loops.
//
// Input: two bytes of line length, one byte of line count (its top bit allows up to 4 lines
// of up to 65536 bytes, else up to 16 of up to 256), the starting run (count, value), then the code
// bytes. The code bytes sit in a buffer with exactly the 10 zero bytes a loaded file has after its
// end, and every line buffer is exactly its length, so any read or write beyond either is caught.
// Decoding: every form of the fast decoder and the plain one fill the same lines, and after
// every line their bytes, run state and cursor agree. Encoding: the code bytes taken as one line
// give the same output from every form of the fast encoder and the plain one, within
// 2 x length, and decode back to themselves.
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/fast_forms.h"
#include "fuzz/fuzz_support.h"
#include "pcx/pcx_rle.h"
#include "tests/reference/forms_to_check.h"
#include "tests/reference/plain_codec.h"

namespace {

constexpr size_t kPadding = 10;

constexpr size_t kPrefix = 5;

// The bytes followed by exactly kPadding zero bytes, in a buffer of exactly that size.
std::unique_ptr<uint8_t[]> Padded(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> padded(new uint8_t[size + kPadding]);
    if (size != 0) std::memcpy(padded.get(), data, size);
    std::memset(padded.get() + size, 0, kPadding);
    return padded;
}

void CheckDecode(int32_t form, const uint8_t* data, size_t size) {
    const bool wide = (data[2] & 0x80) != 0;
    const uint32_t length = wide ? 1u + (data[0] | uint32_t{data[1]} << 8) : 1u + data[0];
    const uint32_t lines = 1u + (data[2] & (wide ? 0x03 : 0x0F));
    const RunState start{data[3], data[4]};
    const uint8_t* codes = data + kPrefix;
    const size_t codeBytes = size - kPrefix;

    const std::unique_ptr<uint8_t[]> padded = Padded(codes, codeBytes);
    PcxSource fast{padded.get(), padded.get() + codeBytes};
    PcxSource plain = fast;
    RunState fastRun = start;
    RunState plainRun = start;
    const std::unique_ptr<uint8_t[]> fastLine(new uint8_t[length]);
    const std::unique_ptr<uint8_t[]> plainLine(new uint8_t[length]);
    for (uint32_t n = 0; n < lines; ++n) {
        // Different fillings, so a byte that either decoder leaves unwritten shows.
        std::memset(fastLine.get(), 0xA5, length);
        std::memset(plainLine.get(), 0x5A, length);
        DecodeScanLineInForm(form, fastLine.get(), length, &fastRun, &fast);
        PlainDecodeScanLine(plainLine.get(), length, &plainRun, &plain);
        FUZZ_CHECK(std::memcmp(fastLine.get(), plainLine.get(), length) == 0);
        FUZZ_CHECK(fastRun.count == plainRun.count && fastRun.value == plainRun.value);
        FUZZ_CHECK(fast.cursor == plain.cursor);
        FUZZ_CHECK(fast.cursor <= fast.end + 1);
    }
}

void CheckEncode(const uint8_t* line, uint32_t length) {
    const std::unique_ptr<uint8_t[]> fast(new uint8_t[2 * size_t{length}]);
    const std::unique_ptr<uint8_t[]> plain(new uint8_t[2 * size_t{length}]);
    const uint32_t plainBytes = PlainEncodeScanLine(line, length, plain.get());
    uint32_t fastBytes = 0;
    for (const int32_t form : FormsToCheck(&FastForms::coder)) {
        fastBytes = EncodeScanLineInForm(form, line, length, fast.get());
        FUZZ_CHECK(fastBytes == plainBytes);
        FUZZ_CHECK(fastBytes <= 2 * length);
        FUZZ_CHECK(std::memcmp(fast.get(), plain.get(), fastBytes) == 0);
    }

    // Decoded again, the codes give the line back, and the decoder stands on the zero byte
    // after them, read as the next code.
    const std::unique_ptr<uint8_t[]> padded = Padded(fast.get(), fastBytes);
    PcxSource source{padded.get(), padded.get() + fastBytes};
    RunState run{0, 0};
    const std::unique_ptr<uint8_t[]> decoded(new uint8_t[length]);
    DecodeScanLine(decoded.get(), length, &run, &source);
    FUZZ_CHECK(length == 0 || std::memcmp(decoded.get(), line, length) == 0);
    FUZZ_CHECK(source.cursor == source.end + 1);
    FUZZ_CHECK(run.count == 1 && run.value == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kPrefix) return 0;
    const Held before = TakeHeld();
    for (const int32_t form : FormsToCheck(&FastForms::coder)) CheckDecode(form, data, size);
    CheckEncode(data + kPrefix, static_cast<uint32_t>(size - kPrefix));
    FUZZ_CHECK(NothingHeldSince(before));
    return 0;
}
