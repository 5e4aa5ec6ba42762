// The pcx program, run as a user runs it: exit codes, one readable error line naming the
// file, outputs that appear whole or not at all, progress on a terminal, interrupts, and a
// cross-check against independent image tools where they are installed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host_services.h"
#include "tests/support/bitmap_picture.h"
#include "tests/support/pcx_bytes.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

struct ToolRun {
    int exitCode = -1;  // -1 when the process ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

std::string Text(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Runs a program with stdin from /dev/null and stdout and stderr captured (or stderr on the
// given descriptor); whileRunning is called with its pid before waiting.
ToolRun Spawn(const std::vector<std::string>& command, int stderrFd = -1,
              const std::function<void(pid_t)>& whileRunning = {},
              const std::string& stdinPath = "/dev/null") {
    TempDir capture;
    const std::string outPath = capture.File("stdout"), errPath = capture.File("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (stderrFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Interrupts take their default action in the child even if this process ignores them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    ToolRun run;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.err = "cannot run " + command[0];
        return run;
    }
    if (whileRunning) whileRunning(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = Text(ReadFileBytes(outPath));
    if (stderrFd < 0) run.err = Text(ReadFileBytes(errPath));
    return run;
}

ToolRun Tool(std::vector<std::string> args, int stderrFd = -1,
             const std::function<void(pid_t)>& whileRunning = {}) {
    args.insert(args.begin(), PCX_TOOL_PATH);
    return Spawn(args, stderrFd, whileRunning);
}

// The tool with standard input read from a file.
ToolRun ToolReading(const std::string& stdinPath, std::vector<std::string> args) {
    args.insert(args.begin(), PCX_TOOL_PATH);
    return Spawn(args, -1, {}, stdinPath);
}

// Names in a directory, without "." and "..".
std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
    return names;
}

// --- BMP files made and read here, independently of the tool's own BMP code -------------

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The BMP file of a picture: the 14-byte file header, then the bytes of its block.
std::vector<uint8_t> BmpOf(const Picture& picture, const BlockShape& shape = {}) {
    HGLOBAL block = MakeBitmapBlock(picture, shape);
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
    const size_t size = GlobalSize(block);
    std::vector<uint8_t> file(14 + size, 0);
    if (size != 0) std::memcpy(&file[14], bytes, size);
    GlobalUnlock(block);
    GlobalFree(block);
    file[0] = 'B', file[1] = 'M';
    Put32(file, 2, static_cast<uint32_t>(file.size()));
    const uint32_t entries = picture.bits == 24 ? 0 : 1u << picture.bits;
    Put32(file, 10, 54 + 4 * entries);
    return file;
}

// A BMP file with 2^bits colours and no gaps, as the tool writes it, read back as a picture.
::testing::AssertionResult PictureOfBmp(const std::vector<uint8_t>& file, Picture* picture) {
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') {
        return ::testing::AssertionFailure() << "not a BMP file";
    }
    if (Get32(file, 2) != file.size()) {
        return ::testing::AssertionFailure()
               << "bfSize " << Get32(file, 2) << ", file size " << file.size();
    }
    const uint32_t bits = file[28];
    const uint32_t entries = bits == 24 ? 0 : 1u << bits;
    if (Get32(file, 10) != 54 + 4 * entries) {
        return ::testing::AssertionFailure() << "bfOffBits " << Get32(file, 10);
    }
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, file.size() - 14);
    std::memcpy(GlobalLock(block), file.data() + 14, file.size() - 14);
    GlobalUnlock(block);
    ::testing::AssertionResult result = ReadBitmapBlock(block, picture);
    GlobalFree(block);
    return result;
}

// A 16- or 32-bit BMP file of 2 x 2 pixels.
std::vector<uint8_t> DeepBmp(uint16_t bits) {
    const uint32_t rows = 2 * ((2 * bits + 31) / 32 * 4);
    std::vector<uint8_t> b(54 + rows, 0x55);
    std::fill(b.begin(), b.begin() + 54, 0);
    b[0] = 'B', b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(b.size()));
    Put32(b, 10, 54);
    Put32(b, 14, 40);
    Put32(b, 18, 2);
    Put32(b, 22, 2);
    b[26] = 1;
    b[28] = static_cast<uint8_t>(bits);
    return b;
}

// --- PCX files --------------------------------------------------------------------------

PcxHeaderFields Fields(uint8_t bits, uint8_t planes, uint16_t width, uint16_t height,
                       uint16_t bytesPerLine) {
    PcxHeaderFields f;
    f.bitsPerPixel = bits;
    f.planes = planes;
    f.xmax = static_cast<uint16_t>(width - 1);
    f.ymax = static_cast<uint16_t>(height - 1);
    f.bytesPerLine = bytesPerLine;
    return f;
}

// An 8-bit, 3 x 2 file with a 256-colour trailer (colour i = i, 255 - i, i / 2).
std::vector<uint8_t> SmallPcx() {
    PcxHeaderFields f = Fields(8, 1, 3, 2, 4);
    f.hdpi = 150;
    f.vdpi = 75;
    std::array<uint8_t, 768> trailer{};
    for (int i = 0; i < 256; ++i) {
        trailer[3 * i] = static_cast<uint8_t>(i);
        trailer[3 * i + 1] = static_cast<uint8_t>(255 - i);
        trailer[3 * i + 2] = static_cast<uint8_t>(i / 2);
    }
    return MakePcxFile(f, EncodeLines({1, 2, 3, 0, 200, 5, 6, 0}, 4), &trailer);
}

class ToolTest : public testing::Test {
  protected:
    std::string File(const std::string& name) const { return dir_.File(name); }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        WriteFileBytes(File(name), bytes);
    }

    TempDir dir_;
};

// Exactly one line on stderr: the file, then what is wrong; nothing on stdout.
void ExpectError(const ToolRun& run, const std::string& line) {
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, line + "\n");
    EXPECT_EQ(run.out, "");
}

TEST_F(ToolTest, UsageAndHelp) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* stdoutHas;  // nullptr: stdout empty and usage on stderr
    } cases[] = {
        {{}, 2, nullptr},
        {{"--help"}, 0, "pcx load [OPTIONS] [--max-pixels N] FILE.pcx OUT"},
        {{"-h"}, 0, "pcx save [OPTIONS] [--max-pixels N] IN OUT.pcx"},
        {{"help"}, 0, "pcx info [--json] FILE.pcx..."},
        {{"--version"}, 0, "pcx 1."},
        {{"help", "save"}, 0, "usage: pcx save"},
        {{"load", "--help"}, 0, "usage: pcx load"},
        {{"info", "--help"}, 0, "usage: pcx info"},
        {{"save", "a.bmp", "b.pcx", "--help"}, 0, "usage: pcx save"},
        {{"frob"}, 2, nullptr},
        {{"help", "frob"}, 2, nullptr},
        {{"info"}, 2, nullptr},
        {{"load"}, 2, nullptr},
        {{"load", "--bogus", "a.pcx", "b.bmp"}, 2, nullptr},
        {{"load", "", "b.bmp"}, 2, nullptr},
        {{"load", "a.pcx", "-"}, 2, nullptr},  // standard output needs --to
        {{"load", "a.pcx", "b.jpg"}, 2, nullptr},
        {{"load", "--to", "gif", "a.pcx", "b"}, 2, nullptr},
        {{"load", "--to"}, 2, nullptr},
        {{"save", "--to=png", "a.png", "b.pcx"}, 2, nullptr},
        {{"load", "-j", "0", "a.pcx"}, 2, nullptr},
        {{"load", "-jx", "a.pcx"}, 2, nullptr},
        {{"load", "-", "a.pcx", "b.pcx"}, 2, nullptr},  // '-' in a batch
        {{"save", "--flatten=red", "a.png", "b.pcx"}, 2, nullptr},
        {{"info", "--flatten", "a.pcx"}, 2, nullptr},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += " '" + a + "'";
        SCOPED_TRACE("pcx" + name);
        const ToolRun run = Tool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        if (c.stdoutHas != nullptr) {
            EXPECT_NE(run.out.find(c.stdoutHas), std::string::npos) << run.out;
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find("usage: pcx"), std::string::npos) << run.err;
        }
    }
    EXPECT_NE(Tool({"frob"}).err.find("unknown command 'frob'"), std::string::npos);
}

// The header fields `pcx info` prints after ImageSize, for a header of the layout whose colour
// map is all zeros (as Fields makes it).
std::string HeaderLines(int bits, int planes, int bytesPerLine, const std::string& window) {
    std::string map = "Colormap:";
    for (int i = 0; i < 16; ++i) map += " 000000";
    return "Version: 5\nEncoding: 1\nBitsPerPixel: " + std::to_string(bits) +
           "\nPlanes: " + std::to_string(planes) +
           "\nBytesPerLine: " + std::to_string(bytesPerLine) +
           "\nPaletteInfo: 1\nWindow: " + window + "\nScreen: 0 0\n" + map + "\n";
}

// The same as JSON members, from Encoding on.
std::string HeaderMembers(const std::string& window) {
    std::string map;
    for (int i = 0; i < 48; ++i) map += i == 0 ? "0" : ", 0";
    return ", \"Encoding\": 1, \"PaletteInfo\": 1, \"Window\": [" + window +
           "], \"Screen\": [0, 0], \"Colormap\": [" + map + "]";
}

