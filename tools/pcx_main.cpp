// pcx: describes PCX files and converts them to and from BMP, PNG and netpbm files through
// the PCX module, one file or many at once, with `-` for standard input and output.
//
// Outputs are written under a temporary name and renamed into place when complete, and stop
// signals remove them (output_file.h). With --quiet the tool's own progress callback asks
// the module to stop at the next scan line once a stop signal has arrived.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "allocation_failures.h"
#include "batch.h"
#include "imagefile/image_io.h"
#include "input_copy.h"
#include "module/module_interface.h"
#include "output_file.h"
#include "pcx/pcx_header.h"
#include "printable_name.h"
#include "system.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Loads are refused above this many pixels unless --max-pixels says otherwise: a 24-bit
// bitmap of about 512 MiB. A few hundred bytes of PCX file can claim 2 GiB of pixels.
constexpr int64_t kDefaultMaxPixels = 178956970;

// Printed to standard output with status 0 when help is asked for, and to standard error with
// status 2 after a usage error; Help() and Usage() make that choice. The exit statuses in its last
// line repeat the three constants above, so they change together.
const char kUsage[] =
    "usage: pcx info [--json] FILE.pcx...\n"
    "       pcx load [OPTIONS] [--max-pixels N] FILE.pcx OUT\n"
    "       pcx load [OPTIONS] [-j N] [--out-dir DIR] FILE.pcx...\n"
    "       pcx save [OPTIONS] IN OUT.pcx\n"
    "       pcx save [OPTIONS] [-j N] [--out-dir DIR] IN...\n"
    "       pcx help [COMMAND]\n"
    "       pcx --version\n"
    "\n"
    "commands:\n"
    "  info   print the image description held in a PCX file's header\n"
    "  load   convert PCX files to BMP, PNG or netpbm (PBM, PGM, PPM) files\n"
    "  save   convert BMP, PNG or netpbm files to PCX files\n"
    "\n"
    "'-' names standard input or output. Run 'pcx COMMAND --help' for more.\n"
    "Exit status: 0 done, 1 failed, 2 usage error.\n";

// The field names here are the ones Info() prints with its printf calls, in plain and JSON form. A
// field added or renamed there needs its change here too.
const char kInfoHelp[] =
    "usage: pcx info [--json] FILE.pcx...\n"
    "\n"
    "Prints the description of each FILE.pcx ('-' for standard input), read from its\n"
    "128-byte header, one 'Name: value' line each: BitCount, XDpi, YDpi, Width, Height,\n"
    "RowBytes, ImageSize. With several files each description starts with a 'File:' line.\n"
    "When the header describes no image that can be loaded, a last line\n"
    "'Cannot be loaded: REASON' says why.\n"
    "\n"
    "  --json   one JSON object a line per file: the file, those fields, and the layout\n"
    "           (Version, BitsPerPixel, Planes, BytesPerLine, Palette256: whether the\n"
    "           256-colour trailer is there), and CannotBeLoaded with the reason where\n"
    "           that line would be; for a file that fails, the file and Error\n";

// How an existing output is replaced, for both commands' help.
#define PCX_OUTPUT_HELP(OUT)                                                                  \
    "An existing " OUT                                                                        \
    " is replaced only when the whole new file has been written; on\n"                        \
    "failure it is left as it was. The new file takes its mode (and its owner and group\n"    \
    "where allowed). A symbolic link is followed: the file it leads to is replaced and the\n" \
    "link stays. Other hard links to a replaced file keep the old contents. A device, FIFO\n" \
    "or terminal is written to in place.\n"

// The pixel limit is spelt out in this text, not taken from kDefaultMaxPixels, so a new default
// has to be entered in both places.
const char kLoadHelp[] =
    "usage: pcx load [OPTIONS] FILE.pcx OUT\n"
    "       pcx load [OPTIONS] [-j N] [--out-dir DIR] FILE.pcx...\n"
    "\n"
    "Loads FILE.pcx (1 bit with 1 or 4 planes, 4 bits, 8 bits with 1 or 3 planes) and writes\n"
    "it as BMP (uncompressed, 1, 4, 8 or 24 bits), PNG (colour-mapped at 1, 4 or 8 bits, or\n"
    "RGB), PBM, PGM or PPM (raw), or PNM (the smallest of the three that keeps every colour),\n"
    "chosen by OUT's extension (BMP when it has none) or --to. '-' reads standard input\n"
    "and writes standard output (with --to).\n"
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
    "  -q, --quiet      show no progress bar on the terminal\n";

// The width, height and line limits quoted here are enforced by PcxSizeProblem() before the module
// is called; keep the two in step.
const char kSaveHelp[] =
    "usage: pcx save [OPTIONS] IN OUT.pcx\n"
    "       pcx save [OPTIONS] [-j N] [--out-dir DIR] IN...\n"
    "\n"
    "Reads IN, a BMP (uncompressed, bottom-up, 40-byte header; 1, 4, 8 or 24 bits), PNG or\n"
    "netpbm (PBM, PGM, PPM, plain or raw) file, told apart by its first bytes, and saves it\n"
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
    "  --flatten[=COLOUR]  composite transparent pixels on white, or on COLOUR (RRGGBB in\n"
    "                      hexadecimal, with or without '#'); without it they are refused\n"
    "  -j, --jobs N        convert N files at a time (default: the number of processors)\n"
    "  --out-dir DIR       write the outputs in DIR\n"
    "  -q, --quiet         show no progress bar on the terminal\n";

// Progress target for --quiet: draws nothing, stops once an interrupt has arrived.
int32_t QuietProgress(int32_t, int32_t, int32_t, int32_t, void*) {
    // StopRequested() is 0 until a signal arrives, so this returns 1 for "go on" and 0 for "stop".
    return StopRequested() == 0;
}
// ProgressFor() hands the module this record's address, so it needs static storage. One record can
// serve several batch jobs at once because QuietProgress reads none of its arguments.
ProgressRecord g_quietProgress = {QuietProgress, nullptr};

