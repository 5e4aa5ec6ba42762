// SDL2_image loading the benchmark's PCX files from memory (it writes no PCX).
#ifdef PCX_BENCH_HAVE_SDL2_IMAGE

#include <SDL.h>
#include <SDL_image.h>

#include "bench/load_save_fixture.h"

namespace {

// Decodes each fixture's bytes through an in-memory SDL stream and times it. Registration runs
// from a static initialiser, and each timed pass includes opening the stream, decoding and freeing
// the surface.
SDL_Surface* DecodeSdl(const PcxFixture& fixture) {
    SDL_RWops* memory =
        SDL_RWFromConstMem(fixture.bytes.data(), static_cast<int>(fixture.bytes.size()));
    SDL_Surface* surface = IMG_LoadPCX_RW(memory);
    // The loader leaves the stream open, so it is closed here, on failure too.
    SDL_RWclose(memory);
    return surface;
}

void BM_LoadSdl2Image(benchmark::State& state, size_t index) {
    const PcxFixture& fixture = GetPcxFixture(index);
    SDL_Surface* first = DecodeSdl(fixture);
    // One untimed decode checks the size first, so a rejected file is reported as an error instead
    // of timed.
    const bool shaped =
        first != nullptr && first->w == fixture.image->width && first->h == fixture.image->height;
    // SDL_FreeSurface accepts null, so a failed decode needs no branch.
    SDL_FreeSurface(first);
    if (!shaped) {
        state.SkipWithError("SDL2_image does not load this file");
        return;
    }
    for (auto _ : state) {
        SDL_Surface* surface = DecodeSdl(fixture);
        benchmark::DoNotOptimize(surface);
        SDL_FreeSurface(surface);
    }
    state.SetBytesProcessed(state.iterations() * fixture.bitmapBytes);
}

int RegisterSdl2Image() {
    RegisterImageBenchmarks("BM_Load_SDL2Image", BenchImageSet::kAll, false, BM_LoadSdl2Image);
    return 0;
}

const int g_registered = RegisterSdl2Image();

}  // namespace

#endif  // PCX_BENCH_HAVE_SDL2_IMAGE
