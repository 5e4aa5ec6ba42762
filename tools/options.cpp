/*
 * Turns the argument list into a CommandLine in one pass from left to right. Each option is
 * matched together with the commands that accept it, so one given to the wrong command ends as
 * unknown. Values are fetched by valueOf and checked by ParseCount, ParseColour or FormatFromName
 * before the parser goes on, and the first bad one ends the parse with the status from Usage. The
 * name tests judge by extension alone and open no file.
 */
#include "options.h"

#include <cstdlib>

#include "help.h"

namespace {

// A count given to an option: decimal digits only, within 63 bits.
bool ParseCount(const std::string& text, int64_t* value) {
    // Eighteen digits reach at most 999999999999999999, below the 63-bit limit of about 9.2e18, so
    // the sum below can't overflow. Leading zeros count towards the eighteen.
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

// RRGGBB, with or without '#'.
bool ParseColour(std::string text, uint8_t* rgb) {
    if (!text.empty() && text[0] == '#') text.erase(0, 1);
    if (text.size() != 6) return false;
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        const std::string part = text.substr(2 * static_cast<size_t>(i), 2);
        const long v = std::strtol(part.c_str(), &end, 16);
        // strtol accepts a sign or a leading space, so "+F" would pass as 15 without these tests.
        // The end test refuses a pair such as "1G", where reading stops at the G.
        if (end == nullptr || *end != '\0' || part[0] == '-' || part[0] == '+' || part[0] == ' ') {
            return false;
        }
        // "#FF8000" gives 255, 128, 0. Pairs before a bad one are already stored when false is
        // returned, so the caller must then drop the colour.
        rgb[i] = static_cast<uint8_t>(v);
    }
    return true;
}

}  // namespace

bool IsDcxName(const std::string& name) {
    const size_t n = name.size();
    // The length test comes first because n - 4 would wrap round for a shorter name.
    if (n < 4 || name[n - 4] != '.') return false;
    std::string ext = name.substr(n - 3);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == "dcx";
}

bool IsHelp(const std::string& arg) {
    return arg == "--help" || arg == "-h";
}

bool LooksLikeInput(const std::string& command, const std::string& name) {
    const ImageFormat format = FormatFromExtension(name);
    // load reads PCX and DCX names; for other commands an input is a known image format that isn't
    // PCX. An unknown extension is never taken for an input.
    if (command == "load") return format == ImageFormat::kPcx || IsDcxName(name);
    return format != ImageFormat::kUnknown && format != ImageFormat::kPcx;
}