// ---------------------------------------------------------------------------------------
// Words for people.

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The result is cut at 511 characters, so this is for numbers and short fixed words. File names,
// which may be longer, are joined to messages with + instead. The format attribute on the
// declaration has the compiler check the arguments against the format.
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Gives wording that follows "name: " in a message, for inputs; CreateErrnoText() handles the
// cases that mean something else for an output and passes the rest on to this.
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
        default: {
            std::string text = std::strerror(err);
            // System texts start with a capital, which looks wrong after a colon: "Input/output
            // error" becomes "input/output error", since 'I' (73) plus 32 is 'i' (105) in ASCII.
            if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] + 32);
            return text;
        }
    }
}

// For an output, ENOENT cannot mean that the file itself is missing, as it is about to be created;
// it is the directory that is not there. A full disk, a used-up quota and a file-size limit share
// one text, the one Save() also uses when NoRoomFor() finds the cause.
std::string CreateErrnoText(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return "no such directory";
        case EROFS:
            return "read-only file system";
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return "file too large / disk full";
        default:
            return ErrnoText(err);
    }
}

// Put before every line when a batch's file count is being drawn on the terminal, so that
// the line replaces the count.
const char* g_reportPrefix = "";

// Keeps the pointer and makes no copy, so the text must outlive all later reports; ConvertAll()
// passes string literals. It is set before the jobs start and from then on only read, so the jobs
// need no lock for it.
void SetReportPrefix(const char* prefix) {
    g_reportPrefix = prefix;
}

// Prefix, text and newline go out in a single fprintf, which holds the stream's lock for the whole
// call, so lines from jobs running at the same time are not mixed into each other.
void Report(const std::string& line) {
    std::fprintf(stderr, "%s%s\n", g_reportPrefix, line.c_str());
}

// Returns the exit status as well as printing, so that a caller can report and leave in one
// statement: return Failed(...). Use this when the named file is at fault, and CannotWrite() when
// the output could not be produced.
int Failed(const std::string& file, const std::string& what) {
    Report(PrintableName(file) + ": " + what);
    return kExitFailed;
}

int CannotWrite(const std::string& file, const std::string& what) {
    Report("cannot write " + PrintableName(file) + ": " + what);
    return kExitFailed;
}

// Standard output, flushed: a failed write of help or a description is a failed command.
int FinishStdout(int exitCode) {
    // The flush finds a write that fails now; ferror finds one that failed earlier, when stdio
    // emptied a full buffer on its own and the final flush then had nothing left to complain
    // about.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return exitCode;
    Report("pcx: cannot write standard output: " + ErrnoText(errno));
    return kExitFailed;
}

// ---------------------------------------------------------------------------------------
// Input checks and diagnosis. The module reports only a status code; the reason is found
// by looking at the file.

// An input that the module should not even open (missing, a directory, a device); empty
// when it is a regular file.
std::string InputProblem(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file passes. The directory test comes
    // first to give the more exact message. A FIFO is turned away here, before an open could block
    // waiting for a writer.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return ErrnoText(errno);
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (access(path.c_str(), R_OK) != 0) return ErrnoText(errno);
    return {};
}

