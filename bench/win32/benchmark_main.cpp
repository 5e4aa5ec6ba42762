// The runner of the Windows build's benchmarks (see benchmark/benchmark.h): runs every
// registered benchmark whose name matches --benchmark_filter, in the order registered.
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"

namespace benchmark {

namespace {

// Holds the registered benchmarks and runs those the filter picks. The list is a function-local
// static because registration happens in static initialisers of other source files, whose order is
// not fixed. For each match, Run builds a new State and passes it to the body, whose range-for
// loop calls KeepRunning to do the timing and counting; Run then prints the line from that State.
std::vector<std::unique_ptr<Benchmark>>& Registry() {
    static std::vector<std::unique_ptr<Benchmark>> registry;
    return registry;
}

}  // namespace

// The first call only starts the clock; each later call closes one iteration. With fixed_ at 3,
// the calls return true, true, true, false and done_ ends at 3.
bool State::KeepRunning() {
    const Clock::time_point now = Clock::now();
    if (!started_) {
        started_ = true;
        since_ = now;
        return !stop_;
    }
    // While paused, PauseTiming has already added the time up to the pause, so adding from since_
    // again would count it twice.
    if (!paused_) realSeconds_ += std::chrono::duration<double>(now - since_).count();
    paused_ = false;
    ++done_;
    const bool enough = fixed_ > 0 ? done_ >= fixed_ : MeasuredSeconds() >= minSeconds_;
    // The cap ends a loop whose measured time never grows, such as a manual-time body that sets no
    // time.
    if (stop_ || enough || done_ >= 1000000000) return false;
    // A second clock read keeps this bookkeeping out of the next iteration.
    since_ = Clock::now();
    return true;
}

void State::PauseTiming() {
    if (paused_) return;
    realSeconds_ += std::chrono::duration<double>(Clock::now() - since_).count();
    paused_ = true;
}

void State::ResumeTiming() {
    if (!paused_) return;
    paused_ = false;
    since_ = Clock::now();
}

void Benchmark::Run(double minSeconds) const {
    State state(minSeconds, iterations_, manual_);
    body_(state);
    if (!state.Error().empty()) {
        std::printf("%-48s ERROR OCCURRED: '%s'\n", Name().c_str(), state.Error().c_str());
        return;
    }
    // A body that never loops leaves the count at 0, which must not become a divisor.
    const int64_t n = state.iterations() > 0 ? state.iterations() : 1;
    const double seconds = state.MeasuredSeconds();
    // Both tables are indexed by TimeUnit and must keep its order. For example, 0.5 s over 1000
    // iterations in kMicrosecond prints 500.000 us.
    const double scale[] = {1e9, 1e6, 1e3, 1};
    const char* unit[] = {"ns", "us", "ms", "s"};
    std::printf("%-48s %12.3f %s %10lld", Name().c_str(),
                seconds / static_cast<double>(n) * scale[unit_], unit[unit_],
                static_cast<long long>(n));
    if (state.BytesProcessed() > 0 && seconds > 0) {
        std::printf(" bytes_per_second=%.6gM/s",
                    static_cast<double>(state.BytesProcessed()) / seconds / 1048576.0);
    }
    for (const auto& [name, counter] : state.counters) {
        std::printf(" %s=%.6g", name.c_str(), counter.value);
    }
    std::printf("\n");
    std::fflush(stdout);
}

Benchmark* RegisterBenchmark(const char* name, std::function<void(State&)> body) {
    // Owning pointers keep the returned address valid when the vector grows.
    Registry().push_back(std::make_unique<Benchmark>(name, std::move(body)));
    return Registry().back().get();
}

}  // namespace benchmark

int main(int argc, char** argv) {
    std::string filter = ".";
    double minSeconds = 0.5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--benchmark_filter=", 0) == 0) {
            filter = arg.substr(std::strlen("--benchmark_filter="));
        } else if (arg.rfind("--benchmark_min_time=", 0) == 0) {
            minSeconds = std::stod(arg.substr(std::strlen("--benchmark_min_time=")));
        } else {
            std::fprintf(stderr, "usage: %s [--benchmark_filter=REGEX] [--benchmark_min_time=S]\n",
                         argv[0]);
            return 2;
        }
    }
    const std::regex wanted(filter);
    std::printf("%-48s %15s %10s\n", "Benchmark", "Time", "Iterations");
    for (const auto& benchmark : benchmark::Registry()) {
        if (std::regex_search(benchmark->Name(), wanted)) benchmark->Run(minSeconds);
    }
    return 0;
}
