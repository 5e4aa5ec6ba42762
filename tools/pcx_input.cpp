#include "pcx_input.h"

#include <cerrno>
#include <cstring>

#include "pcx/pcx_header.h"

namespace {

constexpr size_t kChunk = size_t{1} << 16;

// Reads until count bytes have come or the input ends.
int ReadUpTo(const Input& input, uint8_t* out, size_t count, size_t* got) {
    *got = 0;
    while (*got < count) {
        size_t n = 0;
        const int err = ReadInput(input, out + *got, count - *got, &n);
        if (err != 0) return err;
        if (n == 0) break;
        *got += n;
    }
    return 0;
}

// Reads a stream to its end (at most one byte past the largest file loaded), keeping only
// its length and the byte where the trailer would start.
int ReadThrough(const Input& input, PcxInput* pcx) {
    std::vector<uint8_t> tail(pcx->bytes.begin(),
                              pcx->bytes.end());  // the last bytes read, up to a trailer's
    int64_t total = static_cast<int64_t>(pcx->bytes.size());
    std::vector<uint8_t> chunk(kChunk);
    while (total <= PCX_MAX_FILE_BYTES) {
        size_t got = 0;
        const int err = ReadInput(input, chunk.data(), chunk.size(), &got);
        if (err != 0) return err;
        if (got == 0) break;
        total += static_cast<int64_t>(got);
        tail.insert(tail.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(got));
        if (tail.size() > PCX_TRAILER_BYTES)
            tail.erase(tail.begin(), tail.end() - PCX_TRAILER_BYTES);
    }
    pcx->fileSize = total;
    pcx->trailerMark = tail.size() >= PCX_TRAILER_BYTES ? tail[tail.size() - PCX_TRAILER_BYTES] : 0;
    return 0;
}

}  // namespace

int OpenPcxInput(const std::string& path, Input* input) {
    if (path != "-") return OpenInput(path, input);
    *input = StandardInput();
    return 0;
}

int ReadPcxHead(const Input& input, PcxInput* pcx, bool headOnly) {
    *pcx = PcxInput{};
    pcx->bytes.resize(PCX_HEADER_BYTES);
    size_t got = 0;
    const int err = ReadUpTo(input, pcx->bytes.data(), PCX_HEADER_BYTES, &got);
    pcx->bytes.resize(got);
    if (err != 0) return err;
    pcx_options rules{};
    rules.rules = kPcxRules;
    pcx->described = pcx_describe(pcx->bytes.data(), got, &rules, &pcx->info);
    if (input.facts.size >= 0) {  // a regular file: its size, and its byte where it is
        pcx->fileSize = input.facts.size;
        if (!headOnly) return 0;
        size_t one = 0;
        if (pcx->fileSize >= PCX_TRAILER_BYTES &&
            (ReadInputAt(input, static_cast<uint64_t>(pcx->fileSize - PCX_TRAILER_BYTES),
                         &pcx->trailerMark, 1, &one) != 0 ||
             one != 1)) {
            pcx->trailerMark = 0;
        }
        return 0;
    }
    if (got < PCX_HEADER_BYTES) {  // the stream has ended
        pcx->fileSize = static_cast<int64_t>(got);
        return 0;
    }
    // A stream is read on only for the trailer a sound header says is due.
    if (headOnly && pcx->described == PCX_OK && pcx->info.problem == PCX_ENO_PALETTE) {
        return ReadThrough(input, pcx);
    }
    return 0;
}

int ReadPcxRest(const Input& input, PcxInput* pcx) {
    if (pcx->fileSize > PCX_MAX_FILE_BYTES) return EFBIG;
    const int err = ReadAll(input, &pcx->bytes, static_cast<uint64_t>(PCX_MAX_FILE_BYTES) + 1);
    if (err != 0) return err;
    pcx->fileSize = static_cast<int64_t>(pcx->bytes.size());
    if (pcx->fileSize > PCX_MAX_FILE_BYTES) return EFBIG;
    pcx->trailerMark =
        pcx->fileSize >= PCX_TRAILER_BYTES ? pcx->bytes[pcx->bytes.size() - PCX_TRAILER_BYTES] : 0;
    return 0;
}
