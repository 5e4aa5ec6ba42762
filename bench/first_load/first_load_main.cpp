// pcx_first_load FILE: loads FILE twice through the shared library, as the first work of a new
// process, and prints the wall-clock nanoseconds of the first load and of the second. The
// first pays for what a process does once: symbol binding, code pages, one-time set-up.
#include <cstdio>
#include <ctime>

#include "module/module_interface.h"

namespace {

int32_t GoOn(int32_t, int32_t, int32_t, int32_t, void*) {
    return 1;
}

int64_t Nanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pcx_first_load FILE\n");
        return 2;
    }
    ProgressRecord record = {GoOn, nullptr};
    const auto file = reinterpret_cast<FileRef>(argv[1]);
    const auto target = reinterpret_cast<ProgressTarget>(&record);
    int64_t times[2];
    for (int64_t& time : times) {
        const int64_t start = Nanoseconds();
        HGLOBAL block = _TQPcxFileLoad(file, target, 0, 0, 0);
        time = Nanoseconds() - start;
        if (block == nullptr) return 1;
        GlobalFree(block);
    }
    std::printf("%lld %lld\n", static_cast<long long>(times[0]), static_cast<long long>(times[1]));
    return 0;
}
