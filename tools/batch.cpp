/*
 * Turns a list of input files into jobs and runs them on a pool of threads that share one atomic
 * job index. ConvertAll sets up process-wide state (stop handlers, deferred directory syncs,
 * queued commits, report prefix) before RunBatch starts any thread. RunBatch decides on refusals
 * first, lets the workers drain the list, joins them, and only then calls finish, whose late
 * failures go into the totals. Stderr output from RunBatch's workers goes through one mutex.
 */
#include "batch.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "commands.h"
#include "messages.h"
#include "output_file.h"
#include "printable_name.h"
#include "system.h"

namespace {

std::mutex g_stderrLock;

void DrawCount(size_t done, size_t total) {
    std::lock_guard<std::mutex> hold(g_stderrLock);
    std::fprintf(stderr, "\r%zu/%zu files", done, total);
    std::fflush(stderr);
}

}  // namespace

std::string BatchOutputPath(const std::string& in, const std::string& outDir, ImageFormat format) {
    // With in "scans/a.x" and outDir "out", base is "a.x" and the result starts with "out/"; with
    // outDir empty, the "scans/" part stays.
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
    // hardware_concurrency may return 0 when the count is unknown.
    return n == 0 ? 1 : static_cast<int>(n);
}

int RunBatch(const std::vector<BatchJob>& jobs, int threads, bool showProgress,
             const std::function<bool(const BatchJob&)>& convert,
             const std::function<bool()>& stopped, const std::function<size_t()>& finish) {
    const auto start = std::chrono::steady_clock::now();
    // Outputs named twice would race; the later names fail, whatever the thread count. Names
    // are compared as the files they name: the same file (device and inode) where it exists,
    // the same resolved path where it does not yet.
    std::map<std::string, size_t> firstWith;
    // One slot per job, where empty means the job may run. It is filled before the threads start
    // and only read afterwards, so workers need no lock for it.
    std::vector<std::string> refusal(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        const std::string place = ResolvedPath(jobs[i].out);
        // A job refused here never enters firstWith, so it does not claim its output name against
        // later jobs.
        if (SameFile(InspectPath(jobs[i].in), InspectPath(jobs[i].out)) ||
            place == ResolvedPath(jobs[i].in)) {
            refusal[i] = PrintableName(jobs[i].in) + ": the output would replace the input";
            continue;
        }
        // emplace keeps the earlier entry: if jobs 0 and 3 share a place, job 3 gets an iterator
        // to index 0 and its message names job 0's input.
        const auto placed = firstWith.emplace(place, i);
        if (!placed.second) {
            refusal[i] = PrintableName(jobs[i].in) + ": same output as " +
                         PrintableName(jobs[placed.first->second].in) + " (" +
                         PrintableName(jobs[i].out) + ")";
        }
    }

    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<size_t> failed{0};
    auto work = [&] {
        for (;;) {
            // Each index goes to exactly one worker. One taken after a stop is never counted in
            // done, so it shows up in notRun below.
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
    // The calling thread is a worker too, so 4 threads means 3 in the pool. With no jobs this
    // becomes 0, no thread starts, and work() returns at once.
    if (static_cast<size_t>(threads) > jobs.size()) threads = static_cast<int>(jobs.size());
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    failed += finish();

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // If 10 jobs are stopped after 6 are done, 1 of them failed, then notRun is 4, bad is 5 and 5
    // count as converted.
    const size_t notRun = jobs.size() - done.load();
    const size_t bad = failed.load() + notRun;
    std::fprintf(stderr, "%s%zu converted, %zu failed, %.2f s\n", showProgress ? "\r\033[K" : "",
                 jobs.size() - bad, bad, seconds);
    return bad == 0 ? 0 : 1;
}

int ConvertAll(const std::string& command, const std::vector<std::string>& files,
               const std::string& outDir, int threads, Options options) {
    const bool loading = command == "load";
    const ImageFormat format = loading ? options.to : ImageFormat::kPcx;
    std::vector<BatchJob> jobs;
    for (const std::string& file : files)
        jobs.push_back({file, BatchOutputPath(file, outDir, format)});
    options.batch = true;
    // Stop signals let every file in hand finish or stop at its next scan line; each then
    // removes its temporary output, and the process ends by the signal.
    InstallStopHandlers("pcx " + command);
    SetCodecCancels(true);
    KeepStopHandlers(true);
    DeferDirectorySyncs(true);
    // A conversion that returned kExitOk can still fail at its commit; this callback reports it,
    // and FinishQueuedCommits supplies the number to add.
    QueueCommits([](const std::string& out, int err) { CannotWrite(out, CreateErrnoText(err)); });
    const bool showProgress = !options.quiet && StderrIsTerminal();
    SetReportPrefix(showProgress ? "\r\033[K" : "");
    const int status = RunBatch(
        jobs, threads, showProgress,
        [&](const BatchJob& job) {
            const int done =
                loading ? Load(job.in, job.out, options) : Save(job.in, job.out, options);
            return done == kExitOk;
        },
        [] { return StopRequested() != 0; }, [] { return FinishQueuedCommits(); });
    // Must precede EndByStopSignal, which ends the process, so that a stopped batch also syncs the
    // directories it deferred.
    SyncDeferredDirectories();
    if (StopRequested() != 0) EndByStopSignal();
    return status;
}
