// pcx: describes PCX files and converts PCX to BMP and back through the PCX module.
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
#include <cstring>
#include <string>
#include <vector>

#include "allocation_failures.h"
#include "bmp_file.h"
#include "module/module_interface.h"
#include "output_file.h"
#include "printable_name.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr int kPcxHeaderBytes = 128;
constexpr int kPcxTrailerBytes = 769;
// The module holds the whole file and 10 bytes more in one block.
constexpr int64_t kMaxPcxFileBytes = MAX_BLOCK_BYTES - 10;
// Loads are refused above this many pixels unless --max-pixels says otherwise: a 24-bit
// bitmap of about 512 MiB. A few hundred bytes of PCX file can claim 2 GiB of pixels.
constexpr int64_t kDefaultMaxPixels = 178956970;

const char kUsage[] =
    "usage: pcx info FILE.pcx\n"
    "       pcx load [--quiet] [--max-pixels N] FILE.pcx OUT.bmp\n"
    "       pcx save [--quiet] IN.bmp OUT.pcx\n"
    "       pcx help [COMMAND]\n"
    "\n"
    "commands:\n"
    "  info   print the image description held in a PCX file's header\n"
    "  load   convert a PCX file to a BMP file\n"
    "  save   convert a BMP file to a PCX file\n"
    "\n"
    "Run 'pcx COMMAND --help' for more. Exit status: 0 done, 1 failed, 2 usage error.\n";

const char kInfoHelp[] =
    "usage: pcx info FILE.pcx\n"
    "\n"
    "Prints the description of FILE.pcx, read from its 128-byte header, one 'Name: value'\n"
    "line each: BitCount, XDpi, YDpi, Width, Height, RowBytes, ImageSize. When the header\n"
    "describes no image that can be loaded, a last line 'Cannot be loaded: REASON' says why.\n";

// How an existing output is replaced, for both commands' help.
#define PCX_OUTPUT_HELP(OUT)                                                                  \
    "An existing " OUT                                                                        \
    " is replaced only when the whole new file has been written; on\n"                        \
    "failure it is left as it was. The new file takes its mode (and its owner and group\n"    \
    "where allowed). A symbolic link is followed: the file it leads to is replaced and the\n" \
    "link stays. Other hard links to a replaced file keep the old contents. A device, FIFO\n" \
    "or terminal is written to in place.\n"

const char kLoadHelp[] =
    "usage: pcx load [--quiet] [--max-pixels N] FILE.pcx OUT.bmp\n"
    "\n"
    "Loads FILE.pcx (1 bit with 1 or 4 planes, 4 bits, 8 bits with 1 or 3 planes) and writes\n"
    "it as an uncompressed BMP file of 1, 4, 8 or 24 bits per pixel.\n"
    "\n" PCX_OUTPUT_HELP("OUT.bmp")
    "\n"
    "  -q, --quiet         show no progress bar on the terminal\n"
    "  --max-pixels N      refuse a file whose header claims more than N pixels (default\n"
    "                      178956970, about 512 MiB at 24 bits); 0 for no limit\n";

const char kSaveHelp[] =
    "usage: pcx save [--quiet] IN.bmp OUT.pcx\n"
    "\n"
    "Reads IN.bmp (uncompressed, bottom-up, 40-byte header; 1, 4, 8 or 24 bits per pixel)\n"
    "and saves it as a version 5 run-length coded PCX file. Its width and height may be at\n"
    "most 65536 pixels, and a line at most 65535 bytes (65535 pixels at 8 and 24 bits).\n"
    "\n" PCX_OUTPUT_HELP("OUT.pcx")
    "\n"
    "  -q, --quiet   show no progress bar on the terminal\n";

// Progress target for --quiet: draws nothing, stops once an interrupt has arrived.
int32_t QuietProgress(int32_t, int32_t, int32_t, int32_t, void*) {
    return StopRequested() == 0;
}
ProgressRecord g_quietProgress = {QuietProgress, nullptr};

// ---------------------------------------------------------------------------------------
// Words for people.

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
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
        default: {
            std::string text = std::strerror(err);
            if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] + 32);
            return text;
        }
    }
}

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

void Report(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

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
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return ErrnoText(errno);
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (access(path.c_str(), R_OK) != 0) return ErrnoText(errno);
    return {};
}

int Le16(const uint8_t* p) {
    return p[0] | p[1] << 8;
}