TEST_F(ToolTest, InfoPrintsTheDescription) {
    Write("x.pcx", SmallPcx());
    PcxHeaderFields wide = Fields(8, 3, 3, 5, 4);
    wide.xmin = 10, wide.xmax = 12, wide.hdpi = 300, wide.vdpi = 600;
    Write("wide.pcx", MakePcxFile(wide, {}));

    ToolRun run = Tool({"info", File("x.pcx")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out,
              "BitCount: 8\nXDpi: 150\nYDpi: 75\nWidth: 3\nHeight: 2\nRowBytes: 4\n"
              "ImageSize: 8\n" +
                  HeaderLines(8, 1, 4, "0 0 2 1"));
    EXPECT_EQ(run.err, "");
    run = Tool({"info", File("wide.pcx")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out,
              "BitCount: 24\nXDpi: 300\nYDpi: 600\nWidth: 3\nHeight: 5\nRowBytes: 12\n"
              "ImageSize: 60\n" +
                  HeaderLines(8, 3, 4, "10 0 12 4"));
}

TEST_F(ToolTest, InfoNamesWhatIsWrongWithTheFile) {
    const std::vector<uint8_t> header = MakePcxHeader(Fields(8, 1, 3, 2, 4));
    Write("bmp.pcx", {'B', 'M', 1, 2, 3});
    Write("empty.pcx", {});
    Write("short.pcx", std::vector<uint8_t>(header.begin(), header.begin() + 57));
    Write("one.pcx", {10});
    ASSERT_EQ(mkdir(File("folder.pcx").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(File("fifo.pcx").c_str(), 0600), 0);
    const struct {
        const char* name;
        const char* problem;
    } cases[] = {
        {"missing.pcx", "no such file"},
        {"folder.pcx", "is a directory"},
        {"bmp.pcx", "not a PCX file (first byte is 0x42)"},
        {"empty.pcx", "file is empty"},
        {"short.pcx", "truncated header (57 of 128 bytes)"},
        {"one.pcx", "truncated header (1 of 128 bytes)"},
        {"fifo.pcx", "not a regular file"},  // never opened: it would wait for a writer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectError(Tool({"info", File(c.name)}), File(c.name) + ": " + c.problem);
    }
}

TEST_F(ToolTest, LoadWritesTheBmpFile) {
    Write("x.pcx", SmallPcx());
    const mode_t oldMask = umask(027);
    const ToolRun run = Tool({"load", File("x.pcx"), File("x.bmp")});
    umask(oldMask);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");  // stderr is not a terminal: the percent dialog draws nothing
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Entries(dir_.Path()), (std::set<std::string>{"x.pcx", "x.bmp"}));
    struct stat st {};
    ASSERT_EQ(stat(File("x.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // as a plain create under umask 027

    // Built by hand: 14 + 40 header bytes, 256 colours, two rows of 4 bytes bottom-up.
    std::vector<uint8_t> expected(54 + 1024 + 8, 0);
    expected[0] = 'B', expected[1] = 'M';
    Put32(expected, 2, static_cast<uint32_t>(expected.size()));
    Put32(expected, 10, 54 + 1024);
    Put32(expected, 14, 40);
    Put32(expected, 18, 3);
    Put32(expected, 22, 2);
    expected[26] = 1;
    expected[28] = 8;
    Put32(expected, 34, 8);
    Put32(expected, 38, static_cast<uint32_t>(CovertDotI2M(150)));
    Put32(expected, 42, static_cast<uint32_t>(CovertDotI2M(75)));
    for (int i = 0; i < 256; ++i) {
        expected[54 + 4 * i] = static_cast<uint8_t>(i / 2);
        expected[55 + 4 * i] = static_cast<uint8_t>(255 - i);
        expected[56 + 4 * i] = static_cast<uint8_t>(i);
    }
    const uint8_t rows[8] = {200, 5, 6, 0, 1, 2, 3, 0};
    std::copy(rows, rows + 8, expected.end() - 8);
    EXPECT_EQ(ReadFileBytes(File("x.bmp")), expected);
}

TEST_F(ToolTest, SaveWritesThePcxFileAndEveryDepthComesBack) {
    uint32_t seed = 7;
    for (int32_t bits : {1, 4, 8, 24}) {
        for (int32_t width : {1, 7, 33}) {
            SCOPED_TRACE(testing::Message() << width << " pixels at " << bits << " bits");
            const Picture picture = RandomPicture(width, 3, bits, seed++);
            // 2835 pixels per metre is 72 dots per inch and back. --packed: the module's
            // layout for each depth, which loads back at that depth.
            const std::vector<uint8_t> bmp = BmpOf(picture, {0, 0, 0, 2835, 2835});
            Write("in.bmp", bmp);
            ToolRun run = Tool({"save", "--packed", File("in.bmp"), File("out.pcx")});
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "");
            const std::vector<uint8_t> pcx = ReadFileBytes(File("out.pcx"));
            ASSERT_GE(pcx.size(), 128u);
            EXPECT_EQ(pcx[0], 10);
            EXPECT_EQ(pcx[1], 5);
            EXPECT_EQ(pcx[2], 1);
            EXPECT_EQ(pcx[3], bits == 24 ? 8 : bits);
            EXPECT_EQ(pcx[65], bits == 24 ? 3 : 1);
            EXPECT_EQ(pcx[8] | pcx[9] << 8, width - 1);

            run = Tool({"load", "--quiet", File("out.pcx"), File("back.bmp")});
            EXPECT_EQ(run.exitCode, 0) << run.err;
            const std::vector<uint8_t> back = ReadFileBytes(File("back.bmp"));
            Picture loaded;
            EXPECT_TRUE(PictureOfBmp(back, &loaded));
            EXPECT_TRUE(SamePicture(picture, loaded));
            EXPECT_EQ(back, bmp);  // down to the header and the row padding
            EXPECT_EQ(Entries(dir_.Path()),
                      (std::set<std::string>{"in.bmp", "out.pcx", "back.bmp"}));
        }
    }
}

TEST_F(ToolTest, ReplacingAnOutputKeepsItsMode) {
    Write("x.pcx", SmallPcx());
    Write("x.bmp", {'o', 'l', 'd'});
    ASSERT_EQ(chmod(File("x.bmp").c_str(), 0604), 0);
    EXPECT_EQ(Tool({"load", File("x.pcx"), File("x.bmp")}).exitCode, 0);
    struct stat st {};
    ASSERT_EQ(stat(File("x.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_EQ(st.st_size, 54 + 1024 + 8);
}

// A failed command leaves no output, and an output that existed is left as it was.
void ExpectFailureLeavesOutputsAlone(const TempDir& dir, const std::vector<std::string>& args,
                                     const std::string& out, const std::string& line) {
    const std::set<std::string> before = Entries(dir.Path());
    ExpectError(Tool(args), line);
    EXPECT_EQ(Entries(dir.Path()), before);
    EXPECT_FALSE(FileExists(out));

    WriteFileBytes(out, {'k', 'e', 'e', 'p'});
    ExpectError(Tool(args), line);
    EXPECT_EQ(ReadFileBytes(out), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    std::remove(out.c_str());
}

TEST_F(ToolTest, LoadFailuresNameTheProblemAndLeaveNoOutput) {
    PcxHeaderFields v5 = Fields(8, 1, 3, 2, 4);
    PcxHeaderFields raw = v5;
    raw.encoding = 2;  // 0 (stored lines) and 1 are read
    PcxHeaderFields backwards = v5;
    backwards.xmin = 5, backwards.xmax = 2;
    const std::vector<uint8_t> data = EncodeLines(std::vector<uint8_t>(8, 1), 4);
    const std::array<uint8_t, 768> trailer{};
    const std::vector<uint8_t> header = MakePcxHeader(v5);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* problem;
    } cases[] = {
        {"bmp.pcx", {'B', 'M', 0, 0}, "not a PCX file (first byte is 0x42)"},
        {"empty.pcx", {}, "file is empty"},
        {"short.pcx", std::vector<uint8_t>(header.begin(), header.begin() + 100),
         "truncated header (100 of 128 bytes)"},
        {"raw.pcx", MakePcxFile(raw, data, &trailer), "not run-length coded (encoding 2)"},
        {"2x2.pcx", MakePcxFile(Fields(2, 2, 4, 2, 2), data),
         "unsupported layout (2 bits per pixel, 2 planes)"},
        {"8x2.pcx", MakePcxFile(Fields(8, 2, 3, 2, 4), data),
         "unsupported layout (8 bits per pixel, 2 planes)"},
        {"1x5.pcx", MakePcxFile(Fields(1, 5, 3, 2, 2), data),
         "unsupported layout (1 bit per pixel, 5 planes)"},
        {"notrailer.pcx", MakePcxFile(v5, data), "256-colour palette missing"},
        {"backwards.pcx", MakePcxFile(backwards, data, &trailer),
         "bad image size (width -2, height 2)"},
        {"narrow.pcx", MakePcxFile(Fields(8, 1, 20, 2, 4), data, &trailer),
         "scan lines too short for the width (4 bytes per line, 20 pixels)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.name, c.bytes);
        ExpectFailureLeavesOutputsAlone(dir_, {"load", File(c.name), File("out.bmp")},
                                        File("out.bmp"), File(c.name) + ": " + c.problem);
    }
    ExpectFailureLeavesOutputsAlone(dir_, {"load", File("missing.pcx"), File("out.bmp")},
                                    File("out.bmp"), File("missing.pcx") + ": no such file");
    ExpectFailureLeavesOutputsAlone(dir_, {"load", dir_.Path(), File("out.bmp")}, File("out.bmp"),
                                    dir_.Path() + ": is a directory");
}

TEST_F(ToolTest, SaveFailuresNameTheProblemAndLeaveNoOutput) {
    std::vector<uint8_t> compressed = BmpOf(RandomPicture(4, 2, 8, 1));
    compressed[30] = 1;  // RLE8
    std::vector<uint8_t> cut = BmpOf(RandomPicture(4, 2, 24, 1));
    cut.pop_back();
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* problem;
    } cases[] = {
        {"16.bmp", DeepBmp(16), "16-bit bitmaps cannot be saved as PCX"},
        {"32.bmp", DeepBmp(32), "32-bit bitmaps cannot be saved as PCX"},
        {"rle.bmp", compressed, "compressed BMP (only uncompressed BMP is read)"},
        {"cut.bmp", cut, "pixel rows run past the end of the file (truncated)"},
        {"pcx.bmp", SmallPcx(), "a PCX file already (BMP, PNG and netpbm files are saved as PCX)"},
        {"text.bmp", {'h', 'i'}, "not a BMP, PNG or netpbm file"},
        {"empty.bmp", {}, "file is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.name, c.bytes);
        ExpectFailureLeavesOutputsAlone(dir_, {"save", File(c.name), File("out.pcx")},
                                        File("out.pcx"), File(c.name) + ": " + c.problem);
    }
    ExpectFailureLeavesOutputsAlone(dir_, {"save", File("missing.bmp"), File("out.pcx")},
                                    File("out.pcx"), File("missing.bmp") + ": no such file");
}

TEST_F(ToolTest, OutputsThatCannotBeWrittenAreNamed) {
    Write("x.pcx", SmallPcx());
    Write("x.bmp", BmpOf(RandomPicture(5, 2, 24, 3)));
    Write("plain", {'x'});
    ASSERT_EQ(mkdir(File("folder").c_str(), 0755), 0);
    const struct {
        std::string out;
        const char* problem;
    } cases[] = {
        {File("missing/out"), "no such directory"},
        {File("plain/out"), "no such directory"},
        {File("folder"), "is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const std::set<std::string> before = Entries(dir_.Path());
        ExpectError(Tool({"load", File("x.pcx"), c.out}),
                    "cannot write " + c.out + ": " + c.problem);
        ExpectError(Tool({"save", File("x.bmp"), c.out}),
                    "cannot write " + c.out + ": " + c.problem);
        EXPECT_EQ(Entries(dir_.Path()), before);
        EXPECT_TRUE(Entries(File("folder")).empty());
    }
}

TEST_F(ToolTest, ADirectoryWithoutWritePermissionIsNamed) {
    Write("x.pcx", SmallPcx());
    Write("x.bmp", BmpOf(RandomPicture(5, 2, 24, 3)));
    ASSERT_EQ(mkdir(File("folder").c_str(), 0555), 0);
    // Root may write anywhere.
    const std::string probe = File("folder/probe");
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) {
        close(fd);
        std::remove(probe.c_str());
        chmod(File("folder").c_str(), 0755);
        GTEST_SKIP() << "a directory of mode 0555 is writable here (running as root)";
    }
    ExpectError(Tool({"load", File("x.pcx"), File("folder/out.bmp")}),
                "cannot write " + File("folder/out.bmp") + ": permission denied");
    ExpectError(Tool({"save", File("x.bmp"), File("folder/out.pcx")}),
                "cannot write " + File("folder/out.pcx") + ": permission denied");
    chmod(File("folder").c_str(), 0755);
    EXPECT_TRUE(Entries(File("folder")).empty());
}

// Runs the tool with a file-size limit, as a full disk would stop it part way.
ToolRun ToolWithFileSizeLimit(const std::vector<std::string>& args, rlim_t bytes) {
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit limited = old;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
    // The limit is inherited at spawn; the test's own files are written after it is lifted.
    const ToolRun run = Tool(args, -1, [&](pid_t) { setrlimit(RLIMIT_FSIZE, &old); });
    setrlimit(RLIMIT_FSIZE, &old);
    return run;
}

TEST_F(ToolTest, AFullDiskLeavesNoOutput) {
    const Picture picture = RandomPicture(300, 200, 24, 5);  // noise: no runs to shrink it
    Write("big.bmp", BmpOf(picture));
    ASSERT_EQ(Tool({"save", File("big.bmp"), File("big.pcx")}).exitCode, 0);
    Write("keep.pcx", {'k'});
    Write("keep.bmp", {'k'});

    ExpectError(ToolWithFileSizeLimit({"save", File("big.bmp"), File("keep.pcx")}, 64 * 1024),
                "cannot write " + File("keep.pcx") + ": file too large / disk full");
    ExpectError(ToolWithFileSizeLimit({"load", File("big.pcx"), File("keep.bmp")}, 64 * 1024),
                "cannot write " + File("keep.bmp") + ": file too large / disk full");
    EXPECT_EQ(ReadFileBytes(File("keep.pcx")), (std::vector<uint8_t>{'k'}));
    EXPECT_EQ(ReadFileBytes(File("keep.bmp")), (std::vector<uint8_t>{'k'}));
    EXPECT_EQ(Entries(dir_.Path()),
              (std::set<std::string>{"big.bmp", "big.pcx", "keep.pcx", "keep.bmp"}));
}

// Runs the tool with stderr on a pseudo-terminal and returns what it drew there.
std::string RunOnTerminal(const std::vector<std::string>& args, int* exitCode) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string drawn;
    auto drain = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(master, buffer, sizeof buffer)) > 0) drawn.append(buffer, size_t(n));
    };
    const ToolRun run = Tool(args, slave, [&](pid_t pid) {
        // Keep reading, so that a full terminal buffer never stops the tool.
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            pollfd p{master, POLLIN, 0};
            poll(&p, 1, 10);
            drain();
        }
        drain();
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    });
    (void)run;
    close(slave);
    drain();
    close(master);
    return drawn;
}

TEST_F(ToolTest, TheProgressBarIsDrawnOnlyOnATerminalAndNotWithQuiet) {
    Write("big.bmp", BmpOf(RandomPicture(200, 300, 8, 9)));
    int exitCode = -1;
    const std::string drawn = RunOnTerminal({"save", File("big.bmp"), File("a.pcx")}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(drawn, "") << "nothing was drawn on the terminal";
    EXPECT_NE(drawn, "no pty");

    EXPECT_EQ(RunOnTerminal({"load", File("a.pcx"), File("a.bmp")}, &exitCode).empty(), false);
    EXPECT_EQ(exitCode, 0);

    EXPECT_EQ(RunOnTerminal({"save", "--quiet", File("big.bmp"), File("b.pcx")}, &exitCode), "");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(RunOnTerminal({"load", "-q", File("b.pcx"), File("b.bmp")}, &exitCode), "");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(ReadFileBytes(File("a.pcx")), ReadFileBytes(File("b.pcx")));
}

// Interrupts the tool once its temporary output exists. Whenever the signal lands, the
// result is either a finished command or an interrupted one that left nothing behind.
void InterruptWhileWriting(const TempDir& dir, std::vector<std::string> args,
                           const std::string& out) {
    const std::set<std::string> before = Entries(dir.Path());
    const ToolRun run = Tool(args, -1, [&](pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Entries(dir.Path()).size() == before.size() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(pid, SIGINT);
    });
    if (run.signal == 0) {
        // Finished before the signal arrived.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(FileExists(out));
        std::remove(out.c_str());
    } else {
        EXPECT_EQ(run.signal, SIGINT);
        EXPECT_NE(run.err.find(": cancelled\n"), std::string::npos) << run.err;
        EXPECT_FALSE(FileExists(out));
    }
    EXPECT_EQ(Entries(dir.Path()), before);
}

TEST_F(ToolTest, AnInterruptLeavesNoOutput) {
    Write("big.bmp", BmpOf(RandomPicture(1500, 1000, 24, 11)));
    ASSERT_EQ(Tool({"save", File("big.bmp"), File("big.pcx")}).exitCode, 0);
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "percent dialog");
        std::vector<std::string> save = {"save", File("big.bmp"), File("out.pcx")};
        std::vector<std::string> load = {"load", File("big.pcx"), File("out.bmp")};
        if (quiet) {
            save.insert(save.begin() + 1, "--quiet");
            load.insert(load.begin() + 1, "--quiet");
        }
        InterruptWhileWriting(dir_, save, File("out.pcx"));
        InterruptWhileWriting(dir_, load, File("out.bmp"));
    }
}

// --- Outputs that are links, special files or long names -------------------------------

struct FileState {
    bool exists = false;
    mode_t type = 0;  // S_IFREG, S_IFLNK, S_IFIFO...
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

FileState StateOf(const std::string& path, bool followLinks = false) {
    struct stat st {};
    FileState state;
    if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return state;
    return {true, st.st_mode & S_IFMT, st.st_mode & 07777, st.st_uid, st.st_gid};
}

std::string LinkText(const std::string& path) {
    char text[4096];
    const ssize_t n = readlink(path.c_str(), text, sizeof text);
    return n > 0 ? std::string(text, size_t(n)) : std::string();
}

// The BMP file the tool writes for x.pcx and the PCX file it writes for x.bmp, made with
// plain outputs for comparison.
struct Outputs {
    std::vector<uint8_t> bmp, pcx;
};

Outputs PlainOutputs(const std::string& dir) {
    EXPECT_EQ(Tool({"load", dir + "/x.pcx", dir + "/plain.bmp"}).exitCode, 0);
    EXPECT_EQ(Tool({"save", dir + "/x.bmp", dir + "/plain.pcx"}).exitCode, 0);
    Outputs out{ReadFileBytes(dir + "/plain.bmp"), ReadFileBytes(dir + "/plain.pcx")};
    std::remove((dir + "/plain.bmp").c_str());
    std::remove((dir + "/plain.pcx").c_str());
    return out;
}

// A link as output: the file at the end of the chain is replaced, keeping its mode (and, as
// root, its owner and group); the links stay as they were.
TEST_F(ToolTest, AnOutputLinkIsFollowedToItsTargetAndKept) {
    Write("x.pcx", SmallPcx());
    Write("x.bmp", BmpOf(RandomPicture(5, 2, 24, 3)));
    const Outputs plain = PlainOutputs(dir_.Path());
    ASSERT_EQ(mkdir(File("sub").c_str(), 0755), 0);
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it points at
        const char* target;                                      // the file written
        bool targetExisted;
    } cases[] = {
        {"relative, into a folder", {{"out", "sub/t"}}, "sub/t", true},
        {"absolute", {{"out", File("sub/t")}}, "sub/t", true},
        {"chain", {{"out", "sub/l2"}, {"sub/l2", "../sub/t"}}, "sub/t", true},
        {"to a file not there yet", {{"out", "sub/new"}}, "sub/new", false},
    };
    for (const auto& c : cases) {
        for (const bool save : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (save ? ", save" : ", load"));
            for (const auto& [name, to] : c.links) {
                ASSERT_EQ(symlink(to.c_str(), File(name).c_str()), 0);
            }
            const std::string target = File(c.target);
            if (c.targetExisted) {
                Write(c.target, {'o', 'l', 'd'});
                ASSERT_EQ(chmod(target.c_str(), 0604), 0);
                ASSERT_TRUE(!root || chown(target.c_str(), 1234, 5678) == 0);
            }
            const ToolRun run = save ? Tool({"save", File("x.bmp"), File("out")})
                                     : Tool({"load", File("x.pcx"), File("out")});
            EXPECT_EQ(run.exitCode, 0) << run.err;
            for (const auto& [name, to] : c.links) {
                EXPECT_EQ(StateOf(File(name)).type, S_IFLNK) << name;
                EXPECT_EQ(LinkText(File(name)), to) << name;
            }
            EXPECT_EQ(ReadFileBytes(target), save ? plain.pcx : plain.bmp);
            const FileState written = StateOf(target);
            EXPECT_EQ(written.type, S_IFREG);
            if (c.targetExisted) {
                EXPECT_EQ(written.mode, 0604u);
                EXPECT_TRUE(!root || (written.owner == 1234 && written.group == 5678))
                    << written.owner << ":" << written.group;
            }
            for (const auto& [name, to] : c.links) std::remove(File(name).c_str());
            std::remove(target.c_str());
            EXPECT_EQ(Entries(File("sub")), std::set<std::string>{}) << "a temporary is left";
            EXPECT_EQ(Entries(dir_.Path()), (std::set<std::string>{"x.pcx", "x.bmp", "sub"}));
        }
    }
    // A link into a folder that does not exist, or a loop, names the problem and changes
    // nothing.
    ASSERT_EQ(symlink("missing/t", File("out").c_str()), 0);
    ExpectError(Tool({"load", File("x.pcx"), File("out")}),
                "cannot write " + File("out") + ": no such directory");
    EXPECT_EQ(StateOf(File("out")).type, S_IFLNK);
    ASSERT_EQ(symlink("out", File("loop").c_str()), 0);
    std::remove(File("out").c_str());
    ASSERT_EQ(symlink("loop", File("out").c_str()), 0);
    ExpectError(Tool({"save", File("x.bmp"), File("out")}),
                "cannot write " + File("out") + ": too many levels of symbolic links");
    EXPECT_EQ(LinkText(File("out")), "loop");
    EXPECT_EQ(LinkText(File("loop")), "out");
}

// Replacing an output makes a new file: another hard link to the old one keeps the old
// contents, as the help says.
TEST_F(ToolTest, AHardLinkToAReplacedOutputKeepsTheOldContents) {
    Write("x.pcx", SmallPcx());
    Write("out.bmp", {'o', 'l', 'd'});
    ASSERT_EQ(link(File("out.bmp").c_str(), File("other.bmp").c_str()), 0);
    EXPECT_EQ(Tool({"load", File("x.pcx"), File("out.bmp")}).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(File("other.bmp")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(ReadFileBytes(File("out.bmp")).size(), 54u + 1024 + 8);
    EXPECT_NE(Tool({"load", "--help"}).out.find("hard links"), std::string::npos);
}

// Reads a FIFO on a thread until its writer closes it. The FIFO is held open from the
// start, so the reader sees it even if its name is replaced.
class FifoReader {
  public:
    explicit FifoReader(const std::string& path)
        : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK)), thread_([this] { Read(); }) {}
    ~FifoReader() {
        if (thread_.joinable()) Finish();
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    // What arrived, once no writer is left to come.
    std::string Finish() {
        noMoreWriters_ = true;
        thread_.join();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        return got_;
    }

  private:
    void Read() {
        char buffer[4096];
        while (fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            // Until a writer has come and gone, the FIFO reports neither data nor a hang-up.
            if (poll(&p, 1, 50) == 0) {
                if (noMoreWriters_) return;
                continue;
            }
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n > 0) got_.append(buffer, size_t(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
        }
    }

    int fd_;
    std::string got_;
    std::atomic<bool> noMoreWriters_{false};
    std::thread thread_;
};

// Sets TMPDIR for the tools run while it lives.
class TemporaryDirectoryVariable {
  public:
    explicit TemporaryDirectoryVariable(const std::string& dir) {
        const char* old = getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TemporaryDirectoryVariable() {
        if (had_) {
            setenv("TMPDIR", old_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    TemporaryDirectoryVariable(const TemporaryDirectoryVariable&) = delete;
    TemporaryDirectoryVariable& operator=(const TemporaryDirectoryVariable&) = delete;

  private:
    bool had_ = false;
    std::string old_;
};

// A FIFO as output stays a FIFO and its reader gets the whole file; the temporary file is
// made in TMPDIR and removed.
TEST_F(ToolTest, AFifoOutputIsWrittenInPlace) {
    Write("x.pcx", SmallPcx());
    Write("x.bmp", BmpOf(RandomPicture(5, 2, 24, 3)));
    const Outputs plain = PlainOutputs(dir_.Path());
    ASSERT_EQ(mkdir(File("tmp").c_str(), 0700), 0);
    const TemporaryDirectoryVariable tmpdir(File("tmp"));
    ASSERT_EQ(mkfifo(File("fifo").c_str(), 0600), 0);
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "load");
        FifoReader reader(File("fifo"));
        const ToolRun run = save ? Tool({"save", File("x.bmp"), File("fifo")})
                                 : Tool({"load", File("x.pcx"), File("fifo")});
        const std::string got = reader.Finish();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(got == Text(save ? plain.pcx : plain.bmp)) << got.size() << " bytes read";
        EXPECT_EQ(StateOf(File("fifo")).type, S_IFIFO);
        EXPECT_EQ(Entries(File("tmp")), std::set<std::string>{});
        EXPECT_EQ(Entries(dir_.Path()), (std::set<std::string>{"x.pcx", "x.bmp", "fifo", "tmp"}));
    }
}

// Device nodes as outputs, made on a tmpfs in a private mount namespace (the machine's own
// /dev is never touched): /dev/null-like and /dev/full-like nodes stay what they are, a
// write error is a failure that names the output, and no temporary is left anywhere.
TEST_F(ToolTest, ADeviceOutputIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
    if (Spawn({"unshare", "--mount", "--propagation", "private", "true"}).exitCode != 0) {
        GTEST_SKIP() << "no private mount namespace here (unshare --mount failed)";
    }
    Write("x.pcx", SmallPcx());
    Write("x.bmp", BmpOf(RandomPicture(5, 2, 24, 3)));
    ASSERT_EQ(mkdir(File("dev").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(File("tmp").c_str(), 0700), 0);
    const TemporaryDirectoryVariable tmpdir(File("tmp"));
    const std::string script = R"(
d=$1 pcx=$2 x=$3
mount -t tmpfs -o mode=0755 tmpfs "$d" || exit 97
mknod -m 666 "$d/null" c 1 3 && mknod -m 666 "$d/full" c 1 7 && ln -s null "$d/link" || exit 98
for out in null full link; do
    "$pcx" load "$x.pcx" "$d/$out"; echo "load $out $?"
    "$pcx" save "$x.bmp" "$d/$out"; echo "save $out $?"
done
stat -c '%n %F' "$d"/* | sed "s|^$d/||"
)";
    const ToolRun run = Spawn({"unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                               "sh", File("dev"), PCX_TOOL_PATH, File("x")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out,
              "load null 0\nsave null 0\nload full 1\nsave full 1\nload link 0\nsave link 0\n"
              "full character special file\nlink symbolic link\n"
              "null character special file\n");
    const std::string full = "cannot write " + File("dev/full") + ": file too large / disk full\n";
    EXPECT_EQ(run.err, full + full);
    EXPECT_EQ(Entries(File("tmp")), std::set<std::string>{});
    EXPECT_EQ(Entries(File("dev")), std::set<std::string>{}) << "outside the namespace";
}

// Any name the file system takes works, though the temporary name is longer; a longer one
// is refused before anything is written.
TEST_F(ToolTest, OutputNamesUpToTheLongestAllowedWork) {
    Write("x.pcx", SmallPcx());
    Write("x.bmp", BmpOf(RandomPicture(5, 2, 24, 3)));
    const long longest = pathconf(dir_.Path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 8);
    for (const long length : {longest - 8, longest - 1, longest}) {
        SCOPED_TRACE(length);
        const std::string bmp = std::string(size_t(length - 4), 'b') + ".bmp";
        const std::string pcx = std::string(size_t(length - 4), 'p') + ".pcx";
        EXPECT_EQ(Tool({"load", File("x.pcx"), File(bmp)}).err, "");
        EXPECT_EQ(Tool({"save", File("x.bmp"), File(pcx)}).err, "");
        EXPECT_EQ(Entries(dir_.Path()), (std::set<std::string>{"x.pcx", "x.bmp", bmp, pcx}));
        std::remove(File(bmp).c_str());
        std::remove(File(pcx).c_str());
    }
    const std::string tooLong = std::string(size_t(longest - 3), 'b') + ".bmp";
    ExpectError(Tool({"load", File("x.pcx"), File(tooLong)}),
                "cannot write " + File(tooLong) + ": file name too long");
    EXPECT_EQ(Entries(dir_.Path()), (std::set<std::string>{"x.pcx", "x.bmp"}));
}

// An interrupt sent the moment the output has been renamed into place (seen through
// inotify) no longer turns the finished command into a failure.
TEST_F(ToolTest, AnInterruptAfterTheOutputIsInPlaceIsASuccess) {
    Write("big.bmp", BmpOf(RandomPicture(400, 300, 24, 13)));
    ASSERT_EQ(Tool({"save", File("big.bmp"), File("big.pcx")}).exitCode, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"save", File("big.bmp"), File("out")},
        {"load", File("big.pcx"), File("out")},
        {"save", "--quiet", File("big.bmp"), File("out")},
        {"load", "--quiet", File("big.pcx"), File("out")},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        for (int round = 0; round < 10; ++round) {
            const int watch = inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(inotify_add_watch(watch, dir_.Path().c_str(), IN_MOVED_TO), 0);
            bool sent = false;
            const ToolRun run = Tool(args, -1, [&](pid_t pid) {
                alignas(inotify_event) char events[4096];
                pollfd p{watch, POLLIN, 0};
                while (!sent && poll(&p, 1, 10000) == 1) {
                    const ssize_t n = read(watch, events, sizeof events);
                    for (ssize_t at = 0; at < n;) {
                        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                        if (e->len > 0 && std::strcmp(e->name, "out") == 0) {
                            kill(pid, SIGINT);
                            sent = true;
                        }
                        at += ssize_t(sizeof(inotify_event) + e->len);
                    }
                }
            });
            close(watch);
            EXPECT_TRUE(sent);
            EXPECT_EQ(run.signal, 0) << "round " << round;
            EXPECT_EQ(run.exitCode, 0) << "round " << round << ": " << run.err;
            EXPECT_TRUE(FileExists(File("out")));
            std::remove(File("out").c_str());
        }
    }
}

// --- Messages ----------------------------------------------------------------------------

// A bitmap the PCX header's 16-bit fields cannot describe is named as the problem, with the
// limit, even when a file-size limit would also stop the write.
TEST_F(ToolTest, ABitmapTooLargeForPcxSaysWhy) {
    const struct {
        int32_t width, height, bits;
        const char* problem;
    } cases[] = {
        {65536, 1, 8, "image too wide for PCX (65536 pixels at 8 bits per pixel; at most 65535)"},
        {65536, 1, 24, "image too wide for PCX (65536 pixels at 24 bits per pixel; at most 65535)"},
        {65537, 1, 1, "image too wide for PCX (65537 pixels at 1 bit per pixel; at most 65536)"},
        {1, 65537, 1, "image too tall for PCX (65537 rows; at most 65536)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        Write("in.bmp", BmpOf(RandomPicture(c.width, c.height, c.bits, 4)));
        ExpectError(Tool({"save", File("in.bmp"), File("out.pcx")}),
                    File("in.bmp") + ": " + c.problem);
        ExpectError(ToolWithFileSizeLimit({"save", File("in.bmp"), File("out.pcx")}, 4096),
                    File("in.bmp") + ": " + c.problem);
        EXPECT_FALSE(FileExists(File("out.pcx")));
    }
    // The largest the fields take are saved.
    Write("in.bmp", BmpOf(RandomPicture(65535, 1, 8, 4)));
    EXPECT_EQ(Tool({"save", "-q", File("in.bmp"), File("out.pcx")}).exitCode, 0);
    Write("in.bmp", BmpOf(RandomPicture(1, 65536, 1, 4)));
    EXPECT_EQ(Tool({"save", "-q", File("in.bmp"), File("out.pcx")}).exitCode, 0);
}

// A file too long for the module's whole-file block (sparse, so it takes no room) names
// the limit, on load and in the description.
TEST_F(ToolTest, APcxFileOverTheSizeLimitSaysSo) {
    const std::string big = File("big.pcx");
    Write("big.pcx", SmallPcx());
    ASSERT_EQ(truncate(big.c_str(), off_t{INT64_C(2147483638)}), 0);
    const std::string problem =
        "file too large to load (2147483638 bytes; at most 2147483637, 2 GiB - 11 bytes)";
    ExpectError(Tool({"load", big, File("out.bmp")}), big + ": " + problem);
    const ToolRun info = Tool({"info", big});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_NE(info.out.find("\nCannot be loaded: " + problem + "\n"), std::string::npos)
        << info.out;
}

// Control characters in names are shown escaped, so that an error stays one line and
// nothing in a name reaches the terminal as a command.
TEST_F(ToolTest, ControlCharactersInNamesArePrintedEscaped) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"new\nline.pcx", "new\\nline.pcx"},
        {"tab\tand\rreturn.pcx", "tab\\tand\\rreturn.pcx"},
        {"\x1b[31mred.pcx", "\\x1B[31mred.pcx"},
        {"del\x7f.pcx", "del\\x7F.pcx"},
        {"c1\xc2\x9b"
         "2J.pcx",
         "c1\\xC2\\x9B2J.pcx"},
        {"bad\xff\xc3.pcx", "bad\\xFF\\xC3.pcx"},
        {"caf\xc3\xa9 \xe2\x82\xac.pcx", "caf\xc3\xa9 \xe2\x82\xac.pcx"},  // kept: é and €
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        ExpectError(Tool({"load", File(c.name), File("out.bmp")}),
                    File(c.shown) + ": no such file");
        ExpectError(Tool({"load", File("missing.pcx"), File(c.name + "/out.bmp")}),
                    File("missing.pcx") + ": no such file");
        Write("x.pcx", SmallPcx());
        ExpectError(Tool({"load", File("x.pcx"), File(c.name + "/out.bmp")}),
                    "cannot write " + File(c.shown + "/out.bmp") + ": no such directory");
    }
    const ToolRun run = Tool({"load", "--\x1b[2J"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("unknown option '--\\x1B[2J'"), std::string::npos) << run.err;
}

// A header that describes no loadable image is still described as the module reads it, with
// one more line that says why it cannot be loaded.
TEST_F(ToolTest, InfoSaysWhenTheHeaderCannotBeLoaded) {
    PcxHeaderFields backwards = Fields(8, 1, 3, 10, 4);
    backwards.xmin = 100, backwards.xmax = 10;
    Write("backwards.pcx", MakePcxFile(backwards, {}));
    PcxHeaderFields huge = Fields(8, 3, 0, 0, 65535);
    huge.xmax = 65535, huge.ymax = 65535;
    Write("huge.pcx", MakePcxFile(huge, {}));
    ToolRun run = Tool({"info", File("backwards.pcx")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out,
              "BitCount: 8\nXDpi: 72\nYDpi: 72\nWidth: -89\nHeight: 10\nRowBytes: -84\n"
              "ImageSize: -840\n" +
                  HeaderLines(8, 1, 4, "100 0 10 9") +
                  "Cannot be loaded: bad image size (width -89, height 10)\n");
    run = Tool({"info", File("huge.pcx")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("\nWidth: 65536\nHeight: 65536\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nCannot be loaded: scan lines too short for the width (65535 bytes "
                           "per line, 65536 pixels)\n"),
              std::string::npos)
        << run.out;
}

// Help and descriptions that cannot be written to standard output (a file-size limit here,
// as a full disk would) fail; the complaint goes to stderr, a pipe the limit does not touch.
TEST_F(ToolTest, AFailedWriteToStandardOutputIsAFailure) {
    Write("x.pcx", SmallPcx());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"help", "load"},
                                                 {"save", "--help"},
                                                 {"info", File("x.pcx")}}) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        int errPipe[2];
        ASSERT_EQ(pipe(errPipe), 0);
        struct rlimit old {};
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit limited = old;
        limited.rlim_cur = 16;
        setrlimit(RLIMIT_FSIZE, &limited);
        const ToolRun run = Tool(args, errPipe[1], [&](pid_t) { setrlimit(RLIMIT_FSIZE, &old); });
        setrlimit(RLIMIT_FSIZE, &old);
        close(errPipe[1]);
        char err[512] = {};
        const ssize_t n = read(errPipe[0], err, sizeof err - 1);
        close(errPipe[0]);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_GT(n, 0);
        EXPECT_NE(std::string(err).find("cannot write"), std::string::npos) << err;
    }
}

// --- The pixel limit of loads ----------------------------------------------------------

TEST_F(ToolTest, LoadsOverThePixelLimitAreRefusedFromTheHeader) {
    Write("x.pcx", SmallPcx());  // 3 x 2
    // 258 bytes that claim 65535 x 32767 pixels: 2 GiB of bitmap.
    PcxHeaderFields claim = Fields(8, 1, 65535, 32767, 65535);
    claim.version = 0;
    Write("claim.pcx", MakePcxFile(claim, std::vector<uint8_t>(130, 0)));
    const struct {
        std::vector<std::string> options;
        const char* file;
        const char* problem;  // nullptr: loaded
    } cases[] = {
        {{},
         "claim.pcx",
         "image too large to load: 65535 x 32767 = 2147385345 pixels, above the limit of "
         "178956970 (--max-pixels)"},
        {{"--max-pixels", "5"},
         "x.pcx",
         "image too large to load: 3 x 2 = 6 pixels, above the limit of 5 (--max-pixels)"},
        {{"--max-pixels=6"}, "x.pcx", nullptr},
        {{"--max-pixels", "0"}, "x.pcx", nullptr},
        {{}, "x.pcx", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " " << c.options.size());
        std::vector<std::string> args = {"load"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(File(c.file));
        args.push_back(File("out.bmp"));
        const auto start = std::chrono::steady_clock::now();
        const ToolRun run = Tool(args);
        if (c.problem != nullptr) {
            ExpectError(run, File(c.file) + ": " + c.problem);
            EXPECT_FALSE(FileExists(File("out.bmp")));
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_TRUE(FileExists(File("out.bmp")));
            std::remove(File("out.bmp").c_str());
        }
    }
    const std::string in = File("x.pcx"), out = File("out.bmp");
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"load", in, out, "--max-pixels"},
          {"load", "--max-pixels", "x", in, out},
          {"load", "--max-pixels=-1", in, out},
          {"load", "--max-pixels=", in, out},
          {"load", "--max-pixels", "99999999999999999999", in, out}}) {
        SCOPED_TRACE(bad[1] + " " + bad[2]);
        const ToolRun run = Tool(bad);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("--max-pixels needs a number"), std::string::npos) << run.err;
    }
    // save takes the limit too, from the image's header.
    ASSERT_EQ(Tool({"load", in, File("x.bmp")}).exitCode, 0);
    const ToolRun saved = Tool({"save", "--max-pixels", "5", File("x.bmp"), File("out.pcx")});
    EXPECT_EQ(saved.exitCode, 1);
    EXPECT_NE(saved.err.find("image too large to save"), std::string::npos) << saved.err;
}

// --- Independent tools ------------------------------------------------------------------

struct Decoder {
    const char* name;
    const char* package;  // the Debian package that provides it
    bool oneBit;          // whether it reads 1-bit single-plane files as bit 1 = white
    bool fourBit;         // whether it reads 4-bit single-plane files at all
    bool oneBitMap;       // whether the map of the 1-bit files it writes holds their colours
    std::vector<std::string> probe;
    std::function<std::vector<std::string>(const std::string&)> toRgb;  // RGB bytes on stdout
    std::function<std::vector<std::string>(const std::string&, const std::string&)> toPcx;
};

// Debian's Pillow (python3-pil) belongs to the system's Python, which may not be the first
// python3 on PATH.
std::string Python() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

std::vector<Decoder> Decoders() {
    const std::string py = "import sys\nfrom PIL import Image\n";
    return {
        // ImageMagick takes a set bit of a 1-bit file as colour 0, the opposite of others.
        {"ImageMagick",
         "imagemagick",
         false,
         true,
         true,
         {"convert", "-version"},
         [](const std::string& f) {
             return std::vector<std::string>{"convert", f, "-depth", "8", "rgb:-"};
         },
         [](const std::string& in, const std::string& out) {
             return std::vector<std::string>{"convert", in, "pcx:" + out};
         }},
        // Pillow reads no 4-bit single-plane file, and writes 1-bit files whose two map
        // entries are both black (it shows them black and white all the same).
        {"Pillow",
         "python3-pil",
         true,
         false,
         false,
         {Python(), "-c", py + "print('Version: Pillow')"},
         [py](const std::string& f) {
             return std::vector<std::string>{
                 Python(), "-c",
                 py + "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())",
                 f};
         },
         [py](const std::string& in, const std::string& out) {
             return std::vector<std::string>{
                 Python(), "-c", py + "Image.open(sys.argv[1]).save(sys.argv[2], 'PCX')", in, out};
         }},
    };
}

std::string RgbOf(const Picture& p) {
    std::string rgb;
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        const uint32_t c = RgbAt(p, i);
        rgb += char(c >> 16), rgb += char(c >> 8), rgb += char(c);
    }
    return rgb;
}

TEST_F(ToolTest, IndependentToolsAgree) {
    bool ranAny = false;
    for (const Decoder& d : Decoders()) {
        const ToolRun probe = Spawn(d.probe);
        if (probe.exitCode != 0 ||
            probe.out.find("Version: " + std::string(d.name)) == std::string::npos) {
            std::printf("%s not installed (Debian package %s); skipped\n", d.name, d.package);
            continue;
        }
        ranAny = true;
        uint32_t seed = 21;
        for (int32_t bits : {1, 4, 8, 24}) {
            if ((bits == 1 && !d.oneBit) || (bits == 4 && !d.fourBit)) continue;
            SCOPED_TRACE(testing::Message() << d.name << ", " << bits << " bits");
            Picture picture = RandomPicture(37, 5, bits, seed++);
            // Readers take a 1-bit single-plane file as black and white, whatever its map.
            if (bits == 1) picture.colours = {Rgb(0, 0, 0), Rgb(255, 255, 255)};
            Write("in.bmp", BmpOf(picture));
            // Files this tool writes open with the same pixels in the other tool...
            ASSERT_EQ(Tool({"save", File("in.bmp"), File("ours.pcx")}).exitCode, 0);
            ToolRun decoded = Spawn(d.toRgb(File("ours.pcx")));
            EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
            EXPECT_TRUE(decoded.out == RgbOf(picture)) << "its reading of our PCX file differs";
            // ...and its PCX files load here with the same pixels.
            const ToolRun written = Spawn(d.toPcx(File("in.bmp"), File("theirs.pcx")));
            ASSERT_EQ(written.exitCode, 0) << written.err;
            const ToolRun loaded = Tool({"load", File("theirs.pcx"), File("theirs.bmp")});
            ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
            Picture back;
            ASSERT_TRUE(PictureOfBmp(ReadFileBytes(File("theirs.bmp")), &back));
            if (bits == 1 && !d.oneBitMap) {
                EXPECT_EQ(back.pixels, picture.pixels) << "our reading of its PCX file differs";
            } else {
                EXPECT_TRUE(RgbOf(back) == RgbOf(picture)) << "our reading of its PCX file differs";
            }
        }
    }
    if (!ranAny) GTEST_SKIP() << "neither ImageMagick nor Pillow is installed";
}

// --- Other formats, pipes, many files, scripts ------------------------------------------

// The PCX fixtures made by independent tools: every layout the module reads.
std::vector<std::string> Fixtures() {
    const std::string dir = std::string(PCX_SOURCE_DIR) + "/tests/fixtures/";
    std::vector<std::string> files;
    for (const std::string& name : Entries(dir)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pcx") == 0) {
            files.push_back(dir + name);
        }
    }
    return files;
}

// The RGB bytes of a picture the tool wrote as BMP.
std::string RgbOfBmpFile(const std::string& path) {
    Picture picture;
    EXPECT_TRUE(PictureOfBmp(ReadFileBytes(path), &picture)) << path;
    return RgbOf(picture);
}

// The pixels of a raw PPM as RGB bytes (maxval 255).
std::string RgbOfPpm(const std::string& ppm) {
    size_t at = 2;
    int fields = 0;
    while (fields < 3 && at < ppm.size()) {
        while (at < ppm.size() && isspace(static_cast<unsigned char>(ppm[at]))) ++at;
        while (at < ppm.size() && isdigit(static_cast<unsigned char>(ppm[at]))) ++at;
        ++fields;
    }
    return ppm.compare(0, 2, "P6") == 0 && at < ppm.size() ? ppm.substr(at + 1) : "not a PPM";
}

// An independent reader of BMP, PNG and netpbm files, giving RGB bytes.
struct ImageReader {
    const char* name;
    std::vector<std::string> probe;
    const char* probeSays;
    std::function<std::string(const std::string&)> rgbOf;  // "" when it cannot run
};

std::vector<ImageReader> ImageReaders() {
    const std::string py = "import sys\nfrom PIL import Image\n";
    return {
        {"ImageMagick",
         {"convert", "-version"},
         "ImageMagick",
         [](const std::string& f) {
             const ToolRun run = Spawn({"convert", f, "-depth", "8", "rgb:-"});
             return run.exitCode == 0 ? run.out : "failed: " + run.err;
         }},
        {"Pillow",
         {Python(), "-c", py + "print('Pillow')"},
         "Pillow",
         [py](const std::string& f) {
             const ToolRun run = Spawn(
                 {Python(), "-c",
                  py + "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())",
                  f});
             return run.exitCode == 0 ? run.out : "failed: " + run.err;
         }},
        {"netpbm",
         {"sh", "-c", "command -v pngtopnm bmptopnm ppmtoppm >/dev/null && echo netpbm"},
         "netpbm",
         [](const std::string& f) {
             const std::string ext = f.substr(f.size() - 3);
             const std::string decode = ext == "png"   ? "pngtopnm \"$0\" | ppmtoppm"
                                        : ext == "bmp" ? "bmptopnm \"$0\" | ppmtoppm"
                                                       : "ppmtoppm < \"$0\"";
             const ToolRun run = Spawn({"sh", "-c", decode, f});
             return run.exitCode == 0 ? RgbOfPpm(run.out) : "failed: " + run.err;
         }},
    };
}

std::vector<ImageReader> InstalledReaders() {
    std::vector<ImageReader> installed;
    for (const ImageReader& r : ImageReaders()) {
        const ToolRun probe = Spawn(r.probe);
        if (probe.exitCode == 0 && probe.out.find(r.probeSays) != std::string::npos) {
            installed.push_back(r);
        } else {
            std::printf("%s not installed; its checks skipped\n", r.name);
        }
    }
    return installed;
}

bool IsGrey(const std::string& rgb, bool bilevel) {
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        if (rgb[i] != rgb[i + 1] || rgb[i + 1] != rgb[i + 2]) return false;
        const auto v = static_cast<unsigned char>(rgb[i]);
        if (bilevel && v != 0 && v != 255) return false;
    }
    return true;
}

TEST_F(ToolTest, LoadWritesEveryFormatThatIndependentReadersOpenAlike) {
    const std::vector<ImageReader> readers = InstalledReaders();
    std::vector<std::string> formats = {"bmp", "ppm", "pgm", "pbm", "pnm"};
    if (PCX_HAVE_PNG) formats.push_back("png");
    for (const std::string& fixture : Fixtures()) {
        SCOPED_TRACE(fixture);
        ASSERT_EQ(Tool({"load", fixture, File("ours.bmp")}).exitCode, 0);
        const std::string rgb = RgbOfBmpFile(File("ours.bmp"));
        for (const std::string& format : formats) {
            SCOPED_TRACE(format);
            const std::string out = File("out." + format);
            const ToolRun run = Tool({"load", fixture, out});
            // PBM and PGM hold only black-and-white and grey images.
            if ((format == "pbm" && !IsGrey(rgb, true)) ||
                (format == "pgm" && !IsGrey(rgb, false))) {
                EXPECT_EQ(run.exitCode, 1);
                EXPECT_NE(run.err.find(format == "pbm" ? "not a black-and-white image"
                                                       : "not a grey image"),
                          std::string::npos)
                    << run.err;
                EXPECT_FALSE(FileExists(out));
                continue;
            }
            ASSERT_EQ(run.exitCode, 0) << run.err;
            for (const ImageReader& reader : readers) {
                // netpbm reads a 1-bit BMP whose two colours are both black as black and
                // white (the Pillow fixture's map is so).
                if (reader.name == std::string("netpbm") && format == "bmp" &&
                    fixture.find("pillow_1bit") != std::string::npos) {
                    continue;
                }
                EXPECT_TRUE(reader.rgbOf(out) == rgb) << reader.name << " reads it differently";
            }
            std::remove(out.c_str());
        }
    }
    if (readers.empty()) GTEST_SKIP() << "no independent reader installed";
}

TEST_F(ToolTest, SaveReadsImagesThatIndependentToolsWrite) {
    Write("palette.bmp", BmpOf(RandomPicture(23, 7, 8, 71, 40)));
    Write("rgb.bmp", BmpOf(RandomPicture(19, 6, 24, 72)));
    const std::string py = "import sys\nfrom PIL import Image\n";
    auto pillow = [&](const std::string& in, const std::string& mode, const std::string& out) {
        return std::vector<std::string>{Python(),
                                        "-c",
                                        py + "im = Image.open(sys.argv[1]).convert(sys.argv[2])\n"
                                             "im.save(sys.argv[3], optimize=False)",
                                        File(in),
                                        mode,
                                        File(out)};
    };
    auto shell = [&](const std::string& line, const std::string& in, const std::string& out) {
        return std::vector<std::string>{"sh", "-c", line, File(in), File(out)};
    };
    struct Made {
        const char* tool;
        std::vector<std::string> command;
        std::string file;
    };
    std::vector<Made> made = {
        {"ImageMagick", {"convert", File("rgb.bmp"), File("im.ppm")}, "im.ppm"},
        {"ImageMagick",
         {"convert", File("rgb.bmp"), "-compress", "none", File("plain.ppm")},
         "plain.ppm"},
        {"ImageMagick",
         {"convert", File("rgb.bmp"), "-colorspace", "gray", File("im.pgm")},
         "im.pgm"},
        {"ImageMagick", {"convert", File("rgb.bmp"), "-monochrome", File("im.pbm")}, "im.pbm"},
        {"netpbm", shell("bmptopnm \"$0\" > \"$1\"", "rgb.bmp", "np.ppm"), "np.ppm"},
        {"netpbm",
         shell("bmptopnm \"$0\" | ppmtopgm | pnmtoplainpnm > \"$1\"", "rgb.bmp", "np.pgm"),
         "np.pgm"},
    };
    if (PCX_HAVE_PNG) {
        const std::vector<Made> pngs = {
            {"ImageMagick", {"convert", File("rgb.bmp"), File("im.png")}, "im.png"},
            {"ImageMagick", {"convert", File("palette.bmp"), "PNG8:" + File("im8.png")}, "im8.png"},
            {"ImageMagick", {"convert", File("rgb.bmp"), "PNG48:" + File("im48.png")}, "im48.png"},
            {"ImageMagick",
             {"convert", File("rgb.bmp"), "-interlace", "PNG", File("imi.png")},
             "imi.png"},
            {"ImageMagick",
             {"convert", File("rgb.bmp"), "-colorspace", "gray", "-depth", "4", File("img4.png")},
             "img4.png"},
            {"Pillow", pillow("palette.bmp", "P", "pil_p.png"), "pil_p.png"},
            {"Pillow", pillow("rgb.bmp", "L", "pil_l.png"), "pil_l.png"},
            {"Pillow", pillow("rgb.bmp", "1", "pil_1.png"), "pil_1.png"},
            {"Pillow", pillow("rgb.bmp", "RGB", "pil_rgb.png"), "pil_rgb.png"},
            {"netpbm", shell("bmptopnm \"$0\" | pnmtopng -interlace > \"$1\"", "rgb.bmp", "np.png"),
             "np.png"},
            {"netpbm",
             shell("bmptopnm \"$0\" | ppmtopgm | pnmtopng > \"$1\"", "rgb.bmp", "npg.png"),
             "npg.png"},
        };
        made.insert(made.end(), pngs.begin(), pngs.end());
    }
    std::map<std::string, ImageReader> readers;
    for (const ImageReader& r : InstalledReaders()) readers.emplace(r.name, r);
    int checked = 0;
    for (const Made& m : made) {
        SCOPED_TRACE(m.file);
        if (readers.count(m.tool) == 0) continue;
        const ToolRun making = Spawn(m.command);
        ASSERT_EQ(making.exitCode, 0) << making.err;
        // What the maker itself reads from its file is what the PCX must hold.
        const std::string expected = readers.at(m.tool).rgbOf(File(m.file));
        const ToolRun saved = Tool({"save", File(m.file), File("out.pcx")});
        ASSERT_EQ(saved.exitCode, 0) << saved.err;
        ASSERT_EQ(Tool({"load", File("out.pcx"), File("back.bmp")}).exitCode, 0);
        EXPECT_TRUE(RgbOfBmpFile(File("back.bmp")) == expected) << "pixels differ";
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no independent tool installed";
}

TEST_F(ToolTest, RoundTripsThroughPngAndPpmKeepEveryPixel) {
    std::vector<std::string> formats = {"ppm"};
    if (PCX_HAVE_PNG) formats.push_back("png");
    for (const std::string& fixture : Fixtures()) {
        SCOPED_TRACE(fixture);
        ASSERT_EQ(Tool({"load", fixture, File("first.bmp")}).exitCode, 0);
        Picture first;
        ASSERT_TRUE(PictureOfBmp(ReadFileBytes(File("first.bmp")), &first));
        for (const std::string& format : formats) {
            SCOPED_TRACE(format);
            ASSERT_EQ(Tool({"load", fixture, File("mid." + format)}).exitCode, 0);
            // --packed keeps the module's layout for the depth, which the depth check needs.
            const ToolRun saved =
                Tool({"save", "--packed", File("mid." + format), File("again.pcx")});
            ASSERT_EQ(saved.exitCode, 0) << saved.err;
            ASSERT_EQ(Tool({"load", File("again.pcx"), File("again.bmp")}).exitCode, 0);
            Picture again;
            ASSERT_TRUE(PictureOfBmp(ReadFileBytes(File("again.bmp")), &again));
            EXPECT_TRUE(RgbOf(again) == RgbOf(first));
            // PNG keeps the colour map and its depth; PPM is always 24 bits.
            if (format == "png") {
                EXPECT_TRUE(SamePicture(first, again));
            }
        }
    }
}

TEST_F(ToolTest, TransparentPngIsRefusedUnlessFlattened) {
    if (!PCX_HAVE_PNG) GTEST_SKIP() << "built without libpng";
    // 2 x 1: opaque red, then blue at alpha 0, made with ImageMagick.
    const ToolRun made = Spawn({"convert", "-size", "1x1", "xc:red", "xc:rgba(0,0,255,0)",
                                "+append", "PNG32:" + File("a.png")});
    if (made.exitCode != 0) GTEST_SKIP() << "ImageMagick not installed";
    ExpectError(Tool({"save", File("a.png"), File("a.pcx")}),
                File("a.png") +
                    ": the image has transparent pixels (--alpha keeps them, in 8 bits x 4 "
                    "planes; --flatten composites them on white or --flatten=COLOUR)");
    EXPECT_FALSE(FileExists(File("a.pcx")));
    const struct {
        const char* option;
        std::string rgb;
    } cases[] = {
        {"--flatten", std::string("\xFF\x00\x00\xFF\xFF\xFF", 6)},
        {"--flatten=#102030", std::string("\xFF\x00\x00\x10\x20\x30", 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(Tool({"save", c.option, File("a.png"), File("a.pcx")}).exitCode, 0);
        ASSERT_EQ(Tool({"load", File("a.pcx"), File("a.bmp")}).exitCode, 0);
        EXPECT_TRUE(RgbOfBmpFile(File("a.bmp")) == c.rgb);
    }
}

TEST_F(ToolTest, PipesReadStandardInputAndWriteStandardOutput) {
    // The tool's temporary files go to TMPDIR, which must be empty again after every run.
    TempDir scratch;
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp != nullptr ? oldTmp : "";
    setenv("TMPDIR", scratch.Path().c_str(), 1);
    Write("x.pcx", SmallPcx());
    const std::string format = PCX_HAVE_PNG ? "png" : "ppm";
    const std::string image = File("x." + format);
    ASSERT_EQ(Tool({"load", File("x.pcx"), image}).exitCode, 0);
    ASSERT_EQ(Tool({"save", image, File("y.pcx")}).exitCode, 0);

    ToolRun run = ToolReading(File("x.pcx"), {"load", "-", "--to", format, "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out == Text(ReadFileBytes(image)));
    EXPECT_TRUE(Entries(scratch.Path()).empty());

    run = ToolReading(image, {"save", "-", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out == Text(ReadFileBytes(File("y.pcx"))));
    EXPECT_TRUE(Entries(scratch.Path()).empty());

    run = ToolReading(File("x.pcx"), {"info", "-"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.substr(0, 12), "BitCount: 8\n");
    run = ToolReading(File("x.pcx"), {"load", "-", File("z.bmp")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadFileBytes(File("z.bmp")).size(), 54u + 1024 + 8);

    Write("junk", {'B', 'M', 0});
    ExpectError(ToolReading(File("junk"), {"load", "-", "--to", "bmp", "-"}),
                "standard input: not a PCX file (first byte is 0x42)");
    ExpectError(ToolReading(File("junk"), {"save", "-", "-"}),
                "standard input: truncated BMP header");
    ExpectError(ToolReading("/dev/null", {"save", "-", File("n.pcx")}),
                "standard input: file is empty");
    EXPECT_TRUE(Entries(scratch.Path()).empty());
    if (oldTmp != nullptr) {
        setenv("TMPDIR", savedTmp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST_F(ToolTest, ManyFilesAtOnceGiveTheSameBytesWhateverTheThreads) {
    ASSERT_EQ(mkdir(File("in").c_str(), 0755), 0);
    std::vector<std::string> bmps;
    uint32_t seed = 90;
    for (int i = 0; i < 24; ++i) {
        const int32_t bits = std::array<int32_t, 4>{1, 4, 8, 24}[i % 4];
        const std::string name = File("in/f" + std::to_string(i) + ".bmp");
        WriteFileBytes(name, BmpOf(RandomPicture(5 + 3 * i, 4 + i % 5, bits, seed++)));
        bmps.push_back(name);
    }
    // Saving many: each .bmp gets its .pcx beside it.
    std::vector<std::string> save = {"save", "-j", "4"};
    save.insert(save.end(), bmps.begin(), bmps.end());
    ToolRun run = Tool(save);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("24 converted, 0 failed, "), std::string::npos) << run.err;
    std::vector<std::string> pcxs;
    for (const std::string& b : bmps) pcxs.push_back(b.substr(0, b.size() - 3) + "pcx");
    for (const std::string& p : pcxs) EXPECT_TRUE(FileExists(p)) << p;
    WriteFileBytes(File("in/broken.pcx"), {10, 5, 1});
    pcxs.push_back(File("in/broken.pcx"));

    const std::string format = PCX_HAVE_PNG ? "png" : "ppm";
    for (const char* threads : {"1", "8"}) {
        const std::string dir = File(std::string("out") + threads);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        std::vector<std::string> load = {"load", "-j", threads, "--out-dir", dir, "--to", format};
        load.insert(load.end(), pcxs.begin(), pcxs.end());
        const mode_t oldMask = umask(027);
        run = Tool(load);
        umask(oldMask);
        // Every output made as a plain create would make it, whichever thread made it.
        for (const std::string& name : Entries(dir)) {
            struct stat st {};
            ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
        }
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(File("in/broken.pcx") + ": truncated header (3 of 128 bytes)\n"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("24 converted, 1 failed, "), std::string::npos) << run.err;
        EXPECT_EQ(Entries(dir).size(), 24u);
    }
    for (const std::string& name : Entries(File("out1"))) {
        EXPECT_TRUE(ReadFileBytes(File("out1/" + name)) == ReadFileBytes(File("out8/" + name)))
            << name;
    }
    // Two inputs that would give one output: the later one fails and nothing races.
    ASSERT_EQ(mkdir(File("other").c_str(), 0755), 0);
    WriteFileBytes(File("other/f0.pcx"), ReadFileBytes(pcxs[1]));
    run = Tool({"load", "--out-dir", File("out1"), pcxs[0], File("other/f0.pcx")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(File("other/f0.pcx") + ": same output as " + pcxs[0]), std::string::npos)
        << run.err;
    EXPECT_TRUE(ReadFileBytes(File("out1/f0.bmp")).size() > 0);
}

TEST_F(ToolTest, ManyFilesCountFilesOnTheTerminalAndStopCleanlyOnAnInterrupt) {
    ASSERT_EQ(mkdir(File("out").c_str(), 0755), 0);
    std::vector<std::string> load = {"load", "-j", "2", "--out-dir", File("out")};
    Write("big.bmp", BmpOf(RandomPicture(600, 400, 24, 12)));
    ASSERT_EQ(Tool({"save", File("big.bmp"), File("big.pcx")}).exitCode, 0);
    const std::vector<uint8_t> pcx = ReadFileBytes(File("big.pcx"));
    for (int i = 0; i < 300; ++i) {
        const std::string name = File("f" + std::to_string(i) + ".pcx");
        WriteFileBytes(name, pcx);
        load.push_back(name);
    }
    // The module's percent dialog is not drawn; the count of files is.
    int exitCode = -1;
    const std::string drawn =
        RunOnTerminal({"load", "--out-dir", File("out"), load[5], load[6]}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(drawn.find("2/2 files"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("2 converted, 0 failed, "), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find('%'), std::string::npos) << drawn;

    // Interrupted once some outputs exist: the files in hand stop, no temporary is left, and
    // the process ends by the signal.
    const ToolRun run = Tool(load, -1, [&](pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Entries(File("out")).size() < 4 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(pid, SIGINT);
    });
    if (run.signal == 0) {
        EXPECT_EQ(run.exitCode, 0) << "finished before the signal";
    } else {
        EXPECT_EQ(run.signal, SIGINT);
        EXPECT_NE(run.err.find("pcx load: cancelled\n"), std::string::npos) << run.err;
    }
    for (const std::string& name : Entries(File("out"))) {
        EXPECT_NE(name[0], '.') << "temporary left: " << name;
        EXPECT_EQ(ReadFileBytes(File("out/" + name)).size(), 54u + 600 * 400 * 3) << name;
    }
}

TEST_F(ToolTest, InfoJsonGivesOneObjectPerFile) {
    Write("x.pcx", SmallPcx());
    Write("a \"q\".pcx", MakePcxFile(Fields(1, 4, 9, 3, 2), {}));
    const ToolRun run =
        Tool({"info", "--json", File("x.pcx"), File("a \"q\".pcx"), File("no.pcx")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "{\"File\": \"" + File("x.pcx") +
                  "\", \"BitCount\": 8, \"XDpi\": 150, \"YDpi\": 75, \"Width\": 3, \"Height\": 2, "
                  "\"RowBytes\": 4, \"ImageSize\": 8, \"Version\": 5, \"BitsPerPixel\": 8, "
                  "\"Planes\": 1, \"BytesPerLine\": 4" +
                  HeaderMembers("0, 0, 2, 1") +
                  ", \"Palette256\": true}\n"
                  "{\"File\": \"" +
                  File("a \\\"q\\\".pcx") +
                  "\", \"BitCount\": 4, \"XDpi\": 72, \"YDpi\": 72, \"Width\": 9, \"Height\": 3, "
                  "\"RowBytes\": 8, \"ImageSize\": 24, \"Version\": 5, \"BitsPerPixel\": 1, "
                  "\"Planes\": 4, \"BytesPerLine\": 2" +
                  HeaderMembers("0, 0, 8, 2") +
                  ", \"Palette256\": false}\n"
                  "{\"File\": \"" +
                  File("no.pcx") + "\", \"Error\": \"no such file\"}\n");
    EXPECT_EQ(run.err, File("no.pcx") + ": no such file\n");
}

#if !PCX_HAVE_PNG
TEST_F(ToolTest, ABuildWithoutLibpngSaysSoInOneLine) {
    Write("x.pcx", SmallPcx());
    ExpectError(Tool({"load", File("x.pcx"), File("x.png")}),
                File("x.pcx") + ": PNG is not available: this pcx was built without libpng");
    Write("x.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    ExpectError(Tool({"save", File("x.png"), File("y.pcx")}),
                File("x.png") + ": PNG is not available: this pcx was built without libpng");
}
#endif

// --- Faults found by trying the tool as a new user would, and by a red team --------------

// Runs the tool with a resource limit (and standard input from a file), the limit lifted in
// this process as soon as the tool has been started.
ToolRun ToolLimited(std::vector<std::string> args, int resource, rlim_t limit,
                    const std::string& stdinPath = "/dev/null") {
    struct rlimit old {};
    getrlimit(resource, &old);
    struct rlimit limited = old;
    limited.rlim_cur = limit;
    setrlimit(resource, &limited);
    args.insert(args.begin(), PCX_TOOL_PATH);
    const ToolRun run = Spawn(
        args, -1, [&](pid_t) { setrlimit(resource, &old); }, stdinPath);
    setrlimit(resource, &old);
    return run;
}

// A BMP file of width x height at 24 bits whose rows are a hole: a sparse file, as large as
// the header says, that takes no room on the disk.
void WriteSparseBmp(const std::string& path, int32_t width, int32_t height) {
    std::vector<uint8_t> head = BmpOf(RandomPicture(1, 1, 24, 1));
    head.resize(54);
    const uint64_t rows = uint64_t((width * 3 + 3) / 4 * 4) * uint64_t(height);
    Put32(head, 2, static_cast<uint32_t>(54 + rows));
    Put32(head, 18, static_cast<uint32_t>(width));
    Put32(head, 22, static_cast<uint32_t>(height));
    Put32(head, 34, static_cast<uint32_t>(rows));
    WriteFileBytes(path, head);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(54 + rows)), 0);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif

// Fault 1: a save that runs out of memory ends in an uncaught std::bad_alloc (exit 134), and
// in a batch the whole run dies with no summary and with temporaries left.
TEST_F(ToolTest, RunningOutOfMemoryFailsThatFileAloneAndLeavesNothing) {
    if (kUnderAsan) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
    constexpr rlim_t kAddressSpace = rlim_t{256} << 20;
    WriteSparseBmp(File("huge.bmp"), 12000, 12000);  // 432 MB of rows
    Write("small.bmp", BmpOf(RandomPicture(5, 3, 24, 2)));
    ExpectError(ToolLimited({"save", File("huge.bmp"), File("huge.pcx")}, RLIMIT_AS, kAddressSpace),
                File("huge.bmp") + ": not enough memory");
    mkdir(File("out").c_str(), 0755);
    const ToolRun batch = ToolLimited(
        {"save", "-q", "-j", "2", "--out-dir", File("out"), File("huge.bmp"), File("small.bmp")},
        RLIMIT_AS, kAddressSpace);
    EXPECT_EQ(batch.exitCode, 1);
    EXPECT_NE(batch.err.find(File("huge.bmp") + ": not enough memory\n"), std::string::npos)
        << batch.err;
    EXPECT_NE(batch.err.find("1 converted, 1 failed"), std::string::npos) << batch.err;
    EXPECT_EQ(Entries(File("out")), (std::set<std::string>{"small.pcx"}));
    EXPECT_EQ(Entries(dir_.Path()), (std::set<std::string>{"huge.bmp", "small.bmp", "out"}));
}

// Fault 1 again: a small PNG (RGBA, 6000 x 6000, its rows zeros) whose pixels do not fit.
TEST_F(ToolTest, APngThatDoesNotFitInMemoryFailsAlone) {
    if (kUnderAsan) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
    if (!PCX_HAVE_PNG) GTEST_SKIP() << "built without libpng";
    const std::string make =
        "import struct, sys, zlib\n"
        "def chunk(kind, data):\n"
        "    return struct.pack('>I', len(data)) + kind + data + "
        "struct.pack('>I', zlib.crc32(kind + data))\n"
        "w = h = 6000\n"
        "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, "
        "0, 0))\n"
        "png += chunk(b'prVt', bytes(200000))\n"  // an ancillary chunk libpng skips
        "png += chunk(b'IDAT', zlib.compress(bytes(h * (1 + 4 * w)), 9)) + chunk(b'IEND', b'')\n"
        "open(sys.argv[1], 'wb').write(png)\n";
    const ToolRun made = Spawn({"python3", "-c", make, File("big.png")});
    if (made.exitCode != 0) GTEST_SKIP() << "no python3 to make the file: " << made.err;
    ExpectError(
        ToolLimited({"save", File("big.png"), File("big.pcx")}, RLIMIT_AS, rlim_t{128} << 20),
        File("big.png") + ": not enough memory");
    EXPECT_EQ(Entries(dir_.Path()), (std::set<std::string>{"big.png"}));
}

// Fault 2: save reads the whole input before looking at its first bytes, and decodes a PNG
// whose header already says it is too wide for PCX.
TEST_F(ToolTest, SaveRefusesFromTheFirstBytesOrTheImageHeader) {
    // 3 GiB of zeros, a hole: refused from its first bytes, within a small address space.
    const std::string zeros = File("zeros.bin");
    WriteFileBytes(zeros, {});
    ASSERT_EQ(truncate(zeros.c_str(), off_t{3} << 30), 0);
    const rlim_t space = kUnderAsan ? RLIM_INFINITY : rlim_t{256} << 20;
    const auto start = std::chrono::steady_clock::now();
    ExpectError(ToolLimited({"save", zeros, File("z.pcx")}, RLIMIT_AS, space),
                zeros + ": not a BMP, PNG or netpbm file");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // A PNG of 1000000 x 536 grey pixels: its IHDR is enough.
    std::vector<uint8_t> png = {0x89, 'P',  'N', 'G', '\r', '\n', 0x1A, '\n', 0,    0, 0,
                                13,   'I',  'H', 'D', 'R',  0x00, 0x0F, 0x42, 0x40, 0, 0,
                                2,    0x18, 8,   0,   0,    0,    0,    0,    0,    0, 0};
    png.resize(65 * 1024, 0);
    Write("wide.png", png);
    ExpectError(ToolLimited({"save", File("wide.png"), File("w.pcx")}, RLIMIT_AS, space),
                File("wide.png") +
                    ": image too wide for PCX (1000000 pixels at 8 bits per pixel; at most 65535)");
    EXPECT_EQ(Entries(dir_.Path()), (std::set<std::string>{"zeros.bin", "wide.png"}));
}

// Fault 4: the batch's same-file checks compared spellings, not files.
TEST_F(ToolTest, TheBatchComparesTheFilesTheNamesName) {
    // foo.pcx is really a BMP file: saving it into its own folder would replace it.
    const std::vector<uint8_t> bmp = BmpOf(RandomPicture(4, 2, 24, 3));
    Write("foo.pcx", bmp);
    mkdir(File("d").c_str(), 0755);
    Write("d/a.bmp", bmp);
    Write("d/a.pnm", {'P', '6', ' ', '1', ' ', '1', ' ', '2', '5', '5', '\n', 1, 2, 3});
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"save", "--out-dir", dir_.Path(), File("foo.pcx")},
         File("foo.pcx") + ": the output would replace the input"},
        {{"save", "--out-dir", dir_.Path() + "/./", File("foo.pcx")},
         File("foo.pcx") + ": the output would replace the input"},
        {{"save", "-j", "2", File("d/a.bmp"), File("d/./a.pnm")},
         File("d/./a.pnm") + ": same output as " + File("d/a.bmp") + " (" + File("d/./a.pcx") +
             ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = Tool(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(c.line + "\n"), std::string::npos) << run.err;
        EXPECT_EQ(ReadFileBytes(File("foo.pcx")), bmp);
    }
    EXPECT_EQ(Entries(File("d")), (std::set<std::string>{"a.bmp", "a.pnm", "a.pcx"}));
}

// Fault 5: save IN - built its scratch file from the fixed name $TMPDIR/pcx-stdout.pcx; another
// user who puts something there made it fail. Standard output is now written from memory.
TEST_F(ToolTest, SaveToStandardOutputNeedsNoScratchFile) {
    TempDir scratch;
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp != nullptr ? oldTmp : "";
    setenv("TMPDIR", scratch.Path().c_str(), 1);
    mkdir(scratch.File("pcx-stdout.pcx").c_str(), 0755);
    symlink(File("elsewhere.pcx").c_str(), scratch.File("pcx-stdout.pcx/x").c_str());
    Write("in.bmp", BmpOf(RandomPicture(7, 3, 8, 4)));
    const ToolRun run = Tool({"save", File("in.bmp"), "-"});
    ASSERT_EQ(Tool({"save", File("in.bmp"), File("file.pcx")}).exitCode, 0);
    if (oldTmp != nullptr) setenv("TMPDIR", savedTmp.c_str(), 1);
    if (oldTmp == nullptr) unsetenv("TMPDIR");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, Text(ReadFileBytes(File("file.pcx"))));
    EXPECT_EQ(Entries(scratch.Path()), (std::set<std::string>{"pcx-stdout.pcx"}));
    EXPECT_FALSE(FileExists(File("elsewhere.pcx")));
}

// Fault 6: with standard output closed, load - - let the input's copy take descriptor 1 and
// "succeeded", writing nothing.
TEST_F(ToolTest, AClosedStandardOutputIsABadDescriptorForEveryCommand) {
    Write("x.pcx", SmallPcx());
    Write("x.bmp", BmpOf(RandomPicture(3, 2, 24, 5)));
    const std::string tool = PCX_TOOL_PATH;
    for (const std::string& command :
         {"load --to png - - < " + File("x.pcx"), "load --to bmp " + File("x.pcx") + " -",
          "save - - < " + File("x.bmp")}) {
        SCOPED_TRACE(command);
        const ToolRun run = Spawn({"/bin/sh", "-c", "exec " + tool + " " + command + " >&-"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "cannot write standard output: bad file descriptor\n");
    }
}

// Fault 7: info --json copied names that are not UTF-8 byte for byte, giving lines that are
// not JSON text. Each such byte is now written as the text \xHH, as PrintableName shows it.
TEST_F(ToolTest, InfoJsonIsValidUtf8ForEveryName) {
    Write("bad\xff\xc3.pcx", SmallPcx());
    Write("caf\xc3\xa9.pcx", SmallPcx());
    const ToolRun run = Tool(
        {"info", "--json", File("bad\xff\xc3.pcx"), File("caf\xc3\xa9.pcx"), File("n\x01.pcx")});
    EXPECT_NE(run.out.find("{\"File\": \"" + File("bad\\\\xFF\\\\xC3.pcx") + "\", \"BitCount\""),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("{\"File\": \"" + File("caf\xc3\xa9.pcx") + "\", \"BitCount\""),
              std::string::npos);
    EXPECT_NE(run.out.find("{\"File\": \"" + File("n\\u0001.pcx") + "\", \"Error\""),
              std::string::npos);
    const std::string check =
        "import json, sys\n"
        "for line in sys.stdin.buffer.read().decode('utf-8').splitlines():\n"
        "    json.loads(line)\n";
    WriteFileBytes(File("lines.json"), std::vector<uint8_t>(run.out.begin(), run.out.end()));
    const ToolRun parsed = Spawn({"python3", "-c", check}, -1, {}, File("lines.json"));
    if (parsed.err.find("cannot run") == std::string::npos) {
        EXPECT_EQ(parsed.exitCode, 0) << parsed.err;
    }
}

// Fault 8: names printed raw, with control characters and escape sequences.
TEST_F(ToolTest, EveryPrintedNameIsEscaped) {
    Write("x.pcx", SmallPcx());
    Write("a\nb.pcx", SmallPcx());
    const std::vector<uint8_t> bmp = BmpOf(RandomPicture(4, 2, 24, 6));
    Write("e\x1b[2J.bmp", bmp);
    Write("e\x1b[2J.pnm", {'P', '6', ' ', '1', ' ', '1', ' ', '2', '5', '5', '\n', 1, 2, 3});
    Write("r\x1b.pcx", bmp);
    const std::string e = File("e\\x1B[2J");
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"save", "-j", "1", File("e\x1b[2J.bmp"), File("e\x1b[2J.pnm")},
         e + ".pnm: same output as " + e + ".bmp (" + e + ".pcx)"},
        {{"save", "--out-dir", dir_.Path(), File("r\x1b.pcx")},
         File("r\\x1B.pcx") + ": the output would replace the input"},
        {{"load", "--out-dir", File("no\x1b[2J"), File("x.pcx")},
         "cannot write " + File("no\\x1B[2J") + ": no such directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = Tool(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(c.line + "\n"), std::string::npos) << run.err;
    }
    const ToolRun info = Tool({"info", File("x.pcx"), File("a\nb.pcx")});
    EXPECT_NE(info.out.find("File: " + File("a\\nb.pcx") + "\nBitCount: 8\n"), std::string::npos)
        << info.out;
}

// Fault 9: info - and load - copied the whole stream (to $TMPDIR) before looking at it; an
// endless stream ran until the disk was full. Now a stream that is no PCX is refused from its
// first bytes. The file-size limit stands in for a full $TMPDIR.
TEST_F(ToolTest, AnEndlessStreamIsRefusedFromItsFirstBytes) {
    for (const char* command : {"info", "load"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, "-"};
        if (std::string(command) == "load") args = {"load", "--to", "bmp", "-", File("z.bmp")};
        const ToolRun run = ToolLimited(args, RLIMIT_FSIZE, 1 << 20, "/dev/zero");
        ExpectError(run, "standard input: not a PCX file (first byte is 0x00)");
    }
    // A sound header on a stream: info reads 128 bytes of it.
    Write("x.pcx", SmallPcx());
    std::vector<uint8_t> header = ReadFileBytes(File("x.pcx"));
    header[1] = 3;  // no trailer due: nothing past the header is needed
    Write("head.pcx", header);
    const std::string tool = PCX_TOOL_PATH;
    const ToolRun run =
        Spawn({"/bin/sh", "-c",
               "(cat " + File("head.pcx") + "; exec cat /dev/zero) | " + tool + " info -"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Width: 3\n"), std::string::npos) << run.out;
}

// Fault 11: any file starting with byte 0x0A was "a PCX file already", and a PAM file "not a
// BMP, PNG or netpbm file" (a PAM file is read now: a cut one is named as such).
TEST_F(ToolTest, SaveNamesWhatTheFirstBytesShow) {
    Write("text.bmp", {'\n', 'H', 'e', 'l', 'l', 'o', '\n'});
    Write("gray.pam", {'P', '7', '\n', 'W', 'I', 'D', 'T', 'H', ' ', '1', '\n'});
    Write("x.pcx", SmallPcx());
    ExpectError(Tool({"save", File("text.bmp"), File("t.pcx")}),
                File("text.bmp") + ": not a BMP, PNG or netpbm file");
    ExpectError(Tool({"save", File("gray.pam"), File("g.pcx")}),
                File("gray.pam") + ": truncated netpbm header");
    ExpectError(
        Tool({"save", File("x.pcx"), File("y.pcx")}),
        File("x.pcx") + ": a PCX file already (BMP, PNG and netpbm files are saved as PCX)");
}

// Fault 10, through the tool: netpbm files as netpbm's own tools read them.
TEST_F(ToolTest, NetpbmFilesAreReadAsNetpbmReadsThem) {
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"zeros.pgm", "P2 2 1 000010 000010 0000"},
        {"comment.pgm", std::string("P5 2 1 10#c\n") + char(10) + char(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.name, std::vector<uint8_t>(c.file.begin(), c.file.end()));
        const ToolRun run = Tool({"save", File(c.name), File("out.pcx")});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const ToolRun back = Tool({"load", "--to", "pgm", File("out.pcx"), "-"});
        EXPECT_EQ(back.out, std::string("P5\n2 1\n255\n") + char(255) + char(0));
    }
}

}  // namespace