// args must hold at least the program name and the command. Fields of *line are filled as the
// parse goes, so they are complete only when -1 is returned.
int ParseCommandLine(const std::vector<std::string>& args, CommandLine* line) {
    line->command = args[1];
    const std::string& command = args[1];
    const size_t argc = args.size();
    Options& options = line->options;
    std::vector<std::string>& files = line->files;
    bool optionsDone = false;
    for (size_t i = 2; i < argc; ++i) {
        const std::string& arg = args[i];
        // The value of an option: after '=' or the next argument.
        auto valueOf = [&](const std::string& longName, const std::string& shortName,
                           std::string* value) {
            // Accepts "--jobs 4", "-j 4", "--jobs=4" and "-j4". The separate form moves i past the
            // value, so the callers below test the command first and call this only for an option
            // that the command takes. The next argument is taken even if it starts with a dash.
            if (arg == longName || (!shortName.empty() && arg == shortName)) {
                if (i + 1 >= argc) return false;
                *value = args[++i];
                return true;
            }
            // The '=' is part of the comparison, so a longer option that merely starts with the
            // same letters doesn't match.
            if (arg.compare(0, longName.size() + 1, longName + "=") == 0) {
                *value = arg.substr(longName.size() + 1);
                return true;
            }
            if (!shortName.empty() && arg.size() > shortName.size() &&
                arg.compare(0, shortName.size(), shortName) == 0) {
                *value = arg.substr(shortName.size());
                return true;
            }
            return false;
        };
        std::string value;
        const bool counted =
            arg == "--max-pixels" || arg == "-j" || arg == "--jobs" || arg == "--page";
        // Caught before the chain below, where valueOf would return false for lack of a next
        // argument and the option would be called unknown.
        if (!optionsDone && i + 1 == argc && (counted || arg == "--to" || arg == "--out-dir")) {
            return Usage(arg + (counted ? " needs a number" : " needs a value"));
        }
        // A lone "-" names a standard stream, so it counts as a file. An empty argument is kept
        // too, and is refused after the loop with its own message.
        if (optionsDone || arg == "-" || arg.empty() || arg[0] != '-') {
            files.push_back(arg);
        } else if (IsHelp(arg)) {
            // Help ends the parse at once, so it works without a file name, but a bad argument
            // before it is reported first.
            return Help(command);
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (command == "info" && arg == "--json") {
            options.json = true;
        } else if (command == "load" && arg == "--strict") {
            options.strict = true;
        } else if ((command == "save" || command == "dcx") && arg == "--packed") {
            options.packed = true;
        } else if ((command == "info" || command == "load") && valueOf("--page", "", &value)) {
            int64_t n = 0;
            // Zero is refused because options.page uses it to mean all pages.
            if (!ParseCount(value, &n) || n < 1 || n > 1023) {
                return Usage("bad page '" + value + "' (1 to 1023)");
            }
            options.page = static_cast<uint32_t>(n);
        } else if ((command == "save" || command == "dcx") && arg == "--alpha") {
            options.png.alpha = true;
        } else if ((command == "save" || command == "dcx") && arg == "--flatten") {
            options.png.flatten = true;
        } else if ((command == "save" || command == "dcx") &&
                   arg.compare(0, 10, "--flatten=") == 0) {
            options.png.flatten = true;
            // The 10 is the length of "--flatten=". With nothing after the '=' the colour is
            // refused, while plain --flatten keeps the background already in options.
            if (!ParseColour(arg.substr(10), options.png.background)) {
                return Usage("bad colour '" + arg.substr(10) + "' (RRGGBB in hexadecimal)");
            }
        } else if (command != "info" && valueOf("--to", "", &value)) {
            options.to = FormatFromName(value);
            // load writes any known format except PCX, and the other commands that reach this
            // write PCX alone.
            const bool fits = command == "load" ? options.to != ImageFormat::kUnknown &&
                                                      options.to != ImageFormat::kPcx
                                                : options.to == ImageFormat::kPcx;
            if (!fits) return Usage("cannot " + command + " to '" + value + "'");
        } else if (command != "info" && valueOf("--max-pixels", "", &value)) {
            // Zero passes, and means no limit.
            if (!ParseCount(value, &options.maxPixels)) {
                return Usage("--max-pixels needs a number of pixels, not '" + value + "'");
            }
        } else if (command != "info" && valueOf("--jobs", "-j", &value)) {
            int64_t n = 0;
            if (!ParseCount(value, &n) || n < 1 || n > 1024) {
                return Usage("bad number of jobs '" + value + "' (1 to 1024)");
            }
            line->threads = static_cast<int>(n);
            // Set even for "-j 1": it records that the option was given, not how many jobs there
            // are.
            line->manyAsked = true;
        } else if (command != "info" && valueOf("--out-dir", "", &value)) {
            if (value.empty()) return Usage("empty directory name");
            line->outDir = value;
            line->manyAsked = true;
        } else {
            return Usage("unknown option '" + arg + "'");
        }
    }
    if (files.empty()) return Usage("missing file name");
    for (const std::string& file : files) {
        if (file.empty()) return Usage("empty file name");
    }
    // Exit statuses are not negative, so -1 can't be mistaken for one; the caller goes on only on
    // a negative result.
    return -1;
}
