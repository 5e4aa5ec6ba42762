#include "batch.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace {

std::mutex g_stderrLock;

void DrawCount(size_t done, size_t total) {
    std::lock_guard<std::mutex> hold(g_stderrLock);
    std::fprintf(stderr, "\r%zu/%zu files", done, total);
    std::fflush(stderr);
}

}  // namespace

std::string BatchOutputPath(const std::string& in, const std::string& outDir, ImageFormat format) {
    const size_t slash = in.find_last_of('/');
    const std::string base = slash == std::string::npos ? in : in.substr(slash + 1);
    if (outDir.empty()) {
        return WithExtension(in, format);
    }
    const bool endsInSlash = outDir.back() == '/';
    return outDir + (endsInSlash ? "" : "/") + WithExtension(base, format);
}

int DefaultThreadCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

int RunBatch(const std::vector<BatchJob>& jobs, int threads, bool showProgress,
             const std::function<bool(const BatchJob&)>& convert,
             const std::function<bool()>& stopped, const std::function<size_t()>& finish) {
    const auto start = std::chrono::steady_clock::now();
    // Outputs named twice would race; the later names fail, whatever the thread count.
    std::map<std::string, size_t> firstWith;
    std::vector<std::string> refusal(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].out == jobs[i].in) {
            refusal[i] = jobs[i].in + ": the output would replace the input";
            continue;
        }
        const auto placed = firstWith.emplace(jobs[i].out, i);
        if (!placed.second) {
            refusal[i] = jobs[i].in + ": same output as " + jobs[placed.first->second].in + " (" +
                         jobs[i].out + ")";
        }
    }

    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<size_t> failed{0};
    auto work = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= jobs.size() || stopped()) return;
            bool ok = false;
            if (!refusal[i].empty()) {
                std::lock_guard<std::mutex> hold(g_stderrLock);
                std::fprintf(stderr, "%s%s\n", showProgress ? "\r\033[K" : "", refusal[i].c_str());
            } else {
                ok = convert(jobs[i]);
            }
            if (!ok) ++failed;
            const size_t finished = ++done;
            if (showProgress) DrawCount(finished, jobs.size());
        }
    };
    if (threads < 1) threads = 1;
    if (static_cast<size_t>(threads) > jobs.size()) threads = static_cast<int>(jobs.size());
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    failed += finish();

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t notRun = jobs.size() - done.load();
    const size_t bad = failed.load() + notRun;
    std::fprintf(stderr, "%s%zu converted, %zu failed, %.2f s\n", showProgress ? "\r\033[K" : "",
                 jobs.size() - bad, bad, seconds);
    return bad == 0 ? 0 : 1;
}
