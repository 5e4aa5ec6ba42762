// pcx info: the description in a PCX file's header, read from its first 128 bytes (and the
// byte where a 256-colour trailer starts), through the codec's pcx_describe.
#include <cstdio>

#include "commands.h"
#include "dcx.h"
#include "diagnosis.h"
#include "header_text.h"
#include "messages.h"
#include "pcx/pcx_header.h"
#include "pcx_input.h"
#include "printable_name.h"

namespace {

// Why a file whose header reads cannot be loaded; empty when it can.
std::string CannotLoad(const PcxInput& pcx) {
    // Size is tested before anything else, so a file over the limit is refused for its size even
    // when its header has a problem too.
    if (pcx.fileSize > PCX_MAX_FILE_BYTES) return FileTooLargeRefusal(pcx.fileSize);
    int code = pcx.info.problem;
    // The header was described alone: the trailer is looked at here.
    if (code == PCX_ENO_PALETTE && pcx.fileSize >= PCX_TRAILER_BYTES &&
        pcx.trailerMark == PCX_TRAILER_MARK) {
        // Only the missing-palette code can be cleared, and only by a file long enough to hold a
        // trailer with the mark in its place; any other problem goes to LoadRefusal unchanged.
        code = PCX_OK;
    }
    return LoadRefusal(pcx, code);
}

}  // namespace

// Returns false only when the header can't be read or is refused. A file that is described but
// can't be loaded still gives true, with the reason added to its description.
bool Info(const std::string& file, const Options& options, bool named) {
    if (IsDcxFile(file)) return DcxInfo(file, options, named);
    const std::string name = NameOf(file, kStdinName);
    Input input;
    PcxInput pcx;
    int err = OpenPcxInput(file, &input);
    if (err == 0) {
        err = ReadPcxHead(input, &pcx, true);
        // Closed as soon as the head is read, and only after a successful open; the rest works
        // from what pcx holds.
        CloseInput(&input);
    }
    // An errno value comes first, since HeaderRefusal has a header to judge only when the read
    // succeeded.
    const std::string problem = err != 0 ? ErrnoText(err) : HeaderRefusal(pcx);
    if (!problem.empty()) {
        if (options.json) {
            std::printf("{\"File\": %s, \"Error\": %s}\n", JsonString(name).c_str(),
                        JsonString(problem).c_str());
        }
        // With --json the failure is told twice: as an object on standard output, so that a reader
        // of the JSON finds an entry for this file, and as a line on standard error.
        Failed(name, problem);
        return false;
    }
    const pcx_info& h = pcx.info;
    const std::string loadProblem = CannotLoad(pcx);
    if (options.json) {
        // The file must have room for the header and the trailer together, so a byte inside the
        // header is not taken for the mark.
        const bool palette256 = pcx.fileSize >= PCX_HEADER_BYTES + PCX_TRAILER_BYTES &&
                                pcx.trailerMark == PCX_TRAILER_MARK;
        // The text brings its own leading comma because it follows the last fixed key; when the
        // file loads, the key is left out rather than printed empty.
        const std::string cannot =
            loadProblem.empty() ? "" : ", \"CannotBeLoaded\": " + JsonString(loadProblem);
        std::printf(
            "{\"File\": %s, \"BitCount\": %d, \"XDpi\": %d, \"YDpi\": %d, \"Width\": %d, "
            "\"Height\": %d, \"RowBytes\": %d, \"ImageSize\": %d, %s, \"Palette256\": %s%s}\n",
            JsonString(name).c_str(), int(h.bit_count), int(h.hdpi), int(h.vdpi), int(h.width),
            int(h.height), int(h.row_bytes), int(h.image_size), HeaderFieldsText(h, true).c_str(),
            palette256 ? "true" : "false", cannot.c_str());
        return true;
    }
    if (named) std::printf("File: %s\n", PrintableName(name).c_str());
    std::printf(
        "BitCount: %d\nXDpi: %d\nYDpi: %d\nWidth: %d\nHeight: %d\nRowBytes: %d\n"
        "ImageSize: %d\n%s",
        int(h.bit_count), int(h.hdpi), int(h.vdpi), int(h.width), int(h.height), int(h.row_bytes),
        int(h.image_size), HeaderFieldsText(h, false).c_str());
    if (!loadProblem.empty()) std::printf("Cannot be loaded: %s\n", loadProblem.c_str());
    return true;
}
