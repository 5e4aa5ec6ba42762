// FreeImage loading the benchmark's PCX files from memory (its PCX support reads only).
#ifdef PCX_BENCH_HAVE_FREEIMAGE

#include <FreeImage.h>

#include "bench/load_save_fixture.h"

namespace {

FIBITMAP* DecodeFreeImage(const PcxFixture& fixture) {
    // The cast only satisfies FreeImage's non-const parameter: a stream opened over a caller's
    // buffer is read-only.
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(fixture.bytes.data()),
                                            static_cast<DWORD>(fixture.bytes.size()));
    FIBITMAP* image = FreeImage_LoadFromMemory(FIF_PCX, memory, 0);
    // The decoded bitmap does not depend on the stream, so closing it here is fine; the caller
    // must still unload the bitmap.
    FreeImage_CloseMemory(memory);
    return image;
}

void BM_LoadFreeImage(benchmark::State& state, size_t index) {
    const PcxFixture& fixture = GetPcxFixture(index);
    // A trial decode outside the timed loop, so a file that fails to load or gives other
    // dimensions is reported as an error instead of being timed.
    FIBITMAP* first = DecodeFreeImage(fixture);
    const bool shaped = first != nullptr &&
                        static_cast<int32_t>(FreeImage_GetWidth(first)) == fixture.image->width &&
                        static_cast<int32_t>(FreeImage_GetHeight(first)) == fixture.image->height;
    if (first != nullptr) FreeImage_Unload(first);
    if (!shaped) {
        state.SkipWithError("FreeImage does not load this file");
        return;
    }
    for (auto _ : state) {
        FIBITMAP* image = DecodeFreeImage(fixture);
        benchmark::DoNotOptimize(image);
        // Unloading is part of the timed body, as GlobalFree is in BM_Load.
        FreeImage_Unload(image);
    }
    state.SetBytesProcessed(state.iterations() * fixture.bitmapBytes);
}

int RegisterFreeImage() {
    RegisterImageBenchmarks("BM_Load_FreeImage", BenchImageSet::kAll, false, BM_LoadFreeImage);
    return 0;
}

const int g_registered = RegisterFreeImage();

}  // namespace

#endif  // PCX_BENCH_HAVE_FREEIMAGE
