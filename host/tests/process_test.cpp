#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/process.h"
#include "test_support.h"

namespace murmelo {
namespace {

std::string script(const std::string& body) { return "#!/bin/sh\n" + body + "\n"; }

// Runs a program and collects what it writes on standard output.
std::pair<Status, std::string> capture(Command child) {
    auto output = std::make_shared<std::string>();
    child.output = ChildStream::to([output](std::string_view bytes) { output->append(bytes); });
    auto status = child.run();
    return {status, *output};
}

TEST(Process, RunSetupPassesOutputThroughAndNamesTheExitStatus) {
    TempDir dir;
    auto program = dir.path() / "fails";
    writeFile(program, script("echo out-line; echo err-line >&2; exit 3"), true);
    auto result = testing::runProgram(PROCESS_PROBE, {program.string()}, "");
    EXPECT_EQ(result.output, "before\nout-line\nafter: exit status 3\n");
    EXPECT_EQ(result.error, "err-line\n");
    EXPECT_EQ(result.exitCode, 1);
}

TEST(Process, AChildWhoseStreamsCannotBeSetUpDoesNotRun) {
    TempDir dir;
    auto program = dir.path() / "talker";
    // Left with the probe's own output, the child would write into it.
    writeFile(program, script("echo into-the-wrong-stream; echo into-the-wrong-stream >&2"), true);
    auto result = testing::runProgram(PROCESS_PROBE, {"--no-spare-descriptors", program.string()}, "");
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error, "after: fork/exec " + program.string() + ": too many open files\n");
    EXPECT_EQ(result.exitCode, 1);
}

TEST(Process, AChildLeadsAGroupOfItsOwnSoThatAKillReachesWhatItStarted) {
    TempDir dir;
    auto program = dir.path() / "grouped";
    // The fifth field of the stat line is the process group.
    writeFile(program, script("echo $$ $(cut -d' ' -f5 /proc/$$/stat)"), true);
    auto [status, output] = capture(command(Context::never(), program.string(), {}));
    ASSERT_TRUE(status) << status.error().text;
    auto blank = output.find(' ');
    ASSERT_NE(blank, std::string::npos) << output;
    EXPECT_EQ(output.substr(0, blank) + "\n", output.substr(blank + 1));
}

TEST(Process, MissingProgramIsAStartFailure) {
    auto [status, output] = capture(command(Context::never(), "/nonexistent/ffmpeg", {}));
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().text.find("no such file or directory"), std::string::npos) << status.error().text;
}

TEST(Process, DeadlineKillsTheChild) {
    TempDir dir;
    auto program = dir.path() / "whisper-cli";
    // The shell starts sleep as a child of its own: the kill must reach it
    // too, or the stream copy would wait for it.
    writeFile(program, script("echo started >&2; sleep 60; echo never"), true);
    Command child = command(Context::withDeadline(std::chrono::milliseconds(300)), program.string(), {});
    std::string error;
    child.error = ChildStream::to([&error](std::string_view bytes) { error.append(bytes); });
    auto begun = std::chrono::steady_clock::now();
    auto status = child.run();
    auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text, "signal: killed");
    EXPECT_TRUE(status.error().is(ErrorKind::TimedOut));
    EXPECT_EQ(error, "started\n");
    EXPECT_LT(took, std::chrono::seconds(30));
}