// Why the module refused a PCX file: the loader's own rules (pcx/pcx_header.h) applied to the
// file's size, its header and its byte where the 256-colour trailer starts, with the values
// that break them. Empty when nothing is found.
std::string PcxProblem(const std::string& path, bool loading, bool memoryFailed) {
    // Callers have usually made this check already, but the file may have been removed or replaced
    // since, and the open below must not be tried on a FIFO.
    std::string problem = InputProblem(path);
    if (!problem.empty()) return problem;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ErrnoText(errno);
    uint8_t h[PCX_HEADER_BYTES] = {};
    ssize_t got = 0;
    // A read may return fewer bytes than asked or be interrupted, so the loop goes on until 128
    // bytes are in. got stays below that only at the end of the file or on a read error, and the
    // rest of h then keeps its zeros.
    while (got < PCX_HEADER_BYTES) {
        const ssize_t n = read(fd, h + got, sizeof h - static_cast<size_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    struct stat st {};
    const int64_t size = fstat(fd, &st) == 0 ? st.st_size : 0;
    uint8_t mark = 0;
    // The size test keeps the offset from going negative for a file shorter than a trailer. Such a
    // file, like one whose byte cannot be read, is judged with a mark of 0.
    if (size >= PCX_TRAILER_BYTES &&
        pread(fd, &mark, 1, static_cast<off_t>(size - PCX_TRAILER_BYTES)) != 1) {
        mark = 0;
    }
    close(fd);

    // When the header is cut short, the number of bytes actually read stands in for the file size,
    // so that the rules see the same length as the parser: after 40 bytes both are told 40.
    const PcxHeader header = PcxParseHeader(h, got);
    const PcxReason reason =
        PcxFileProblem(header, got < PCX_HEADER_BYTES ? int64_t{got} : size, mark);
    const std::string text = PcxReasonText(reason);
    // These three reasons come before the test of loading because they explain a refusal to
    // describe a file as well as a refusal to load it. The remaining reasons matter to a load
    // alone and wait for the second switch.
    switch (reason) {
        case PCX_REASON_EMPTY:
            return text;
        case PCX_REASON_NOT_PCX:
            return text + Format(" (first byte is 0x%02X)", h[0]);
        case PCX_REASON_SHORT_HEADER:
            return text + Format(" (%d of %d bytes)", int(got), PCX_HEADER_BYTES);
        default:
            break;
    }
    // For a plain description the reasons further down are no explanation, so what is left is a
    // failed allocation or a header that could not be read.
    if (!loading) return memoryFailed ? "not enough memory" : "cannot read the header";
    // Tested ahead of the other load reasons, so an oversized file is reported by its size even if
    // its layout is bad as well. The "2 GiB - 11 bytes" in the text is written by hand and must
    // follow PCX_MAX_FILE_BYTES.
    if (size > PCX_MAX_FILE_BYTES) {
        return Format("file too large to load (%lld bytes; at most %lld, 2 GiB - 11 bytes)",
                      static_cast<long long>(size), static_cast<long long>(PCX_MAX_FILE_BYTES));
    }

    // Held as long long to match the %lld conversions below; a narrower type passed through
    // Format's variable arguments would be undefined behaviour.
    const long long width = PcxWidth(header), height = PcxHeight(header);
    const unsigned bits = header.bitsPerPixel, planes = header.planes;
    switch (reason) {
        case PCX_REASON_NOT_RLE:
            return text + Format(" (encoding %u)", header.encoding);
        case PCX_REASON_LAYOUT:
            return text + Format(" (%u bit%s per pixel, %u plane%s)", bits, bits == 1 ? "" : "s",
                                 planes, planes == 1 ? "" : "s");
        case PCX_REASON_SIZE:
            return text + Format(" (width %lld, height %lld)", width, height);
        case PCX_REASON_SHORT_LINES:
            return text + Format(" (%u bytes per line, %lld pixels)", header.bytesPerLine, width);
        case PCX_REASON_TOO_LARGE:
            return text + Format(" (%lld x %lld)", width, height);
        case PCX_REASON_NO_PALETTE:
            return text;
        default:
            break;
    }
    // Memory is blamed only after no rule was found broken, so a file that could not load anyway
    // gets the reason that lies in the file.
    if (memoryFailed) return "not enough memory";
    return {};
}

// Why a PCX file the module refused to load cannot be loaded.
std::string PcxLoadProblem(const std::string& path, bool memoryFailed) {
    // Turns the empty answer into a general phrase, so that a failed load does not print a name
    // followed by nothing. Info() calls PcxProblem() directly because there an empty answer means
    // the image can be loaded.
    const std::string problem = PcxProblem(path, true, memoryFailed);
    return problem.empty() ? "cannot be loaded" : problem;
}

// The most bytes the module can write for a block: header, every scan line coded at twice
// its length, and the trailer.
int64_t PcxSizeBound(HGLOBAL block) {
    BITMAPINFOHEADER h{};
    const void* bytes = GlobalLock(block);
    // A bound of 0 makes NoRoomFor() find room enough, so a block that cannot be locked does not
    // lead to a false report of a full disk.
    if (bytes == nullptr) return 0;
    std::memcpy(&h, bytes, sizeof h);
    GlobalUnlock(block);
    const int64_t width = h.biWidth, bits = h.biBitCount;
    // Lines are rounded up to an even length. At 24 bits the pixel count is rounded for each of
    // the three planes: 11 pixels give 3 * 12 = 36 bytes. At lower depths the packed bytes are
    // rounded: 9 pixels at 4 bits are 36 bits, so 5 bytes, taken as 6.
    const int64_t lineBytes =
        bits == 24 ? 3 * ((width + 1) / 2 * 2) : ((width * bits + 7) / 8 + 1) / 2 * 2;
    // The product needs 64 bits: 65536 rows of 65535 pixels at 24 bits come to 65536 * 2 * 196608,
    // about 25.8 thousand million bytes.
    return PCX_HEADER_BYTES + int64_t{h.biHeight} * 2 * lineBytes + PCX_TRAILER_BYTES;
}

// The module reports a failed write only as a failure. The usual causes can be seen from
// outside: a file-size limit or free space below what the file may need.
bool NoRoomFor(const std::string& dir, int64_t bytes) {
    struct rlimit limit {};
    // The test for RLIM_INFINITY has to come before the cast: on Linux it is the largest unsigned
    // value, which turns into -1 as a signed number and would look like a limit below any size.
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<int64_t>(limit.rlim_cur) < bytes) {
        return true;
    }
    struct statvfs fs {};
    // f_bavail counts the blocks open to an ordinary user, leaving out those reserved for root,
    // and is in units of f_frsize. If statvfs fails the answer is false, and the caller falls back
    // to its general message.
    return statvfs(dir.c_str(), &fs) == 0 &&
           static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize) < bytes;
}

// ---------------------------------------------------------------------------------------
// A bitmap block the tool holds.
class OwnedBlock {
  public:
    // Takes over the block and frees it when the object goes out of scope. Null is allowed, so the
    // result of a failed load can be wrapped first and tested afterwards.
    explicit OwnedBlock(HGLOBAL block) : block_(block) {}
    // A copy would hold the same handle, and the two destructors would free the block twice.
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;
    ~OwnedBlock() {
        if (block_ != nullptr) GlobalFree(block_);
    }
    // Lends the handle; the block still belongs to this object, so the borrower must not free it
    // or use it after the object is gone.
    HGLOBAL Get() const { return block_; }

  private:
    HGLOBAL block_;
};

// ---------------------------------------------------------------------------------------
// Progress: the module's percent dialog on stderr (it draws only on a terminal), or the
// tool's silent target with --quiet.

struct Progress {
    ProgressTarget target;
    // The address of the title's characters and not a copy of them, so the string given to
    // ProgressFor() has to stay alive until the module call returns.
    DialogArg title;
    DialogArg descriptor;
};

Progress ProgressFor(bool quiet, const std::string& title) {
    // With stderr closed the dialog cannot open; the silent target keeps the command going.
    if (quiet || fcntl(STDERR_FILENO, F_GETFD) == -1) {
        // SetModuleCancels is switched along with the target: on with the silent target, off with
        // the dialog. Outside a batch, Load() and Save() switch it off again once the module
        // returns. In a batch ConvertAll() has already turned it on, and each job comes through
        // this branch because it passes batch as quiet.
        SetModuleCancels(true);
        return {reinterpret_cast<ProgressTarget>(&g_quietProgress), 0, 0};
    }
    SetModuleCancels(false);
    // The pointer is into the caller's string. Load() and Save() keep the title in a named local
    // for this; a temporary passed as title would be gone before the module read it.
    return {0, reinterpret_cast<DialogArg>(title.c_str()), STDERR_FILENO};
}

