/*
 * Makes PCX files from generated pixel data, keeps each in memory and in a temporary directory,
 * and registers one benchmark per image. An image is known by its index in BenchImages(), whose
 * entries in turn hold indexes into the layout and content tables. Registration only reads those
 * tables; a file is built when GetPcxFixture is first called for its index, and is cached from
 * then on. The tables, the cache and the directory are function-local statics, so initializers in
 * other source files can use them.
 */
#include "bench/load_save_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <stdexcept>
#include <utility>

#include "bench/bench_data.h"
#include "common/checked_size.h"
#include "host/host_services.h"
#include "tests/reference/plain_codec.h"

namespace {

// The temporary directory, made on first use and emptied and removed at exit.
class BenchDirectory {
  public:
    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
    // writable array, not a string literal.
    BenchDirectory() {
        char pattern[] = "/tmp/pcx_bench.XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // Entries are unlinked without descending into subdirectories, and rmdir needs an empty
    // directory, so whatever is put here must be a plain file at the top level.
    ~BenchDirectory() {
        if (DIR* dir = opendir(path_.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
            }
            closedir(dir);
        }
        rmdir(path_.c_str());
    }
    BenchDirectory(const BenchDirectory&) = delete;
    BenchDirectory& operator=(const BenchDirectory&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

const BenchDirectory& Directory() {
    static const BenchDirectory directory;
    return directory;
}

void PutByte(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// Low byte first, the order of PCX header words: 300 is 0x012C and goes out as 2C 01.
void PutWord(std::vector<uint8_t>& out, uint32_t value) {
    PutByte(out, value);
    PutByte(out, value >> 8);
}

// A version 5 file: the header, every scan line coded by the plain encoder (their coded
// lengths into *codedLines), and the trailer for the 8-bit single-plane layout.
std::vector<uint8_t> MakePcxBytes(const BenchLayout& layout, int32_t width, int32_t height,
                                  bool photo, uint32_t seed, std::vector<uint32_t>* codedLines) {
    // Bytes of one plane's line, rounded up to whole bytes: 4000 pixels at 1 bit take 500, and
    // four such planes give a lineBytes of 2000.
    const uint32_t bytesPerLine = (static_cast<uint32_t>(width) * layout.bitsPerPixel + 7) / 8;
    const uint32_t lineBytes = bytesPerLine * layout.planes;
    const size_t imageBytes = size_t{lineBytes} * static_cast<size_t>(height);
    const std::vector<uint8_t> lines =
        photo ? PhotoLikeBytes(imageBytes, seed) : FlatBytes(imageBytes, seed);

    std::vector<uint8_t> out;
    // Run-length coding at worst doubles the data, and 1024 covers the 128-byte header plus the
    // 769-byte trailer, so out need not reallocate as it grows.
    out.reserve(imageBytes * 2 + 1024);
    PutByte(out, 10);  // Manufacturer
    PutByte(out, 5);   // Version
    PutByte(out, 1);   // Encoding
    PutByte(out, layout.bitsPerPixel);
    PutWord(out, 0);
    PutWord(out, 0);
    // The window corners are inclusive: width 4000 is stored as 3999.
    PutWord(out, static_cast<uint32_t>(width - 1));
    PutWord(out, static_cast<uint32_t>(height - 1));
    PutWord(out, 300);
    PutWord(out, 300);
    for (uint32_t i = 0; i < 16; ++i) {
        PutByte(out, i * 17);
        PutByte(out, 255 - i * 17);
        PutByte(out, (i * 97) & 0xFF);
    }
    PutByte(out, 0);
    PutByte(out, layout.planes);
    PutWord(out, bytesPerLine);
    PutWord(out, 1);
    // 70 bytes are written so far; zeros fill the rest, because coded data starts at offset 128.
    out.resize(128, 0);

    std::vector<uint8_t> coded(size_t{lineBytes} * 2);
    codedLines->clear();
    // Each line is coded by its own call, so no run crosses into the next line, and the lengths in
    // codedLines add up to the size of the coded data.
    for (int32_t r = 0; r < height; ++r) {
        const uint32_t n =
            PlainEncodeScanLine(lines.data() + size_t{lineBytes} * r, lineBytes, coded.data());
        out.insert(out.end(), coded.begin(), coded.begin() + n);
        codedLines->push_back(n);
    }
    // Marker byte 12 and 256 colour triples, 769 bytes in all, must end the file: readers find
    // this palette by counting back from the end.
    if (layout.bitsPerPixel == 8 && layout.planes == 1) {
        PutByte(out, 12);
        for (uint32_t i = 0; i < 256; ++i) {
            PutByte(out, i);
            PutByte(out, 255 - i);
            PutByte(out, (i * 37) & 0xFF);
        }
    }
    return out;
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop resumes where it stopped. An error or a
    // zero result ends it, and the size check throws only after the descriptor is closed.
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    close(fd);
    if (done != bytes.size()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// The order matters: BenchImages() names 8x1 and 8x3 by the indexes 3 and 4, and GetPcxFixture
// derives its seeds from the index.
const std::vector<BenchLayout>& BenchLayouts() {
    static const std::vector<BenchLayout> layouts = {
        {"1x1", 1, 1}, {"1x4", 1, 4}, {"4x1", 4, 1}, {"8x1", 8, 1}, {"8x3", 8, 3}};
    return layouts;
}

// Index 0 must stay the photo-like content, since GetPcxFixture chooses the generator by comparing
// with 0.
const std::vector<const char*>& BenchContents() {
    static const std::vector<const char*> contents = {"photo", "flat"};
    return contents;
}

const std::vector<BenchImage>& BenchImages() {
    static const std::vector<BenchImage> images = [] {
        std::vector<BenchImage> list;
        for (size_t l = 0; l < BenchLayouts().size(); ++l) {
            for (size_t c = 0; c < BenchContents().size(); ++c) {
                list.push_back({std::string(BenchLayouts()[l].name) + "/" + BenchContents()[c], l,
                                c, kImageWidth, kImageHeight, false});
            }
        }
        struct Small {
            int32_t width;
            int32_t height;
            size_t layout;
        };
        // 8x1 and 8x3 in BenchLayouts().
        for (const Small small : {Small{64, 64, 3}, Small{320, 200, 3}, Small{640, 480, 4}}) {
            // Bits per pixel for the name only: {640, 480, 4} becomes "640x480x24/photo" and
            // "640x480x24/flat".
            const int32_t bits = small.layout == 4 ? 24 : 8;
            for (size_t c = 0; c < BenchContents().size(); ++c) {
                list.push_back({std::to_string(small.width) + "x" + std::to_string(small.height) +
                                    "x" + std::to_string(bits) + "/" + BenchContents()[c],
                                small.layout, c, small.width, small.height, true});
            }
        }
        return list;
    }();
    return images;
}

int32_t BitmapBitsOf(const BenchLayout& layout) {
    return static_cast<int32_t>(layout.bitsPerPixel * layout.planes);
}

const PcxFixture& GetPcxFixture(size_t image) {
    static std::map<size_t, PcxFixture> made;
    auto found = made.find(image);
    if (found != made.end()) return found->second;

    const BenchImage& which = BenchImages().at(image);
    const BenchLayout& layout = BenchLayouts().at(which.layout);
    PcxFixture fixture;
    fixture.image = &which;
    std::string file = which.name;
    // Image names contain a slash, which would point into a subdirectory that does not exist:
    // "8x3/photo" becomes "8x3_photo.pcx".
    std::replace(file.begin(), file.end(), '/', '_');
    fixture.path = BenchTempPath(file + ".pcx");
    // The seed differs for each pair of layout and content, from 1 for 1x1 photo to 10 for 8x3
    // flat (1 + 4 * 2 + 1), and repeats from run to run.
    fixture.bytes = MakePcxBytes(layout, which.width, which.height, which.content == 0,
                                 static_cast<uint32_t>(1 + which.layout * 2 + which.content),
                                 &fixture.codedLines);
    fixture.bitmapBytes = int64_t{BitmapRowBytes(which.width, BitmapBitsOf(layout))} * which.height;
    // Written before the fixture enters the map: if this throws, nothing is cached and the next
    // call tries again.
    WriteWholeFile(fixture.path, fixture.bytes);
    // Map nodes stay put when others are added, so the returned reference, and a BenchFileRef
    // taken from its path, outlive later calls.
    return made.emplace(image, std::move(fixture)).first->second;
}

bool BenchLayoutSaves(const BenchLayout& layout) {
    return !(layout.bitsPerPixel == 1 && layout.planes == 4);
}

namespace {

int32_t SilentProgress(int32_t, int32_t, int32_t, int32_t, void*) {
    return 1;
}

// Has static storage because BenchSilentProgress hands out its address as an integer, which must
// stay valid for the whole run.
ProgressRecord g_silentProgress = {SilentProgress, nullptr};

}  // namespace

uintptr_t BenchSilentProgress() {
    return reinterpret_cast<uintptr_t>(&g_silentProgress);
}

std::string BenchTempPath(const std::string& name) {
    return Directory().Path() + "/" + name;
}

double BenchNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void RegisterImageBenchmarks(const char* what, BenchImageSet set, bool savesOnly,
                             const ImageBenchmark& body, bool manualTime) {
    for (size_t i = 0; i < BenchImages().size(); ++i) {
        const BenchImage& image = BenchImages()[i];
        if (image.small && set == BenchImageSet::kLarge) continue;
        if (savesOnly && !BenchLayoutSaves(BenchLayouts()[image.layout])) continue;
        // The index and the body are captured by value: the benchmark runs after this function has
        // returned.
        auto* registered =
            benchmark::RegisterBenchmark((std::string(what) + "/" + image.name).c_str(),
                                         [i, body](benchmark::State& s) { body(s, i); });
        registered->Unit(image.small ? benchmark::kMicrosecond : benchmark::kMillisecond);
        // Without manual timing, wall-clock time is used so that waiting on file access counts,
        // which CPU time would leave out.
        if (manualTime) {
            registered->UseManualTime();
        } else {
            registered->UseRealTime();
        }
    }
}
