// ImageMagick, through Magick++, loading the benchmark's PCX files from memory and writing
// PCX files, each save to a new file in the temporary directory as the module's saves are.
#ifdef PCX_BENCH_HAVE_MAGICKPP

#include <Magick++.h>
#include <unistd.h>

#include <string>

#include "bench/load_save_fixture.h"

namespace {

void StartMagick() {
    // The function-local static makes initialisation run once, on the first call, however many
    // benchmarks call this.
    static const bool started = [] {
        Magick::InitializeMagick(nullptr);
        return true;
    }();
    (void)started;
}

// The decoded image, or false with the state marked in error.
bool DecodeMagick(benchmark::State& state, const Magick::Blob& blob, Magick::Image* image) {
    try {
        // Quiet keeps mere warnings from being thrown, so only real errors end up in the catch
        // below.
        image->quiet(true);
        // A blob has no file name to suggest a format, so it is named before the read.
        image->magick("PCX");
        image->read(blob);
        return true;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
}

// Compares width and height only; pixel values and depth are not checked.
bool Shaped(const Magick::Image& image, const PcxFixture& fixture) {
    return static_cast<int32_t>(image.columns()) == fixture.image->width &&
           static_cast<int32_t>(image.rows()) == fixture.image->height;
}

void BM_LoadImageMagick(benchmark::State& state, size_t index) {
    StartMagick();
    const PcxFixture& fixture = GetPcxFixture(index);
    // The blob takes its own copy of the file's bytes, made once here so that the copy is not
    // timed.
    const Magick::Blob blob(fixture.bytes.data(), fixture.bytes.size());
    Magick::Image first;
    if (!DecodeMagick(state, blob, &first)) return;
    if (!Shaped(first, fixture)) {
        state.SkipWithError("ImageMagick does not load this file");
        return;
    }
    for (auto _ : state) {
        // A new image each time round, so its construction and release are timed along with the
        // decode.
        Magick::Image image;
        if (!DecodeMagick(state, blob, &image)) break;
        benchmark::DoNotOptimize(image);
    }
    state.SetBytesProcessed(state.iterations() * fixture.bitmapBytes);
}

void BM_SaveImageMagick(benchmark::State& state, size_t index) {
    StartMagick();
    const PcxFixture& fixture = GetPcxFixture(index);
    const Magick::Blob blob(fixture.bytes.data(), fixture.bytes.size());
    Magick::Image image;
    // One decode before the loop serves every write, so decoding stays out of the save figure.
    if (!DecodeMagick(state, blob, &image)) return;
    const std::string out = BenchTempPath("imagemagick.pcx");
    // The prefix fixes the output format for write; unlink needs the plain path, hence the two
    // strings.
    const std::string target = "PCX:" + out;
    for (auto _ : state) {
        // The previous output is removed with the clock stopped, so each write creates a new file
        // and the removal is not counted.
        state.PauseTiming();
        unlink(out.c_str());
        state.ResumeTiming();
        try {
            image.write(target);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            // Leaving by break still reaches the unlink below, so a partly written file is removed
            // too.
            break;
        }
    }
    unlink(out.c_str());
    state.SetBytesProcessed(state.iterations() * fixture.bitmapBytes);
}

int RegisterImageMagick() {
    RegisterImageBenchmarks("BM_Load_ImageMagick", BenchImageSet::kAll, false, BM_LoadImageMagick);
    RegisterImageBenchmarks("BM_Save_ImageMagick", BenchImageSet::kAll, true, BM_SaveImageMagick);
    return 0;
}

const int g_registered = RegisterImageMagick();

}  // namespace

#endif  // PCX_BENCH_HAVE_MAGICKPP
