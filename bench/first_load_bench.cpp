// The first load in a new process: pcx_first_load, started afresh for every iteration, loads
// the file twice through the shared library and reports both times. The iteration's time is
// the first load; steady_us is the second, x_steady their ratio, process_us the whole run of
// the process from its start to its exit.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/load_save_fixture.h"

extern char** environ;

namespace {

// Runs the helper on path; false when it cannot be run or fails.
bool RunFirstLoad(const std::string& path, double* first, double* second) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    char program[] = PCX_FIRST_LOAD_PROGRAM;
    std::string file = path;
    char* argv[] = {program, file.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    char text[64] = {};
    size_t got = 0;
    while (spawned == 0 && got < sizeof text - 1) {
        const ssize_t n = read(pipeEnds[0], text + got, sizeof text - 1 - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(pipeEnds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return false;
    }
    long long a = 0;
    long long b = 0;
    if (std::sscanf(text, "%lld %lld", &a, &b) != 2) return false;
    *first = static_cast<double>(a) * 1e-9;
    *second = static_cast<double>(b) * 1e-9;
    return true;
}

void BM_FirstLoad(benchmark::State& state, size_t image) {
    const PcxFixture& fixture = GetPcxFixture(image);
    double firstTime = 0;
    double secondTime = 0;
    double processTime = 0;
    for (auto _ : state) {
        double first = 0;
        double second = 0;
        const double start = BenchNow();
        if (!RunFirstLoad(fixture.path, &first, &second)) {
            state.SkipWithError("pcx_first_load failed");
            break;
        }
        processTime += BenchNow() - start;
        state.SetIterationTime(first);
        firstTime += first;
        secondTime += second;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["steady_us"] = secondTime / n * 1e6;
    state.counters["x_steady"] = firstTime / secondTime;
    state.counters["process_us"] = processTime / n * 1e6;
}

int RegisterFirstLoad() {
    for (size_t i = 0; i < BenchImages().size(); ++i) {
        if (!BenchImages()[i].small) continue;
        benchmark::RegisterBenchmark(("BM_FirstLoad/" + BenchImages()[i].name).c_str(),
                                     [i](benchmark::State& s) { BM_FirstLoad(s, i); })
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime()
            ->Iterations(40);
    }
    return 0;
}

const int g_registered = RegisterFirstLoad();

}  // namespace
