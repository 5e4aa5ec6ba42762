#include "bench/load_save_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <utility>

#include "bench/bench_data.h"
#include "host/host_services.h"
#include "module/module_shared.h"
#include "tests/reference/plain_codec.h"

namespace {

// The temporary directory, made on first use and emptied and removed at exit.
class BenchDirectory {
  public:
    BenchDirectory() {
        char pattern[] = "/tmp/pcx_bench.XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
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

void PutWord(std::vector<uint8_t>& out, uint32_t value) {
    PutByte(out, value);
    PutByte(out, value >> 8);
}

// A version 5 file: the header, every scan line coded by the plain encoder, and the trailer
// for the 8-bit single-plane layout.
std::vector<uint8_t> MakePcxBytes(const BenchLayout& layout, bool photo, uint32_t seed) {
    const uint32_t bytesPerLine = (kImageWidth * layout.bitsPerPixel + 7) / 8;
    const uint32_t lineBytes = bytesPerLine * layout.planes;
    const size_t imageBytes = size_t{lineBytes} * kImageHeight;
    const std::vector<uint8_t> lines =
        photo ? PhotoLikeBytes(imageBytes, seed) : FlatBytes(imageBytes, seed);

    std::vector<uint8_t> out;
    out.reserve(imageBytes * 2 + 1024);
    PutByte(out, 10);  // Manufacturer
    PutByte(out, 5);   // Version
    PutByte(out, 1);   // Encoding
    PutByte(out, layout.bitsPerPixel);
    PutWord(out, 0);
    PutWord(out, 0);
    PutWord(out, kImageWidth - 1);
    PutWord(out, kImageHeight - 1);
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
    out.resize(128, 0);

    std::vector<uint8_t> coded(size_t{lineBytes} * 2);
    for (int32_t r = 0; r < kImageHeight; ++r) {
        const uint32_t n =
            PlainEncodeScanLine(lines.data() + size_t{lineBytes} * r, lineBytes, coded.data());
        out.insert(out.end(), coded.begin(), coded.begin() + n);
    }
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
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    close(fd);
    if (done != bytes.size()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

const std::vector<BenchLayout>& BenchLayouts() {
    static const std::vector<BenchLayout> layouts = {
        {"1x1", 1, 1}, {"1x4", 1, 4}, {"4x1", 4, 1}, {"8x1", 8, 1}, {"8x3", 8, 3}};
    return layouts;
}

const std::vector<const char*>& BenchContents() {
    static const std::vector<const char*> contents = {"photo", "flat"};
    return contents;
}

int32_t BitmapBitsOf(const BenchLayout& layout) {
    return static_cast<int32_t>(layout.bitsPerPixel * layout.planes);
}

int64_t BitmapPixelBytes(const BenchLayout& layout) {
    return int64_t{BitmapRowBytes(kImageWidth, BitmapBitsOf(layout))} * kImageHeight;
}

const PcxFixture& GetPcxFixture(size_t layout, size_t content) {
    static std::map<std::pair<size_t, size_t>, PcxFixture> made;
    const auto key = std::make_pair(layout, content);
    auto found = made.find(key);
    if (found != made.end()) return found->second;

    const BenchLayout& which = BenchLayouts().at(layout);
    PcxFixture fixture;
    fixture.path =
        BenchTempPath(std::string(which.name) + "_" + BenchContents().at(content) + ".pcx");
    fixture.bytes =
        MakePcxBytes(which, content == 0, static_cast<uint32_t>(1 + layout * 2 + content));
    fixture.bitmapBytes = BitmapPixelBytes(which);
    WriteWholeFile(fixture.path, fixture.bytes);
    return made.emplace(key, std::move(fixture)).first->second;
}

bool BenchLayoutSaves(const BenchLayout& layout) {
    return !(layout.bitsPerPixel == 1 && layout.planes == 4);
}

namespace {

int32_t SilentProgress(int32_t, int32_t, int32_t, int32_t, void*) {
    return 1;
}

ProgressRecord g_silentProgress = {SilentProgress, nullptr};

}  // namespace

uintptr_t BenchSilentProgress() {
    return reinterpret_cast<uintptr_t>(&g_silentProgress);
}

std::string BenchTempPath(const std::string& name) {
    return Directory().Path() + "/" + name;
}

std::string BenchName(const char* what, size_t layout, size_t content) {
    return std::string(what) + "/" + BenchLayouts().at(layout).name + "/" +
           BenchContents().at(content);
}

void RegisterImageBenchmarks(const char* what, bool savesOnly, const ImageBenchmark& body) {
    for (size_t l = 0; l < BenchLayouts().size(); ++l) {
        if (savesOnly && !BenchLayoutSaves(BenchLayouts()[l])) continue;
        for (size_t c = 0; c < BenchContents().size(); ++c) {
            benchmark::RegisterBenchmark(BenchName(what, l, c).c_str(),
                                         [l, c, body](benchmark::State& s) { body(s, l, c); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}
