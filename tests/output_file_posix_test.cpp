// The tool's outputs committed a group at a time, as many files at once commit them, and
// removed by a stop signal however many are in hand.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tools/output_file.h"

namespace {

size_t EntryCount(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(QueuedCommits, EveryOutputLandsAndAFailedOneIsReportedAndRemoved) {
    TempDir dir;
    std::vector<std::pair<std::string, int>> failures;
    QueueCommits([&](const std::string& name, int err) { failures.emplace_back(name, err); });
    // 21 outputs: one full group committed by the Commit that fills it, 5 left to the end.
    constexpr int kOutputs = 21;
    constexpr int kBroken = 3;
    for (int i = 0; i < kOutputs; ++i) {
        const std::string target = dir.File("out" + std::to_string(i));
        TempOutput output;
        ASSERT_TRUE(output.Create(target)) << target;
        WriteFileBytes(output.Path(), std::vector<uint8_t>(100 + i, static_cast<uint8_t>(i)));
        if (i == kBroken) {
            // A directory in the target's place, with a file in it: the rename must fail.
            ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
            WriteFileBytes(target + "/kept", {1});
        }
        EXPECT_TRUE(output.Commit());
    }
    EXPECT_EQ(FinishQueuedCommits(), 1u);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, dir.File("out" + std::to_string(kBroken)));
    EXPECT_EQ(failures[0].second, EISDIR);
    for (int i = 0; i < kOutputs; ++i) {
        if (i == kBroken) continue;
        EXPECT_EQ(ReadFileBytes(dir.File("out" + std::to_string(i))),
                  std::vector<uint8_t>(100 + i, static_cast<uint8_t>(i)))
            << i;
    }
    EXPECT_EQ(ReadFileBytes(dir.File("out3/kept")), std::vector<uint8_t>{1});
    // No temporary is left, the failed one's included.
    EXPECT_EQ(EntryCount(dir.Path()), static_cast<size_t>(kOutputs));

    // Queuing has ended: a commit is done before Commit returns.
    TempOutput output;
    ASSERT_TRUE(output.Create(dir.File("after")));
    EXPECT_TRUE(output.Commit());
    EXPECT_TRUE(FileExists(dir.File("after")));
    EXPECT_EQ(FinishQueuedCommits(), 0u);
}

// A batch at the tool's largest -j holds one temporary output a thread. A second stop signal
// (the first only asks the codec to stop) ends the process at once: the handler must remove
// every one of them. The signals are raised where the outputs are all in hand, not timed.
TEST(StopSignals, ASecondSignalRemovesEveryTemporaryOutputInHand) {
    for (int outputs : {64, 100, 1024}) {
        SCOPED_TRACE(outputs);
        TempDir dir;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGINT, SIG_DFL);
            InstallStopHandlers("pcx save");
            SetCodecCancels(true);
            KeepStopHandlers(true);
            std::vector<std::unique_ptr<TempOutput>> held;
            for (int i = 0; i < outputs; ++i) {
                held.push_back(std::make_unique<TempOutput>());
                if (!held.back()->Create(dir.File("out" + std::to_string(i) + ".pcx"))) _exit(3);
            }
            raise(SIGINT);  // noted: the codec would stop at its next row
            if (StopRequested() != SIGINT) _exit(4);
            raise(SIGINT);  // ends the process
            _exit(5);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        EXPECT_EQ(EntryCount(dir.Path()), 0u);
    }
}

}  // namespace