// The same lifetime rule as for the title: the reference is good only while the string exists. A
// temporary made inside the module call's own argument list is fine, since it lasts to the end of
// that full expression.
FileRef RefOf(const std::string& path) {
    return reinterpret_cast<FileRef>(path.c_str());
}

// ---------------------------------------------------------------------------------------
// Commands.

// What the command line asked for besides the file names.
struct Options {
    bool quiet = false;
    bool json = false;
    bool batch = false;  // several files: no percent dialog, no ending by a signal midway
    // kUnknown means that no --to was given. For a load, main() then settles it from the output's
    // extension or falls back to BMP, so Load() gets a real format.
    ImageFormat to = ImageFormat::kUnknown;
    PngReadOptions png;
    // 0 switches the limit off; PixelLimitProblem() tests for it before looking at the file.
    int64_t maxPixels = kDefaultMaxPixels;
};

const char kStdinName[] = "standard input";
const char kStdoutName[] = "standard output";

// For messages only: the path itself stays "-", as later code compares against it. A file really
// called "-" can be given as "./-", which is not equal to "-" and is opened like any other.
std::string NameOf(const std::string& path, const char* dash) {
    return path == "-" ? dash : path;
}

// The layout fields of a PCX header, for --json.
struct PcxLayout {
    int version = 0, bitsPerPixel = 0, planes = 0, bytesPerLine = 0;
    bool palette256 = false;
};

bool ReadPcxLayout(const std::string& path, PcxLayout* layout) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t h[PCX_HEADER_BYTES] = {};
    // After a short read the rest of h is zero, and the parser is still told that it has a full
    // header. The fields then come from whatever was read plus zeros, and the return value says
    // whether all 128 bytes were there.
    const bool whole = pread(fd, h, sizeof h, 0) == PCX_HEADER_BYTES;
    struct stat st {};
    uint8_t mark = 0;
    // The file must hold a header and a trailer side by side, so the byte tested can never lie
    // inside the header. In the smallest file that qualifies it is the one at offset 128. The
    // header's fields play no part in this answer.
    layout->palette256 =
        fstat(fd, &st) == 0 && st.st_size >= PCX_HEADER_BYTES + PCX_TRAILER_BYTES &&
        pread(fd, &mark, 1, static_cast<off_t>(st.st_size - PCX_TRAILER_BYTES)) == 1 &&
        mark == PCX_TRAILER_MARK;
    close(fd);
    const PcxHeader header = PcxParseHeader(h, PCX_HEADER_BYTES);
    layout->version = static_cast<int>(header.version);
    layout->bitsPerPixel = static_cast<int>(header.bitsPerPixel);
    layout->planes = static_cast<int>(header.planes);
    layout->bytesPerLine = static_cast<int>(header.bytesPerLine);
    return whole;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += Format("\\u%04x", c);
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Describes one file; false when it failed (its line is printed).
bool Info(const std::string& file, const Options& options, bool named) {
    // Failures are collected in problem, and each further step is taken only while it is empty, so
    // the first one found is the one reported. source is the path that gets opened and name is
    // what messages show; they differ for standard input.
    const std::string name = NameOf(file, kStdinName);
    InputCopy copy;
    std::string source = file, problem;
    // The module takes a path, and the header is read again by path for PcxProblem() and the
    // layout, which a stream would not allow. copy is declared at function level because its path
    // is in use until the end.
    if (file == "-") {
        if (copy.Make(&problem)) source = copy.Path();
    }
    if (problem.empty()) problem = InputProblem(source);
    ImageKind kind{};
    if (problem.empty()) {
        // The module does not say that memory ran out, so the count of failed allocations is
        // compared before and after the call; a difference means that one failed meanwhile.
        const int64_t failedBefore = FailedAllocations();
        if (_TQPcxFileInfo(RefOf(source), &kind) == 0) {
            problem = PcxProblem(source, false, FailedAllocations() != failedBefore);
        }
    }
    // With --json a failed file gets an object on standard output as well as its line on standard
    // error, so a program reading the output still finds one object for each file.
    if (!problem.empty()) {
        if (options.json) {
            std::printf("{\"File\": %s, \"Error\": %s}\n", JsonString(name).c_str(),
                        JsonString(problem).c_str());
        }
        Failed(name, problem);
        return false;
    }
    // The module describes any header that starts right; say when it holds no image the
    // load would take.
    const std::string loadProblem = PcxProblem(source, true, false);
    if (options.json) {
        PcxLayout layout;
        ReadPcxLayout(source, &layout);
        // The fragment brings its own leading comma, so the format below can put it right before
        // the closing brace, and an empty string leaves valid JSON.
        const std::string cannot =
            loadProblem.empty() ? "" : ", \"CannotBeLoaded\": " + JsonString(loadProblem);
        std::printf(
            "{\"File\": %s, \"BitCount\": %d, \"XDpi\": %d, \"YDpi\": %d, \"Width\": %d, "
            "\"Height\": %d, \"RowBytes\": %d, \"ImageSize\": %d, \"Version\": %d, "
            "\"BitsPerPixel\": %d, \"Planes\": %d, \"BytesPerLine\": %d, \"Palette256\": %s%s}\n",
            JsonString(name).c_str(), kind.BitCount, int(kind.XDpi), int(kind.YDpi),
            int(kind.Width), int(kind.Height), int(kind.RowBytes), int(kind.ImageSize),
            layout.version, layout.bitsPerPixel, layout.planes, layout.bytesPerLine,
            layout.palette256 ? "true" : "false", cannot.c_str());
        return true;
    }
    if (named) std::printf("File: %s\n", name.c_str());
    std::printf(
        "BitCount: %d\nXDpi: %d\nYDpi: %d\nWidth: %d\nHeight: %d\nRowBytes: %d\n"
        "ImageSize: %d\n",
        kind.BitCount, int(kind.XDpi), int(kind.YDpi), int(kind.Width), int(kind.Height),
        int(kind.RowBytes), int(kind.ImageSize));
    if (!loadProblem.empty()) std::printf("Cannot be loaded: %s\n", loadProblem.c_str());
    return true;
}