// Why the module refused a PCX file: checks the header (and, for loading, the file's size,
// the layout, the image's size and the 256-colour trailer) the way the module does. Empty
// when nothing is found.
std::string PcxProblem(const std::string& path, bool loading, bool memoryFailed) {
    std::string problem = InputProblem(path);
    if (!problem.empty()) return problem;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ErrnoText(errno);
    uint8_t h[kPcxHeaderBytes] = {};
    ssize_t got = 0;
    while (got < kPcxHeaderBytes) {
        const ssize_t n = read(fd, h + got, sizeof h - static_cast<size_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    struct stat st {};
    const int64_t size = fstat(fd, &st) == 0 ? st.st_size : 0;
    uint8_t mark = 0;
    const bool haveMark = size >= kPcxTrailerBytes &&
                          pread(fd, &mark, 1, static_cast<off_t>(size - kPcxTrailerBytes)) == 1;
    close(fd);

    if (got == 0) return "file is empty";
    if (h[0] != 10) return Format("not a PCX file (first byte is 0x%02X)", h[0]);
    if (got < kPcxHeaderBytes) {
        return Format("truncated header (%d of %d bytes)", int(got), kPcxHeaderBytes);
    }
    if (!loading) return memoryFailed ? "not enough memory" : "cannot read the header";
    if (size > kMaxPcxFileBytes) {
        return Format("file too large to load (%lld bytes; at most %lld, 2 GiB - 11 bytes)",
                      static_cast<long long>(size), static_cast<long long>(kMaxPcxFileBytes));
    }

    const int version = h[1], encoding = h[2], bitsPerPixel = h[3], planes = h[65];
    if (encoding != 1) return Format("not run-length coded (encoding %d)", encoding);
    const bool layout = (bitsPerPixel == 1 && (planes == 1 || planes == 4)) ||
                        (bitsPerPixel == 4 && planes == 1) ||
                        (bitsPerPixel == 8 && (planes == 1 || planes == 3));
    if (!layout) {
        return Format("unsupported layout (%d bit%s per pixel, %d plane%s)", bitsPerPixel,
                      bitsPerPixel == 1 ? "" : "s", planes, planes == 1 ? "" : "s");
    }
    const int64_t width = int64_t{Le16(h + 8)} - Le16(h + 4) + 1;
    const int64_t height = int64_t{Le16(h + 10)} - Le16(h + 6) + 1;
    const int64_t bytesPerLine = Le16(h + 66);
    if (width <= 0 || height <= 0) {
        return Format("bad image size (width %lld, height %lld)", static_cast<long long>(width),
                      static_cast<long long>(height));
    }
    if (width * bitsPerPixel > bytesPerLine * 8) {
        return Format("scan lines too short for the width (%lld bytes per line, %lld pixels)",
                      static_cast<long long>(bytesPerLine), static_cast<long long>(width));
    }
    const int64_t rowBytes = BitmapRowBytes64(width, int64_t{bitsPerPixel} * planes);
    if (CheckedMulAdd(rowBytes, height, 40 + 256 * 4) < 0) {
        return Format("image too large (%lld x %lld)", static_cast<long long>(width),
                      static_cast<long long>(height));
    }
    if (version == 5 && bitsPerPixel == 8 && planes == 1 && (!haveMark || mark != 12)) {
        return "256-colour palette missing";
    }
    if (memoryFailed) return "not enough memory";
    return {};
}

// Why a PCX file the module refused to load cannot be loaded.
std::string PcxLoadProblem(const std::string& path, bool memoryFailed) {
    const std::string problem = PcxProblem(path, true, memoryFailed);
    return problem.empty() ? "cannot be loaded" : problem;
}

// The most bytes the module can write for a block: header, every scan line coded at twice
// its length, and the trailer.
int64_t PcxSizeBound(HGLOBAL block) {
    BITMAPINFOHEADER h{};
    const void* bytes = GlobalLock(block);
    if (bytes == nullptr) return 0;
    std::memcpy(&h, bytes, sizeof h);
    GlobalUnlock(block);
    const int64_t width = h.biWidth, bits = h.biBitCount;
    const int64_t lineBytes =
        bits == 24 ? 3 * ((width + 1) / 2 * 2) : ((width * bits + 7) / 8 + 1) / 2 * 2;
    return kPcxHeaderBytes + int64_t{h.biHeight} * 2 * lineBytes + kPcxTrailerBytes;
}

// The module reports a failed write only as a failure. The usual causes can be seen from
// outside: a file-size limit or free space below what the file may need.
bool NoRoomFor(const std::string& dir, int64_t bytes) {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<int64_t>(limit.rlim_cur) < bytes) {
        return true;
    }
    struct statvfs fs {};
    return statvfs(dir.c_str(), &fs) == 0 &&
           static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize) < bytes;
}

