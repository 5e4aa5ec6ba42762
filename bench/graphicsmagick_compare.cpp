// GraphicsMagick loading the benchmark's PCX files from memory and writing PCX files, each
// save to a new file in the temporary directory as the module's saves are.
//
// Its library exports the same C names as ImageMagick's, which may be linked into the same
// executable, so it is opened at run time with RTLD_DEEPBIND: its own calls then bind to its
// own functions. Its coders are built in, so nothing it loads later binds elsewhere.
#ifdef PCX_BENCH_HAVE_GRAPHICSMAGICK

#include <dlfcn.h>
#include <magick/api.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bench/load_save_fixture.h"

namespace {

struct GraphicsMagickApi {
    bool ready;
    decltype(&InitializeMagick) initializeMagick;
    decltype(&CloneImageInfo) cloneImageInfo;
    decltype(&BlobToImage) blobToImage;
    decltype(&WriteImage) writeImage;
    decltype(&DestroyImage) destroyImage;
    decltype(&GetExceptionInfo) getExceptionInfo;
    decltype(&DestroyExceptionInfo) destroyExceptionInfo;
};

template <typename Function>
bool Find(void* library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

const GraphicsMagickApi& Gm() {
    static const GraphicsMagickApi api = [] {
        GraphicsMagickApi a{};
        void* library =
            dlopen(PCX_BENCH_GRAPHICSMAGICK_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (library == nullptr) return a;
        a.ready = Find(library, "InitializeMagick", &a.initializeMagick) &&
                  Find(library, "CloneImageInfo", &a.cloneImageInfo) &&
                  Find(library, "BlobToImage", &a.blobToImage) &&
                  Find(library, "WriteImage", &a.writeImage) &&
                  Find(library, "DestroyImage", &a.destroyImage) &&
                  Find(library, "GetExceptionInfo", &a.getExceptionInfo) &&
                  Find(library, "DestroyExceptionInfo", &a.destroyExceptionInfo);
        if (a.ready) a.initializeMagick(nullptr);
        return a;
    }();
    return api;
}

ImageInfo* PcxInfo() {
    static ImageInfo* info = [] {
        ImageInfo* i = Gm().cloneImageInfo(nullptr);
        std::strcpy(i->magick, "PCX");
        return i;
    }();
    return info;
}

Image* DecodeGm(const PcxFixture& fixture) {
    ExceptionInfo exception;
    Gm().getExceptionInfo(&exception);
    Image* image =
        Gm().blobToImage(PcxInfo(), fixture.bytes.data(), fixture.bytes.size(), &exception);
    Gm().destroyExceptionInfo(&exception);
    return image;
}

// The decoded image, or null with the state marked in error.
Image* DecodeChecked(benchmark::State& state, const PcxFixture& fixture) {
    if (!Gm().ready) {
        state.SkipWithError("GraphicsMagick cannot be opened");
        return nullptr;
    }
    Image* image = DecodeGm(fixture);
    if (image == nullptr || static_cast<int32_t>(image->columns) != fixture.image->width ||
        static_cast<int32_t>(image->rows) != fixture.image->height) {
        if (image != nullptr) Gm().destroyImage(image);
        state.SkipWithError("GraphicsMagick does not load this file");
        return nullptr;
    }
    return image;
}

void BM_LoadGraphicsMagick(benchmark::State& state, size_t index) {
    const PcxFixture& fixture = GetPcxFixture(index);
    Image* first = DecodeChecked(state, fixture);
    if (first == nullptr) return;
    Gm().destroyImage(first);
    for (auto _ : state) {
        Image* image = DecodeGm(fixture);
        benchmark::DoNotOptimize(image);
        if (image != nullptr) Gm().destroyImage(image);
    }
    state.SetBytesProcessed(state.iterations() * fixture.bitmapBytes);
}

void BM_SaveGraphicsMagick(benchmark::State& state, size_t index) {
    const PcxFixture& fixture = GetPcxFixture(index);
    Image* image = DecodeChecked(state, fixture);
    if (image == nullptr) return;
    const std::string out = BenchTempPath("graphicsmagick.pcx");
    const std::string target = "PCX:" + out;
    std::strncpy(image->filename, target.c_str(), sizeof image->filename - 1);
    for (auto _ : state) {
        state.PauseTiming();
        unlink(out.c_str());
        state.ResumeTiming();
        if (Gm().writeImage(PcxInfo(), image) == 0) {
            state.SkipWithError("GraphicsMagick cannot write PCX");
            break;
        }
    }
    Gm().destroyImage(image);
    unlink(out.c_str());
    state.SetBytesProcessed(state.iterations() * fixture.bitmapBytes);
}

int RegisterGraphicsMagick() {
    RegisterImageBenchmarks("BM_Load_GraphicsMagick", BenchImageSet::kAll, false,
                            BM_LoadGraphicsMagick);
    RegisterImageBenchmarks("BM_Save_GraphicsMagick", BenchImageSet::kAll, true,
                            BM_SaveGraphicsMagick);
    return 0;
}

const int g_registered = RegisterGraphicsMagick();

}  // namespace

#endif  // PCX_BENCH_HAVE_GRAPHICSMAGICK