int InfoAll(const std::vector<std::string>& files, const Options& options) {
    bool allDone = true;
    for (const std::string& file : files) {
        // Info() stands to the left of && so that it runs for each file. With the operands
        // swapped, the first failure would short-circuit and the remaining files would be skipped.
        allDone = Info(file, options, files.size() > 1) && allDone;
    }
    // Descriptions may still sit in stdio's buffer here. If they cannot be written the command has
    // failed, even when each file was read without trouble.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Report("cannot write the description: " + ErrnoText(errno));
        return kExitFailed;
    }
    return allDone ? kExitOk : kExitFailed;
}

// The output must not be a directory; the temporary goes beside it.
bool PrepareOutput(const std::string& out, TempOutput* temp, std::string* problem) {
    // Checked before the conversion starts: a rename onto a directory would fail too, but only
    // after all the work was done. Any other stat failure is let through, since an output that
    // does not exist yet is the normal case.
    struct stat st {};
    if (stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *problem = "is a directory";
        return false;
    }
    if (!temp->Create(out)) {
        *problem = CreateErrnoText(errno);
        return false;
    }
    return true;
}

// A header claiming more pixels than the limit (0 for none), found before the load.
std::string PixelLimitProblem(const std::string& in, int64_t maxPixels) {
    ImageKind kind{};
    // A file that cannot be described is not judged here. The empty answer lets the load go ahead
    // and fail, and PcxLoadProblem() then finds the real reason.
    if (maxPixels == 0 || _TQPcxFileInfo(RefOf(in), &kind) == 0) return {};
    if (kind.Width <= 0 || kind.Height <= 0) return {};  // the load says what is wrong
    // Widened before multiplying: 65536 x 65536 is 4294967296, which does not fit in 32 bits and
    // would wrap to a small or zero count that passes the limit. A count equal to the limit is
    // accepted.
    const int64_t pixels = int64_t{kind.Width} * kind.Height;
    if (pixels <= maxPixels) return {};
    return Format(
        "image too large to load: %d x %d = %lld pixels, above the limit of %lld "
        "(--max-pixels)",
        int(kind.Width), int(kind.Height), static_cast<long long>(pixels),
        static_cast<long long>(maxPixels));
}

// Writes the block in the format to the temporary output, or to standard output for "-".
int WriteLoaded(HGLOBAL block, const std::string& in, const std::string& out, ImageFormat format,
                const TempOutput& temp) {
    const bool toStdout = out == "-";
    const std::string name = NameOf(out, kStdoutName);
    Output output;
    const int opened = toStdout ? StandardOutput(&output) : OpenOutputFile(temp.Path(), &output);
    if (opened != 0) return CannotWrite(name, CreateErrnoText(opened));
    ImageError error = ImageError::kNone;
    const bool written = EncodeImage(SinkOf(&output), block, format, &error);
    // Saved at once, because closing the output may change errno before the failure is reported.
    const int err = errno;
    const int closed = CloseOutput(&output);
    // A failed write is the output's fault and is reported under its name. Other encoding errors
    // concern the image, so they go under the input's name. The result of the close comes last, as
    // it matters only when everything before it went well.
    if (!written && error == ImageError::kWriteFailed)
        return CannotWrite(name, CreateErrnoText(err));
    if (!written) return Failed(NameOf(in, kStdinName), ImageErrorText(error));
    if (closed != 0) return CannotWrite(name, CreateErrnoText(closed));
    return kExitOk;
}

// The whole of an input to save, or why it cannot be read.
bool ReadWhole(const std::string& in, std::vector<uint8_t>* bytes, std::string* problem) {
    Input input;
    if (in == "-") {
        input = StandardInput();
    } else {
        const int err = OpenInput(in, &input);
        if (err != 0) {
            *problem = err == ENODEV ? "not a regular file" : ErrnoText(err);
            return false;
        }
    }
    // The input is closed before the result is looked at, so the failing paths below do not leave
    // it open.
    const int err = ReadAll(input, bytes);
    CloseInput(&input);
    if (err != 0) {
        *problem = err == ENOMEM ? "not enough memory"
                   : in == "-"   ? "cannot read standard input"
                                 : "cannot read the file";
        return false;
    }
    // An empty input reads without error, so it needs its own test; otherwise the decoder would
    // have to explain a file with no first bytes to recognise.
    if (bytes->empty()) {
        *problem = "file is empty";
        return false;
    }
    return true;
}

// Works in stages, each of which can end the load: check the input and its pixel count, create the
// temporary output, let the module load the whole bitmap, encode it, and commit. The existing
// output is not replaced before the commit, so a failure at any earlier stage leaves it as it was.
int Load(const std::string& in, const std::string& out, const Options& options) {
    const std::string name = NameOf(in, kStdinName);
    // In a batch the handlers belong to ConvertAll(), which installs them once under the command's
    // name; a job must not put its own file name in their place.
    if (!options.batch) InstallStopHandlers(PrintableName(name));
    InputCopy copy;
    std::string source = in, problem;
    if (in == "-" && !copy.Make(&problem)) return Failed(name, problem);
    if (in == "-") source = copy.Path();
    problem = InputProblem(source);
    if (problem.empty()) problem = PixelLimitProblem(source, options.maxPixels);
    if (!problem.empty()) return Failed(name, problem);
    TempOutput temp;
    if (out == "-") StandardOutputAsBytes();
    if (out != "-" && !PrepareOutput(out, &temp, &problem)) return CannotWrite(out, problem);

    const std::string title = "Loading " + PrintableName(name);
    const Progress progress = ProgressFor(options.quiet || options.batch, title);
    const int64_t failedBefore = FailedAllocations();
    OwnedBlock block(
        _TQPcxFileLoad(RefOf(source), progress.target, progress.title, progress.descriptor, 0));
    // Fetched directly after the load, before anything else calls into the module, so that it is
    // this load's status.
    const int32_t status = GetErrorStatus();
    // A single conversion can end the process here. A batch job must not, as other files may be in
    // the middle of their work; it returns as failed, and ConvertAll() ends the process when all
    // have come back.
    if (!options.batch) {
        SetModuleCancels(false);
        if (StopRequested() != 0) EndByStopSignal();  // removes the temporary output
    }
    if (block.Get() == nullptr) {
        switch (status) {
            case STATUS_CANCELLED:
                return Failed(name, "cancelled");
            case STATUS_NO_DIALOG:
                return Failed(name, "cannot show the progress bar");
            default:
                return Failed(name, PcxLoadProblem(source, FailedAllocations() != failedBefore));
        }
    }
    const int written = WriteLoaded(block.Get(), in, out, options.to, temp);
    if (written != kExitOk || out == "-") return written;
    // The signal may have arrived during encoding, after the module was done. Testing again just
    // before the commit keeps a stopped job from replacing its output.
    if (options.batch && StopRequested() != 0) return Failed(name, "cancelled");
    if (!temp.Commit()) return CannotWrite(out, CreateErrnoText(errno));
    return kExitOk;
}

