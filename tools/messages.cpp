/*
 * Turns error values into words and prints them on standard error in one form. An errno value goes
 * through ErrnoText when reading and CreateErrnoText when writing, then Failed or CannotWrite adds
 * the file name and hands the line to Report, which puts the shared prefix before it. Both return
 * the failure code, so a caller can report and leave in one statement.
 */
#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pcx/pcx.h"
#include "printable_name.h"
#include "system.h"

namespace {

// Only the pointer is kept, so the text given to SetReportPrefix must outlive its use here; it
// must not be null.
const char* g_reportPrefix = "";

}  // namespace

const char kStdinName[] = "standard input";
const char kStdoutName[] = "standard output";

std::string NameOf(const std::string& path, const char* dash) {
    return path == "-" ? dash : path;
}

std::string Format(const char* format, ...) {
    // Longer results are cut to 511 characters, so this suits short pieces, not paths.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

const char* NoMemoryText() {
    return pcx_strerror(PCX_EMEM);
}

std::string ErrnoText(int err) {
    switch (err) {
        case ENOENT:
            return "no such file";
        case ENOTDIR:
            return "no such file (a part of the path is not a directory)";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EISDIR:
            return "is a directory";
        case ENODEV:
            return "not a regular file";
        case ENOMEM:
            return NoMemoryText();
        default: {
            std::string text = std::strerror(err);
            // The system's wording follows a colon in the printed lines, so its capital is
            // lowered: 'I' (73) becomes 'i' (105).
            if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] + 32);
            return text;
        }
    }
}

// When creating a file, ENOENT means that the directory is missing, not the file, hence the
// separate wording; codes with no special meaning here fall back to ErrnoText.
std::string CreateErrnoText(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return "no such directory";
        case EROFS:
            return "read-only file system";
        default:
            return IsDiskFull(err) ? "file too large / disk full" : ErrnoText(err);
    }
}

void SetReportPrefix(const char* prefix) {
    g_reportPrefix = prefix;
}

void Report(const std::string& line) {
    std::fprintf(stderr, "%s%s\n", g_reportPrefix, line.c_str());
}

int Failed(const std::string& file, const std::string& what) {
    Report(PrintableName(file) + ": " + what);
    return kExitFailed;
}

int CannotWrite(const std::string& file, const std::string& what) {
    Report("cannot write " + PrintableName(file) + ": " + what);
    return kExitFailed;
}

int FinishStdout(int exitCode) {
    // The flush finds a failure in text still buffered, and ferror one from an earlier write that
    // printf's callers didn't check.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return exitCode;
    Report("pcx: cannot write standard output: " + ErrnoText(errno));
    return kExitFailed;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += text[i++];
        } else if (c < 0x20 || c == 0x7F) {
            out += Format("\\u%04x", c);
            ++i;
        } else if (c < 0x80) {
            out += text[i++];
        } else if (const size_t length = Utf8SequenceLength(text, i); length != 0) {
            // A well-formed sequence is copied whole and skipped by its length, so its later bytes
            // are never judged alone.
            out.append(text, i, length);
            i += length;
        } else {
            // The backslash is itself escaped: a stray byte FF is written as \\xFF, which a JSON
            // parser reads back as the text \xFF.
            out += Format("\\\\x%02X", c);
            ++i;
        }
    }
    return out + "\"";
}
