// The part of Google Benchmark's interface that pcx_bench uses, for the Windows build, where
// Debian has no cross-built Google Benchmark. Each benchmark runs until it has taken at least
// --benchmark_min_time seconds of measured time (0.5 by default), as Google Benchmark does;
// bytes_per_second is the bytes set with SetBytesProcessed over the measured time (real time,
// or the times given with SetIterationTime under UseManualTime). The report is one line per
// benchmark: name, time per iteration, iterations, bytes_per_second and the counters.
#ifndef BENCH_WIN32_BENCHMARK_BENCHMARK_H
#define BENCH_WIN32_BENCHMARK_BENCHMARK_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace benchmark {

enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

struct Counter {
    Counter(double v = 0) : value(v) {}  // NOLINT: assigned from plain numbers
    operator double() const { return value; }
    double value;
};

class State {
  public:
    // What `for (auto _ : state)` binds: a type with a destructor of its own, so an unused
    // loop variable draws no warning.
    struct Value {
        ~Value() {}
    };
    struct Iterator {
        State* state;
        bool operator!=(const Iterator&) const { return state->KeepRunning(); }
        void operator++() {}
        Value operator*() const { return Value{}; }
    };
    Iterator begin() { return Iterator{this}; }
    Iterator end() { return Iterator{this}; }

    int64_t iterations() const { return done_; }
    void SetBytesProcessed(int64_t bytes) { bytes_ = bytes; }
    void SkipWithError(const char* message) {
        error_ = message;
        stop_ = true;
    }
    void PauseTiming();
    void ResumeTiming();
    void SetIterationTime(double seconds) { manualSeconds_ += seconds; }

    std::map<std::string, Counter> counters;

    // Used by the runner.
    State(double minSeconds, int64_t fixedIterations, bool manualTime)
        : minSeconds_(minSeconds), fixed_(fixedIterations), manual_(manualTime) {}
    bool KeepRunning();
    double MeasuredSeconds() const { return manual_ ? manualSeconds_ : realSeconds_; }
    int64_t BytesProcessed() const { return bytes_; }
    const std::string& Error() const { return error_; }

  private:
    using Clock = std::chrono::steady_clock;
    double minSeconds_;
    int64_t fixed_;
    bool manual_;
    int64_t done_ = 0;
    bool started_ = false;
    bool stop_ = false;
    bool paused_ = false;
    Clock::time_point since_;
    double realSeconds_ = 0;
    double manualSeconds_ = 0;
    int64_t bytes_ = 0;
    std::string error_;
};

class Benchmark {
  public:
    Benchmark(std::string name, std::function<void(State&)> body)
        : name_(std::move(name)), body_(std::move(body)) {}
    Benchmark* Unit(TimeUnit unit) {
        unit_ = unit;
        return this;
    }
    Benchmark* UseRealTime() {  // real time is all this runner measures
        realTime_ = true;
        return this;
    }
    Benchmark* UseManualTime() {
        manual_ = true;
        return this;
    }
    Benchmark* Iterations(int64_t n) {
        iterations_ = n;
        return this;
    }

    // The name as Google Benchmark reports it, with /manual_time or /real_time after it.
    std::string Name() const {
        return name_ + (manual_ ? "/manual_time" : realTime_ ? "/real_time" : "");
    }
    void Run(double minSeconds) const;

  private:
    std::string name_;
    std::function<void(State&)> body_;
    TimeUnit unit_ = kNanosecond;
    bool manual_ = false;
    bool realTime_ = false;
    int64_t iterations_ = 0;
};

Benchmark* RegisterBenchmark(const char* name, std::function<void(State&)> body);

template <class T>
inline void DoNotOptimize(T const& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

inline void ClobberMemory() {
    asm volatile("" : : : "memory");
}

}  // namespace benchmark

#define PCX_BENCH_CONCAT2(a, b) a##b
#define PCX_BENCH_CONCAT(a, b) PCX_BENCH_CONCAT2(a, b)
#define BENCHMARK(function)                                                     \
    static ::benchmark::Benchmark* PCX_BENCH_CONCAT(pcx_benchmark_, __LINE__) = \
        ::benchmark::RegisterBenchmark(#function, function)
#define BENCHMARK_CAPTURE(function, label, ...)                                 \
    static ::benchmark::Benchmark* PCX_BENCH_CONCAT(pcx_benchmark_, __LINE__) = \
        ::benchmark::RegisterBenchmark(                                         \
            #function "/" #label, [](::benchmark::State& state) { function(state, __VA_ARGS__); })

#endif  // BENCH_WIN32_BENCHMARK_BENCHMARK_H
