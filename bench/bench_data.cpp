#include "bench/bench_data.h"

#include <algorithm>
#include <chrono>
#include <random>

double BenchClock() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<uint8_t> PhotoLikeBytes(size_t n, uint32_t seed) {
    // A smooth random walk with noise: neighbouring bytes differ, so runs are rare, and the
    // walk spends about a quarter of its time at 192 or above.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> step(-6, 6);
    std::vector<uint8_t> out(n);
    int level = 128;
    for (size_t i = 0; i < n; ++i) {
        level += step(rng);
        if (level < 0) level = -level;
        if (level > 255) level = 510 - level;
        out[i] = static_cast<uint8_t>(level);
    }
    return out;
}

std::vector<uint8_t> FlatBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(0, 255);
    std::uniform_int_distribution<size_t> length(200, 3000);
    std::vector<uint8_t> out(n);
    size_t i = 0;
    while (i < n) {
        const size_t run = std::min(length(rng), n - i);
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i), run,
                    static_cast<uint8_t>(value(rng)));
        i += run;
    }
    return out;
}
