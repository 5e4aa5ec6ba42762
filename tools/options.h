// The command line: what a command was asked to do besides naming its files.
#ifndef TOOLS_OPTIONS_H
#define TOOLS_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "imagefile/image_format.h"
#include "imagefile/png_file.h"

// Loads and saves are refused above this many pixels unless --max-pixels says otherwise: a
// 24-bit bitmap of about 512 MiB. A few hundred bytes of PCX file can claim 2 GiB of pixels.
constexpr int64_t kDefaultMaxPixels = 178956970;

struct Options {
    bool quiet = false;
    bool json = false;
    bool batch = false;  // several files: no progress bar, no ending by a signal midway
    ImageFormat to = ImageFormat::kUnknown;
    PngReadOptions png;
    int64_t maxPixels = kDefaultMaxPixels;  // 0: no limit
    bool strict = false;                    // load: refuse a damaged file instead of warning
    bool packed = false;  // save, dcx: 3 to 16 colours as 4 bits in 1 plane (the module's)
    uint32_t page = 0;    // info, load of a DCX file: only this page (from 1); 0 for all
};

struct CommandLine {
    std::string command;  // info, load, save or dcx
    Options options;
    int threads = 0;         // -j; 0 for the number of processors
    bool manyAsked = false;  // -j or --out-dir
    std::string outDir;
    std::vector<std::string> files;
};

// "--help" or "-h".
bool IsHelp(const std::string& arg);

// Whether a name ends in .dcx (any case).
bool IsDcxName(const std::string& name);

// Whether a name looks like another input of the command rather than its output.
bool LooksLikeInput(const std::string& command, const std::string& name);

// Parses the arguments of a command whose name (args[1]) is known: -1 with *line filled, or
// the exit status once the usage or the help has been printed.
int ParseCommandLine(const std::vector<std::string>& args, CommandLine* line);

#endif  // TOOLS_OPTIONS_H
