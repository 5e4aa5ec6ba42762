// PCX inputs read into memory, as far as a command needs them: the header and the byte where
// a 256-colour trailer would start (info), or the whole file (load). A stream is refused from
// its first bytes when they are no PCX header, and read no further than the largest file
// the tool loads.
#ifndef TOOLS_PCX_INPUT_H
#define TOOLS_PCX_INPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "pcx/pcx.h"
#include "system.h"

// The codec's rules the tool reads PCX files by: the reader's, which read every layout of
// files in the wild (README, "PCX files in the wild"); on the module's five layouts they give
// the module's pixels but in the cases listed there.
constexpr int kPcxRules = PCX_RULES_READER;

struct PcxInput {
    Bytes bytes;              // the header, or the whole file
    int64_t fileSize = -1;    // bytes of the whole input; -1 when not read to the end
    uint8_t trailerMark = 0;  // the byte where the trailer starts (0 when shorter)
    pcx_info info{};
    int described = PCX_EEMPTY;  // what pcx_describe said of the header
};

// Opens the input ("-" for standard input); an errno value when it cannot be.
int OpenPcxInput(const std::string& path, Input* input);

// The header, described, and the size of a regular file. With headOnly (no ReadPcxRest to
// follow), also the trailer byte: a regular file's is read where it is, and a stream is read
// to its end (its length and trailer byte kept, not its bytes) when the header says a
// trailer is due. 0 or an errno value.
int ReadPcxHead(const Input& input, PcxInput* pcx, bool headOnly);

// The whole file, after ReadPcxHead without headOnly. 0, an errno value, or EFBIG when
// it is larger than the tool loads (PCX_MAX_FILE_BYTES).
int ReadPcxRest(const Input& input, PcxInput* pcx);

#endif  // TOOLS_PCX_INPUT_H