// A bitmap wider or taller than the PCX header's 16-bit fields can describe: Xmax and Ymax
// at most 65535, BytesPerLine at most 65535.
std::string PcxSizeProblem(HGLOBAL block) {
    BITMAPINFOHEADER h{};
    const void* bytes = GlobalLock(block);
    if (bytes == nullptr) return {};
    std::memcpy(&h, bytes, sizeof h);
    GlobalUnlock(block);
    const int bits = h.biBitCount;
    // Other depths are passed over without complaint: the module refuses them with
    // STATUS_BAD_DEPTH, and Save() then names the depth.
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return {};
    // At 1 and 4 bits a line of 65536 pixels takes 8192 or 32768 bytes, so Xmax is the limit, and
    // 0 to 65535 makes 65536 pixels. From 8 bits up each pixel needs a byte in the line, so
    // BytesPerLine is reached first, at 65535.
    const int64_t maxWidth = bits >= 8 ? 65535 : 65536;
    if (h.biWidth > maxWidth) {
        return Format("image too wide for PCX (%d pixels at %d bit%s per pixel; at most %lld)",
                      int(h.biWidth), bits, bits == 1 ? "" : "s", static_cast<long long>(maxWidth));
    }
    if (h.biHeight > 65536) {
        return Format("image too tall for PCX (%d rows; at most 65536)", int(h.biHeight));
    }
    return {};
}

// Copies a finished file to standard output. A reader that goes away is a failed write
// (EPIPE): the process must live on to remove the temporary file.
int CopyToStdout(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return CannotWrite(kStdoutName, ErrnoText(errno));
    const bool copied = CopyAll(fd, STDOUT_FILENO);
    // Kept before close, which may overwrite errno with its own result.
    const int err = errno;
    close(fd);
    return copied ? kExitOk : CannotWrite(kStdoutName, CreateErrnoText(err));
}

// Where a save to standard output is written first: the module writes only to a named file.
std::string ScratchTarget() {
    // An empty TMPDIR counts as unset. The returned name is only a target for the temporary to be
    // created beside; Save() does not commit when writing to standard output, so no file of this
    // name is put in place.
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/pcx-stdout.pcx";
}

// Mirrors Load(): read and decode the input, check that PCX can hold it, let the module write a
// temporary file, then commit it or copy it to standard output. Trouble with the input or its
// image is mostly reported under the input's name, trouble in writing under the output's.
int Save(const std::string& in, const std::string& out, const Options& options) {
    const std::string name = NameOf(in, kStdinName);
    const std::string outName = NameOf(out, kStdoutName);
    if (!options.batch) InstallStopHandlers(PrintableName(outName));
    std::vector<uint8_t> bytes;
    std::string problem;
    if (out == "-") StandardOutputAsBytes();
    if (!ReadWhole(in, &bytes, &problem)) return Failed(name, problem);
    HGLOBAL decoded = nullptr;
    ImageError error = ImageError::kNone;
    std::string detail;
    if (!DecodeImage(bytes.data(), bytes.size(), options.png, &decoded, &error, &detail)) {
        return Failed(name, ImageErrorText(error, detail));
    }
    // Takes ownership of the decoded bitmap, so each return from here on frees it.
    OwnedBlock block(decoded);
    bytes = {};
    // Checked before the temporary is created, so an image too large for the header's fields is
    // refused with its measurements and touches no directory.
    const std::string sizeProblem = PcxSizeProblem(block.Get());
    if (!sizeProblem.empty()) return Failed(name, sizeProblem);
    TempOutput temp;
    if (!PrepareOutput(out == "-" ? ScratchTarget() : out, &temp, &problem)) {
        return CannotWrite(outName, problem);
    }

    const std::string title = "Saving " + PrintableName(outName);
    const Progress progress = ProgressFor(options.quiet || options.batch, title);
    const int64_t failedBefore = FailedAllocations();
    const int32_t saved = _TQPcxFileSave(RefOf(temp.Path()), block.Get(), progress.target,
                                         progress.title, progress.descriptor, 0);
    const int32_t status = GetErrorStatus();
    if (!options.batch) {
        SetModuleCancels(false);
        if (StopRequested() != 0) EndByStopSignal();  // removes the temporary output
    }
    if (saved == 0) {
        switch (status) {
            case STATUS_BAD_DEPTH: {
                const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(block.Get()));
                const int bits = header != nullptr ? header->biBitCount : 0;
                GlobalUnlock(block.Get());
                return Failed(name, Format("%d-bit bitmaps cannot be saved as PCX", bits));
            }
            case STATUS_CANCELLED:
                return Failed(outName, "cancelled");
            case STATUS_NO_DIALOG:
                return Failed(outName, "cannot show the progress bar");
            default:
                // Causes are tried from the surest to the vaguest: an allocation known to have
                // failed, then too little room for the largest possible file, then a general line.
                // The size is an upper bound, which is why it is asked about only after a save has
                // failed and not used to refuse one beforehand.
                if (FailedAllocations() != failedBefore) return Failed(name, "not enough memory");
                if (NoRoomFor(temp.Dir(), PcxSizeBound(block.Get()))) {
                    return CannotWrite(outName, "file too large / disk full");
                }
                return CannotWrite(outName, "the module could not write it");
        }
    }
    if (out == "-") return CopyToStdout(temp.Path());  // the temporary goes with temp
    if (options.batch && StopRequested() != 0) return Failed(name, "cancelled");
    if (!temp.Commit()) return CannotWrite(out, CreateErrnoText(errno));
    return kExitOk;
}

