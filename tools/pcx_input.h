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

// The codec's rules the tool reads PCX files by. The module's: they give the tool's outputs
// as they have been, byte for byte. The reader's rules (PCX_RULES_READER) already read more
// layouts and take some colours differently (a 1-bit image as black and white); the switch
// to them is the next issue's, and is this one line.
constexpr int kPcxRules = PCX_RULES_MODULE;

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