// True once the process is gone or a zombie, looked at for up to two seconds.
bool endsSoon(const std::string& pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        auto state = line.rfind(')');
        if (state != std::string::npos && line.substr(state + 2, 1) == "Z") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(Process, ADeadlineEndsWhatAnExitedChildLeftHoldingItsStream) {
    // The child exits at once; the process it started keeps the copied
    // stream open until the deadline. Whichever notices the deadline first,
    // the copy or the wait for it, that process must not outlive the run:
    // deadlines that fall at different points of their rounds of looking
    // bring up both orders.
    TempDir dir;
    auto program = dir.path() / "whisper-cli";
    auto pidFile = dir.path() / "holder.pid";
    writeFile(program, script("(exec sleep 60) & echo $! > '" + pidFile.string() + "'; exit 0"), true);
    int holders = 0;
    for (int round = 0; round < 20; ++round) {
        std::filesystem::remove(pidFile);
        Command child =
            command(Context::withDeadline(std::chrono::milliseconds(100 + 7 * round)), program.string(), {});
        child.error = ChildStream::to([](std::string_view) {});
        auto status = child.run();
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().text, "signal: killed");
        EXPECT_TRUE(status.error().is(ErrorKind::TimedOut)) << "round " << round;
        // On a loaded machine the deadline may end the script before it names its holder: that
        // round has no holder to outlive it.
        std::ifstream pid(pidFile);
        std::string holder;
        if (!std::getline(pid, holder)) continue;
        ++holders;
        EXPECT_TRUE(endsSoon(holder)) << "round " << round << ": process " << holder << " still runs";
    }
    EXPECT_GT(holders, 0) << "no round got as far as starting the holder";
}

TEST(Process, CancellationFromAnotherThreadKillsTheChild) {
    auto context = Context::never();
    std::thread canceller([context] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        context.cancel();
    });
    auto status = command(context, "/bin/sleep", {"60"}).run();
    canceller.join();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text, "signal: killed");
    EXPECT_TRUE(status.error().is(ErrorKind::Cancelled));
}

TEST(Process, ProgramPathWithSpacesAndArgumentsPassUnchanged) {
    TempDir dir;
    auto program = dir.path() / "Rozuvaz for Veroka" / "bin folder" / "echo args";
    writeFile(program, script("for a in \"$@\"; do printf '[%s]' \"$a\"; done"), true);
    auto [status, output] = capture(
        command(Context::never(), program.string(), {"a b", "", "quote\"d", "back\\slash\\", "$HOME", "*"}));
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(output, "[a b][][quote\"d][back\\slash\\][$HOME][*]");
}

TEST(Process, HeavyAudioProgramsRunBelowNormalPriorityAsBatchWork) {
    TempDir dir;
    int own = getpriority(PRIO_PROCESS, 0);
    // The scheduling policy is field 41 of /proc/PID/stat: 0 normal, 3 batch.
    struct Case {
        const char* name;
        int niceness;
        int policy;
    } cases[] = {
        {"ffmpeg", 10, SCHED_BATCH},       {"whisper-cli", 10, SCHED_BATCH}, {"whisper-cli-avx2", 10, SCHED_BATCH},
        {"ffmpeg.exe", 10, SCHED_BATCH},   {"FFMPEG.EXE", own, SCHED_OTHER}, {"python3", own, SCHED_OTHER},
        {"ffmpeg-old", own, SCHED_OTHER},  {"tar", own, SCHED_OTHER},
    };
    for (const auto& c : cases) {
        auto program = dir.path() / c.name;
        writeFile(program, script("echo \"$(nice) $(cut -d' ' -f41 /proc/$$/stat)\""), true);
        auto [status, output] = capture(command(Context::never(), program.string(), {}));
        ASSERT_TRUE(status) << c.name;
        EXPECT_EQ(output, std::to_string(c.niceness) + " " + std::to_string(c.policy) + "\n") << c.name;
    }
}

TEST(Process, StandardErrorReachesTheWriterInOrderBeforeTheWaitReturns) {
    TempDir dir;
    auto program = dir.path() / "chatty";
    writeFile(program, script("i=0; while [ $i -lt 2000 ]; do echo \"line $i\" >&2; i=$((i+1)); done"), true);
    Command child = command(Context::never(), program.string(), {});
    std::string collected;
    child.error = ChildStream::to([&collected](std::string_view bytes) { collected.append(bytes); });
    ASSERT_TRUE(child.run());
    std::string expected;
    for (int i = 0; i < 2000; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(collected, expected);
}

TEST(Process, UnsetStreamsAreTheNullDevice) {
    TempDir dir;
    auto program = dir.path() / "reader";
    // Reading the null device gives an immediate end of input.
    writeFile(program, script("cat; echo done"), true);
    auto [status, output] = capture(command(Context::never(), program.string(), {}));
    ASSERT_TRUE(status);
    EXPECT_EQ(output, "done\n");
}

}  // namespace
}  // namespace murmelo