// Converts every file, threads at a time, each output named after its input.
int ConvertAll(const std::string& command, const std::vector<std::string>& files,
               const std::string& outDir, int threads, Options options) {
    const bool loading = command == "load";
    // A save has PCX as its one output format, so any --to value matters to a load alone.
    const ImageFormat format = loading ? options.to : ImageFormat::kPcx;
    std::vector<BatchJob> jobs;
    for (const std::string& file : files)
        jobs.push_back({file, BatchOutputPath(file, outDir, format)});
    // options was passed by value, so this changes the copy that the jobs share and not the
    // caller's. It is set before they start, and they only read it.
    options.batch = true;
    // Stop signals let every file in hand finish or stop at its next scan line; each then
    // removes its temporary output, and the process ends by the signal.
    InstallStopHandlers("pcx " + command);
    // These switches are shared by the whole process and have to be set before RunBatch() starts
    // the first job.
    SetModuleCancels(true);
    KeepStopHandlers(true);
    DeferDirectorySyncs(true);
    // A queued commit that fails reports here, with the output's name and an errno value, in the
    // same words Load() and Save() use for a commit that fails directly.
    QueueCommits([](const std::string& out, int err) { CannotWrite(out, CreateErrnoText(err)); });
    const bool showProgress = !options.quiet && isatty(STDERR_FILENO) != 0;
    // A carriage return followed by the terminal's "erase to end of line" sequence, so that a
    // message overwrites the file count instead of being appended to it. Without a count on
    // display the prefix is empty and logs stay free of control characters.
    SetReportPrefix(showProgress ? "\r\033[K" : "");
    const int status = RunBatch(
        jobs, threads, showProgress,
        [&](const BatchJob& job) {
            const int done =
                loading ? Load(job.in, job.out, options) : Save(job.in, job.out, options);
            return done == kExitOk;
        },
        [] { return StopRequested() != 0; }, [] { return FinishQueuedCommits(); });
    // Has to come after RunBatch(), when the jobs are done, and before the next line, which may
    // end the process.
    SyncDeferredDirectories();
    if (StopRequested() != 0) EndByStopSignal();
    return status;
}