// ---------------------------------------------------------------------------------------
// A bitmap block the tool holds.
class OwnedBlock {
  public:
    explicit OwnedBlock(HGLOBAL block) : block_(block) {}
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;
    ~OwnedBlock() {
        if (block_ != nullptr) GlobalFree(block_);
    }
    HGLOBAL Get() const { return block_; }

  private:
    HGLOBAL block_;
};

// ---------------------------------------------------------------------------------------
// Progress: the module's percent dialog on stderr (it draws only on a terminal), or the
// tool's silent target with --quiet.

struct Progress {
    ProgressTarget target;
    DialogArg title;
    DialogArg descriptor;
};

Progress ProgressFor(bool quiet, const std::string& title) {
    // With stderr closed the dialog cannot open; the silent target keeps the command going.
    if (quiet || fcntl(STDERR_FILENO, F_GETFD) == -1) {
        SetModuleCancels(true);
        return {reinterpret_cast<ProgressTarget>(&g_quietProgress), 0, 0};
    }
    SetModuleCancels(false);
    return {0, reinterpret_cast<DialogArg>(title.c_str()), STDERR_FILENO};
}

FileRef RefOf(const std::string& path) {
    return reinterpret_cast<FileRef>(path.c_str());
}

// ---------------------------------------------------------------------------------------
// Commands.

int Info(const std::string& file) {
    const std::string problem = InputProblem(file);
    if (!problem.empty()) return Failed(file, problem);
    ImageKind kind{};
    const int64_t failedBefore = FailedAllocations();
    if (_TQPcxFileInfo(RefOf(file), &kind) == 0) {
        return Failed(file, PcxProblem(file, false, FailedAllocations() != failedBefore));
    }
    std::printf(
        "BitCount: %d\nXDpi: %d\nYDpi: %d\nWidth: %d\nHeight: %d\nRowBytes: %d\n"
        "ImageSize: %d\n",
        kind.BitCount, int(kind.XDpi), int(kind.YDpi), int(kind.Width), int(kind.Height),
        int(kind.RowBytes), int(kind.ImageSize));
    // The module describes any header that starts right; say when it holds no image the
    // load would take.
    const std::string loadProblem = PcxProblem(file, true, false);
    if (!loadProblem.empty()) std::printf("Cannot be loaded: %s\n", loadProblem.c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Report("cannot write the description: " + ErrnoText(errno));
        return kExitFailed;
    }
    return kExitOk;
}

// The output must not be a directory; the temporary goes beside it.
bool PrepareOutput(const std::string& out, TempOutput* temp, std::string* problem) {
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
    if (maxPixels == 0 || _TQPcxFileInfo(RefOf(in), &kind) == 0) return {};
    if (kind.Width <= 0 || kind.Height <= 0) return {};  // the load says what is wrong
    const int64_t pixels = int64_t{kind.Width} * kind.Height;
    if (pixels <= maxPixels) return {};
    return Format(
        "image too large to load: %d x %d = %lld pixels, above the limit of %lld "
        "(--max-pixels)",
        int(kind.Width), int(kind.Height), static_cast<long long>(pixels),
        static_cast<long long>(maxPixels));
}

