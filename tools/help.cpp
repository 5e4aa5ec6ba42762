/*
 * Holds the tool's command-line texts as constant strings and prints them. HelpOf pairs a command
 * name with its text; Help looks the name up there and falls back to Usage when it gets null. Help
 * that was asked for goes to standard output, while Usage writes to standard error and returns the
 * usage status, so a program reading standard output gets no complaint mixed in. The texts are
 * plain literals: limits and defaults quoted in them do not follow the code that applies them.
 */
#include "help.h"

#include <cstdio>

#include "messages.h"
#include "printable_name.h"

namespace {

// Usage and Help share this text, one for a mistake and the other for a plain 'pcx help'. A new
// command needs a line in both lists here, a text of its own and a branch in HelpOf.
const char kUsage[] =
    "usage: pcx info [--json] FILE.pcx...\n"
    "       pcx load [OPTIONS] [--max-pixels N] FILE.pcx OUT\n"
    "       pcx load [OPTIONS] [-j N] [--out-dir DIR] FILE.pcx...\n"
    "       pcx save [OPTIONS] [--max-pixels N] IN OUT.pcx\n"
    "       pcx save [OPTIONS] [-j N] [--out-dir DIR] IN...\n"
    "       pcx dcx [--packed] OUT.dcx IN...\n"
    "       pcx help [COMMAND]\n"
    "       pcx --version\n"
    "\n"
    "commands:\n"
    "  info   print the image description held in a PCX file's header\n"
    "  load   convert PCX files to BMP, PNG, netpbm (PBM, PGM, PPM) or PAM files\n"
    "  save   convert BMP, PNG, netpbm or PAM files to PCX files\n"
    "  dcx    build a multi-page DCX file from images\n"
    "\n"
    "'-' names standard input or output. Run 'pcx COMMAND --help' for more.\n"
    "Exit status: 0 done, 1 failed, 2 usage error.\n";

// The header field names and their order repeat what HeaderFieldsText prints in words, from
// Version to Colormap. Renaming or adding a field there calls for the same change here, in the
// part on plain lines and the part on --json, since nothing ties them together at compile time.
const char kInfoHelp[] =
    "usage: pcx info [--json] FILE.pcx...\n"
    "\n"
    "Prints the description of each FILE.pcx ('-' for standard input), read from its\n"
    "128-byte header, one 'Name: value' line each: BitCount, XDpi, YDpi, Width, Height,\n"
    "RowBytes, ImageSize, then every header field: Version, Encoding, BitsPerPixel (per\n"
    "plane), Planes, BytesPerLine, PaletteInfo, Window (Xmin Ymin Xmax Ymax), Screen and\n"
    "Colormap (16 entries RRGGBB). With several files each description starts with a 'File:'\n"
    "line. A DCX file gives 'Pages: N', then each page's description after 'Page: N'.\n"
    "When the header describes no image that can be loaded, a last line\n"
    "'Cannot be loaded: REASON' says why.\n"
    "\n"
    "  --json   one JSON object a line per file: the file, those fields, and the layout\n"
    "           (Version, BitsPerPixel, Planes, BytesPerLine, Palette256: whether the\n"
    "           256-colour trailer is there), Encoding, PaletteInfo, Window, Screen and\n"
    "           Colormap (48 numbers), Page for a DCX page, and CannotBeLoaded with the\n"
    "           reason where that line would be; for a file that fails, the file and Error\n";

// How an existing output is replaced, for both commands' help.
#define PCX_OUTPUT_HELP(OUT)                                                                  \
    "An existing " OUT                                                                        \
    " is replaced only when the whole new file has been written; on\n"                        \
    "failure it is left as it was. The new file takes its mode (and its owner and group\n"    \
    "where allowed). A symbolic link is followed: the file it leads to is replaced and the\n" \
    "link stays. Other hard links to a replaced file keep the old contents. A device, FIFO\n" \
    "or terminal is written to in place.\n"

// PCX_OUTPUT_HELP is joined in as adjacent string literals, so its argument has to be a literal
// too. Its text ends with its own newline, and the "\n" on either side makes the blank lines. The
// memory figure for the pixel limit is 178956970 x 3 bytes = 536870910, two short of 512 MiB.
const char kLoadHelp[] =
    "usage: pcx load [OPTIONS] FILE.pcx OUT\n"
    "       pcx load [OPTIONS] [-j N] [--out-dir DIR] FILE.pcx...\n"
    "\n"
    "Loads FILE.pcx (1 bit with 1 or 4 planes, 4 bits, 8 bits with 1 or 3 planes) and writes\n"
    "it as BMP (uncompressed, 1, 4, 8 or 24 bits), PNG (colour-mapped at 1, 4 or 8 bits, or\n"
    "RGB), PBM, PGM or PPM (raw), PNM (the smallest of the three that keeps every colour) or\n"
    "PAM (BLACKANDWHITE, GRAYSCALE or RGB, the same way), chosen by OUT's extension (BMP\n"
    "when it has none) or --to. RGBA files (8 bits in 4 planes) keep their alpha in BMP (32\n"
    "bits), PNG and PAM (RGB_ALPHA). '-' reads standard input and writes standard output\n"
    "(with --to).\n"
    "\n" PCX_OUTPUT_HELP("OUT")
    "\n"
    "Given several files (or one, or -j or --out-dir, or a second name ending in .pcx), each\n"
    "is converted to a file of the same name with the new extension, beside it or in DIR.\n"
    "A failure prints its line and the others go on; a last line sums up.\n"
    "\n"
    "  --to FORMAT      bmp, png, pbm, pgm, ppm or pnm\n"
    "  -j, --jobs N     convert N files at a time (default: the number of processors)\n"
    "  --out-dir DIR    write the outputs in DIR\n"
    "  --max-pixels N   refuse a file whose header claims more than N pixels (default\n"
    "                   178956970, about 512 MiB at 24 bits); 0 for no limit\n"
    "  --strict         refuse a damaged file (data cut short or runs past the image)\n"
    "                   instead of loading it with black for the missing rows and a warning\n"
    "  --page N         of a DCX file, only page N (from 1), written to OUT itself; without\n"
    "                   it every page is written, to OUT-1.EXT, OUT-2.EXT ...\n"
    "  -q, --quiet      show no progress bar on the terminal\n";

// The size limits quoted are the ones PcxSizeRefusal tests: 65536 rows, and 65536 pixels across at
// 1 and 4 bits but 65535 at 8 and 24. A change to either has to be made in both.
const char kSaveHelp[] =
    "usage: pcx save [OPTIONS] [--max-pixels N] IN OUT.pcx\n"
    "       pcx save [OPTIONS] [-j N] [--out-dir DIR] IN...\n"
    "\n"
    "Reads IN, a BMP (uncompressed, bottom-up, 40-byte header; 1, 4, 8 or 24 bits), PNG or\n"
    "netpbm (PBM, PGM, PPM, plain or raw) or PAM (P7: BLACKANDWHITE, GRAYSCALE, RGB and\n"
    "their _ALPHA types, maxval up to 65535) file, told apart by its first bytes, and saves it\n"
    "as a version 5 run-length coded PCX file. PNG palette and grey images become 1-, 4- or\n"
    "8-bit bitmaps, RGB 24 bits, 16-bit samples are reduced to 8. Its width and height may be\n"
    "at most 65536 pixels, and a line at most 65535 bytes (65535 pixels at 8 and 24 bits).\n"
    "'-' reads standard input and writes standard output.\n"
    "\n" PCX_OUTPUT_HELP("OUT.pcx")
    "\n"
    "Given several files (or one, or -j or --out-dir, or a second name ending in .bmp, .png,\n"
    ".pbm, .pgm, .ppm or .pnm), each is saved as a .pcx file of the same name, beside it or\n"
    "in DIR. A failure prints its line and the others go on; a last line sums up.\n"
    "\n"
    "  --packed            3 to 16 colours as 4 bits in 1 plane, as the module writes them;\n"
    "                      without it 1 bit in 4 planes, which every common reader opens\n"
    "  --flatten[=COLOUR]  composite transparent pixels on white, or on COLOUR (RRGGBB in\n"
    "                      hexadecimal, with or without '#'); without it they are refused\n"
    "  --alpha             keep transparency: an image with alpha (PNG, PAM) is saved as\n"
    "                      RGBA, 8 bits in 4 planes\n"
    "  --max-pixels N      refuse an image of more than N pixels, from its header (default\n"
    "                      178956970); 0 for no limit\n"
    "  -j, --jobs N        convert N files at a time (default: the number of processors)\n"
    "  --out-dir DIR       write the outputs in DIR\n"
    "  -q, --quiet         show no progress bar on the terminal\n";

// A DCX page table has 1024 offsets and ends with a zero one, which leaves room for 1023 pages.
const char kDcxHelp[] =
    "usage: pcx dcx [--packed] [--alpha] [--flatten[=COLOUR]] OUT.dcx IN...\n"
    "\n"
    "Builds the multi-page DCX file OUT.dcx, one page for each IN (BMP, PNG, netpbm or PCX;\n"
    "every page of a DCX file), each in the layout every common reader opens for its colours\n"
    "(2 colours 1 bit, 3 to 16 colours 1 bit in 4 planes, or 4 bits with --packed, 256\n"
    "colours 8 bits, RGB 24 bits): the pages' depths may differ. At most 1023 pages.\n"
    "'pcx info' describes each page of a DCX file and 'pcx load' writes each page.\n";

}  // namespace

// An empty complaint prints the usage alone, without a bare "pcx:" line. The complaint can hold
// words typed by the user, as the unknown command in Help does, so it is printed as an argument,
// where a percent sign is not read as a format.
int Usage(const std::string& complaint) {
    if (!complaint.empty()) std::fprintf(stderr, "pcx: %s\n", PrintableName(complaint).c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// The match is exact and minds case, so "Load" gives null, and so does "help". The pointers lead
// to constants that last as long as the program, so callers do not free them.
const char* HelpOf(const std::string& command) {
    if (command == "info") return kInfoHelp;
    if (command == "load") return kLoadHelp;
    if (command == "save") return kSaveHelp;
    if (command == "dcx") return kDcxHelp;
    return nullptr;
}

int Help(const std::string& command) {
    if (command.empty()) {
        std::fputs(kUsage, stdout);
        return FinishStdout(kExitOk);
    }
    const char* help = HelpOf(command);
    // Nothing has gone to standard output at this point, so an unknown command leaves it empty.
    if (help == nullptr) return Usage("unknown command '" + command + "'");
    std::fputs(help, stdout);
    return FinishStdout(kExitOk);
}