int Usage(const std::string& complaint) {
    // The complaint can quote an argument as the user typed it, so it goes through PrintableName()
    // before it reaches the terminal. With an empty complaint the usage text stands alone.
    if (!complaint.empty()) std::fprintf(stderr, "pcx: %s\n", PrintableName(complaint).c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// Serves also as the list of known commands: main() refuses a name for which this returns null. A
// new command needs its text here and its own branch in main(), where whatever is neither info nor
// save is treated as a load.
const char* HelpOf(const std::string& command) {
    if (command == "info") return kInfoHelp;
    if (command == "load") return kLoadHelp;
    if (command == "save") return kSaveHelp;
    return nullptr;
}

int Help(const std::string& command) {
    if (command.empty()) {
        std::fputs(kUsage, stdout);
        return FinishStdout(kExitOk);
    }
    const char* help = HelpOf(command);
    if (help == nullptr) return Usage("unknown command '" + command + "'");
    std::fputs(help, stdout);
    return FinishStdout(kExitOk);
}

// A count given to an option: decimal digits only, within 63 bits.
bool ParseCount(const std::string& text, int64_t* value) {
    // The largest 18-digit number, 999999999999999999, is below 2^63 (about 9.22 * 10^18), so the
    // sum below cannot overflow. Leading zeros count towards the 18. On failure *value is left
    // untouched, which keeps a default already stored there.
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

bool IsHelp(const std::string& arg) {
    return arg == "--help" || arg == "-h";
}

// RRGGBB, with or without '#'.
bool ParseColour(std::string text, uint8_t* rgb) {
    if (!text.empty() && text[0] == '#') text.erase(0, 1);
    if (text.size() != 6) return false;
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        const std::string part = text.substr(2 * static_cast<size_t>(i), 2);
        const long v = std::strtol(part.c_str(), &end, 16);
        // strtol would accept "-1", "+1" or " 1" as a number, hence the tests of the first
        // character; the end pointer catches a bad second one, as in "1G". "#FF8000" gives 255,
        // 128, 0. When a later pair is bad, rgb already holds the earlier ones, so a caller must
        // not use it after false.
        if (end == nullptr || *end != '\0' || part[0] == '-' || part[0] == '+' || part[0] == ' ') {
            return false;
        }
        rgb[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Whether a name looks like another input of the command rather than its output.
bool LooksLikeInput(const std::string& command, const std::string& name) {
    // Decides between one conversion and a batch when two names are given. "load a.pcx b.pcx" and
    // "save a.png b.bmp" are two inputs each, while "save a.png out" has an output, because a name
    // without a known extension does not count as an input.
    const ImageFormat format = FormatFromExtension(name);
    if (command == "load") return format == ImageFormat::kPcx;
    return format != ImageFormat::kUnknown && format != ImageFormat::kPcx;
}

}  // namespace

int main(int argc, char** argv) {
    FileSizeLimitFailsWrites();
    if (argc < 2) return Usage("");
    const std::string command = argv[1];
    if (command == "--version") {
        std::printf("pcx %s\n", PCX_VERSION);
        return FinishStdout(kExitOk);
    }
    if (IsHelp(command) || command == "help") return Help(argc > 2 ? argv[2] : "");
    if (HelpOf(command) == nullptr) return Usage("unknown command '" + command + "'");

    Options options;
    int threads = 0;
    bool manyAsked = false;  // -j or --out-dir
    std::string outDir;
    bool optionsDone = false;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // The value of an option: after '=' or the next argument.
        auto valueOf = [&](const std::string& longName, const std::string& shortName,
                           std::string* value) {
            // Taking the next argument moves i on, so the loop does not see it again as a file or
            // an option. It is taken whatever it looks like, even with a leading '-'.
            if (arg == longName || (!shortName.empty() && arg == shortName)) {
                if (i + 1 >= argc) return false;
                *value = argv[++i];
                return true;
            }
            // The comparison includes the '=', so "--jobs=4" matches and "--jobsx" does not. An
            // empty value, as in "--out-dir=", is returned as such and left to the caller to
            // judge.
            if (arg.compare(0, longName.size() + 1, longName + "=") == 0) {
                *value = arg.substr(longName.size() + 1);
                return true;
            }
            // The joined short form: "-j4" gives "4". Long options pass an empty short name and
            // never get here.
            if (!shortName.empty() && arg.size() > shortName.size() &&
                arg.compare(0, shortName.size(), shortName) == 0) {
                *value = arg.substr(shortName.size());
                return true;
            }
            return false;
        };
        std::string value;
        const bool counted = arg == "--max-pixels" || arg == "-j" || arg == "--jobs";
        // An option with its value missing at the end of the line is caught here. valueOf() would
        // return false for it, and the chain below would end up calling it an unknown option.
        if (!optionsDone && i + 1 == argc && (counted || arg == "--to" || arg == "--out-dir")) {
            return Usage(arg + (counted ? " needs a number" : " needs a value"));
        }
        // "-" alone is a file name, and after "--" so is everything else, such as "-x.pcx". An
        // empty argument is let in here so that the check after the loop can refuse it with its
        // own message.
        if (optionsDone || arg == "-" || arg.empty() || arg[0] != '-') {
            files.push_back(arg);
        } else if (IsHelp(arg)) {
            return Help(command);
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (command == "info" && arg == "--json") {
            options.json = true;
        } else if (command == "save" && arg == "--flatten") {
            options.png.flatten = true;
        } else if (command == "save" && arg.compare(0, 10, "--flatten=") == 0) {
            options.png.flatten = true;
            if (!ParseColour(arg.substr(10), options.png.background)) {
                return Usage("bad colour '" + arg.substr(10) + "' (RRGGBB in hexadecimal)");
            }
        } else if (command != "info" && valueOf("--to", "", &value)) {
            options.to = FormatFromName(value);
            const bool fits = command == "load" ? options.to != ImageFormat::kUnknown &&
                                                      options.to != ImageFormat::kPcx
                                                : options.to == ImageFormat::kPcx;
            if (!fits) return Usage("cannot " + command + " to '" + value + "'");
        } else if (command == "load" && valueOf("--max-pixels", "", &value)) {
            if (!ParseCount(value, &options.maxPixels)) {
                return Usage("--max-pixels needs a number of pixels, not '" + value + "'");
            }
        } else if (command != "info" && valueOf("--jobs", "-j", &value)) {
            int64_t n = 0;
            if (!ParseCount(value, &n) || n < 1 || n > 1024) {
                return Usage("bad number of jobs '" + value + "' (1 to 1024)");
            }
            threads = static_cast<int>(n);
            manyAsked = true;
        } else if (command != "info" && valueOf("--out-dir", "", &value)) {
            // An empty outDir means further on that no directory was given, so an empty value, for
            // instance from an unset shell variable, would otherwise be silently ignored.
            if (value.empty()) return Usage("empty directory name");
            outDir = value;
            manyAsked = true;
        } else {
            return Usage("unknown option '" + arg + "'");
        }
    }
    if (files.empty()) return Usage("missing file name");
    for (const std::string& file : files) {
        if (file.empty()) return Usage("empty file name");
    }
    if (command == "info") return InfoAll(files, options);

    // Two names are an input and its output unless -j or --out-dir was given or the second looks
    // like another input. One name, or more than two, goes to the batch below.
    const bool single = files.size() == 2 && !manyAsked && !LooksLikeInput(command, files[1]);
    if (single) {
        if (command == "save") return Save(files[0], files[1], options);
        if (options.to == ImageFormat::kUnknown) {
            if (files[1] == "-") return Usage("writing to standard output needs --to FORMAT");
            // "out" without an extension becomes BMP, while "out.xyz" stays unknown and is
            // refused, so that a mistyped extension does not produce a file in some other format.
            options.to = HasExtension(files[1]) ? FormatFromExtension(files[1]) : ImageFormat::kBmp;
            if (options.to == ImageFormat::kUnknown || options.to == ImageFormat::kPcx) {
                return Usage("cannot tell the format of '" + files[1] +
                             "' from its extension; give --to FORMAT");
            }
        }
        return Load(files[0], files[1], options);
    }
    // A batch names each output after its input, which standard input cannot provide, and several
    // results could not share standard output.
    for (const std::string& file : files) {
        if (file == "-") return Usage("'-' names one file only: give one input and one output");
    }
    // Checked once up front, so a wrong directory gives one message instead of one for each file.
    if (!outDir.empty()) {
        struct stat st {};
        if (stat(outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            Report("cannot write " + outDir + ": no such directory");
            return kExitFailed;
        }
    }
    if (options.to == ImageFormat::kUnknown) options.to = ImageFormat::kBmp;
    // threads is still 0 when no -j was given, as the option accepts nothing below 1.
    return ConvertAll(command, files, outDir, threads > 0 ? threads : DefaultThreadCount(),
                      options);
}