int Load(const std::string& in, const std::string& out, bool quiet, int64_t maxPixels) {
    InstallStopHandlers(PrintableName(in));
    std::string problem = InputProblem(in);
    if (problem.empty()) problem = PixelLimitProblem(in, maxPixels);
    if (!problem.empty()) return Failed(in, problem);
    TempOutput temp;
    std::string outProblem;
    if (!PrepareOutput(out, &temp, &outProblem)) return CannotWrite(out, outProblem);

    const std::string title = "Loading " + PrintableName(in);
    const Progress progress = ProgressFor(quiet, title);
    const int64_t failedBefore = FailedAllocations();
    OwnedBlock block(
        _TQPcxFileLoad(RefOf(in), progress.target, progress.title, progress.descriptor, 0));
    const int32_t status = GetErrorStatus();
    SetModuleCancels(false);
    if (StopRequested() != 0) EndByStopSignal();  // removes the temporary output
    if (block.Get() == nullptr) {
        switch (status) {
            case STATUS_CANCELLED:
                return Failed(in, "cancelled");
            case STATUS_NO_DIALOG:
                return Failed(in, "cannot show the progress bar");
            default:
                return Failed(in, PcxLoadProblem(in, FailedAllocations() != failedBefore));
        }
    }
    BmpError error = BmpError::kNone;
    if (!WriteBmpFile(temp.Path().c_str(), block.Get(), &error)) {
        return CannotWrite(out, BmpErrorText(error));
    }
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
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return {};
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

int Save(const std::string& in, const std::string& out, bool quiet) {
    InstallStopHandlers(PrintableName(out));
    HGLOBAL read = nullptr;
    BmpError error = BmpError::kNone;
    if (!ReadBmpFile(in.c_str(), &read, &error)) return Failed(in, BmpErrorText(error));
    OwnedBlock block(read);
    const std::string sizeProblem = PcxSizeProblem(block.Get());
    if (!sizeProblem.empty()) return Failed(in, sizeProblem);
    TempOutput temp;
    std::string outProblem;
    if (!PrepareOutput(out, &temp, &outProblem)) return CannotWrite(out, outProblem);

    const std::string title = "Saving " + PrintableName(out);
    const Progress progress = ProgressFor(quiet, title);
    const int64_t failedBefore = FailedAllocations();
    const int32_t saved = _TQPcxFileSave(RefOf(temp.Path()), block.Get(), progress.target,
                                         progress.title, progress.descriptor, 0);
    const int32_t status = GetErrorStatus();
    SetModuleCancels(false);
    if (StopRequested() != 0) EndByStopSignal();  // removes the temporary output
    if (saved == 0) {
        switch (status) {
            case STATUS_BAD_DEPTH: {
                const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(block.Get()));
                const int bits = header != nullptr ? header->biBitCount : 0;
                GlobalUnlock(block.Get());
                return Failed(in, Format("%d-bit bitmaps cannot be saved as PCX", bits));
            }
            case STATUS_CANCELLED:
                return Failed(out, "cancelled");
            case STATUS_NO_DIALOG:
                return Failed(out, "cannot show the progress bar");
            default:
                if (FailedAllocations() != failedBefore) return Failed(in, "not enough memory");
                if (NoRoomFor(temp.Dir(), PcxSizeBound(block.Get()))) {
                    return CannotWrite(out, "file too large / disk full");
                }
                return CannotWrite(out, "the module could not write it");
        }
    }
    if (!temp.Commit()) return CannotWrite(out, CreateErrnoText(errno));
    return kExitOk;
}

int Usage(const std::string& complaint) {
    if (!complaint.empty()) std::fprintf(stderr, "pcx: %s\n", PrintableName(complaint).c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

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

}  // namespace

int main(int argc, char** argv) {
    FileSizeLimitFailsWrites();
    if (argc < 2) return Usage("");
    const std::string command = argv[1];
    if (IsHelp(command) || command == "help") return Help(argc > 2 ? argv[2] : "");
    if (HelpOf(command) == nullptr) return Usage("unknown command '" + command + "'");

    bool quiet = false;
    int64_t maxPixels = kDefaultMaxPixels;
    bool optionsDone = false;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsDone && IsHelp(arg)) return Help(command);
        if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else if (!optionsDone && (arg == "--quiet" || arg == "-q")) {
            quiet = true;
        } else if (!optionsDone && command == "load" && arg.rfind("--max-pixels", 0) == 0 &&
                   (arg.size() == 12 || arg[12] == '=')) {
            const bool joined = arg.size() > 12;
            if (!joined && i + 1 == argc) return Usage("--max-pixels needs a number");
            const std::string value = joined ? arg.substr(13) : argv[++i];
            if (!ParseCount(value, &maxPixels)) {
                return Usage("--max-pixels needs a number of pixels, not '" + value + "'");
            }
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option '" + arg + "'");
        } else {
            files.push_back(arg);
        }
    }
    const size_t wanted = command == "info" ? 1 : 2;
    if (files.size() != wanted) {
        return Usage(files.size() < wanted ? "missing file name" : "too many file names");
    }
    if (files[0].empty() || (wanted == 2 && files[1].empty())) return Usage("empty file name");
    if (command == "info") return Info(files[0]);
    if (command == "load") return Load(files[0], files[1], quiet, maxPixels);
    return Save(files[0], files[1], quiet);
}
