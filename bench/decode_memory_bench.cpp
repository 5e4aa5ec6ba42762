// Decoding from memory through the codec library, beside the module's whole load of the same
// file and the part of that load which only reads the file, all timed in the same iterations:
//
//   BM_DecodeMemory  pcx_decode of the file's bytes into packed rows (the module's bitmap
//                    rows), and pcx_image_free.
//   load_us          _TQPcxFileLoad of the file, and GlobalFree.
//   read_us          what the load does only to read the file: the information step's open,
//                    header read and close; the second open, the size, a zero-initialised
//                    block of the length + 10, reads of 32767 bytes, the close.
//
// x_load_less_read is the decode's time over (load - read): at most 1 when decoding from
// memory costs no more than the load does once it has the file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "bench/load_save_fixture.h"
#include "module/module_interface.h"
#include "pcx/pcx.h"

namespace {

bool ReadChunks(int fd, uint8_t* into, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = read(fd, into + done, std::min<size_t>(32767, count - done));
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool ReadFileOnce(const PcxFixture& fixture) {
    uint8_t header[128];
    int fd = open(fixture.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool headerRead = read(fd, header, sizeof header) == sizeof header;
    close(fd);
    fd = open(fixture.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (!headerRead || fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        return false;
    }
    const auto length = static_cast<size_t>(st.st_size);
    HGLOBAL file = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, length + 10);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(file));
    const bool fileRead = bytes != nullptr && ReadChunks(fd, bytes, length);
    close(fd);
    benchmark::DoNotOptimize(bytes);
    GlobalUnlock(file);
    GlobalFree(file);
    return fileRead;
}

void BM_DecodeMemory(benchmark::State& state, size_t image) {
    const PcxFixture& fixture = GetPcxFixture(image);
    const FileRef file = BenchFileRef(fixture.path);
    pcx_options options{};
    options.format = PCX_FORMAT_PACKED;
    double decodeTime = 0, loadTime = 0, readTime = 0;
    for (auto _ : state) {
        const double start = BenchNow();
        pcx_image decoded;
        const int result =
            pcx_decode(fixture.bytes.data(), fixture.bytes.size(), &options, &decoded);
        benchmark::DoNotOptimize(decoded.pixels);
        pcx_image_free(&decoded);
        const double decodeEnd = BenchNow();
        HGLOBAL block = _TQPcxFileLoad(file, BenchSilentProgress(), 0, 0, 0);
        benchmark::DoNotOptimize(block);
        GlobalFree(block);
        const double loadEnd = BenchNow();
        const bool read = ReadFileOnce(fixture);
        const double readEnd = BenchNow();
        if (result != PCX_OK || block == nullptr || !read) {
            state.SkipWithError("decode, load or read failed");
            break;
        }
        state.SetIterationTime(decodeEnd - start);
        decodeTime += decodeEnd - start;
        loadTime += loadEnd - decodeEnd;
        readTime += readEnd - loadEnd;
    }
    const double n = static_cast<double>(state.iterations());
    if (fixture.image->small) {
        state.counters["files_per_second"] = n / decodeTime;
    } else {
        state.SetBytesProcessed(state.iterations() * fixture.bitmapBytes);
    }
    state.counters["load_us"] = loadTime / n * 1e6;
    state.counters["read_us"] = readTime / n * 1e6;
    state.counters["x_load_less_read"] = decodeTime / (loadTime - readTime);
}

const int kRegistered = [] {
    RegisterImageBenchmarks("BM_DecodeMemory", BenchImageSet::kAll, false, BM_DecodeMemory, true);
    return 0;
}();

}  // namespace
