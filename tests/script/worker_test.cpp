/*
 * Exercises a restartable worker thread and a launcher for outside programs, using real threads
 * and real processes. The thread tests hold the body in a loop until an atomic flag is set, so
 * that its state can be checked while it certainly runs, and they stop the thread before reading
 * the results. The launcher tests start small shell commands and judge them by elapsed time, by
 * timer messages served meanwhile, or by files the commands write to a shared temporary directory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "platform/message_window.h"
#include "script/exec_file.h"
#include "script/simple_thread.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ReadFile;

TEST(SimpleThread, RunsTheBodyOnEachStartAndStopWaitsForIt) {
    TSimpleThread thread;
    std::atomic<int> runs{0};
    std::vector<std::string> order;
    std::atomic<bool> release{false};
    thread.OnActivate = [&](TSimpleThread*) { order.push_back("activate"); };
    // The body cannot end before release is set, so the Active check after the start does not
    // depend on timing.
    thread.OnExecute = [&](TSimpleThread*) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++runs;
    };
    thread.OnTerminate = [&](TSimpleThread*) { order.push_back("terminate"); };
    thread.SetActive(true);
    EXPECT_TRUE(thread.Active());
    release = true;
    thread.SetActive(false);  // waits for the body
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(thread.Active());
    thread.SetActive(true);  // a restart runs the body again
    thread.SetActive(true);  // and again, after the earlier run has ended
    thread.SetActive(false);
    // One run before the restart and two after it make 3. Each run adds an activate and a
    // terminate entry, which gives the 6 entries in order.
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(order.size(), 6u);
    EXPECT_EQ(order.front(), "activate");
}

TEST(SimpleThread, SuspendedIsAStartGate) {
    TSimpleThread thread;
    std::atomic<int> runs{0};
    int resumed = 0;
    thread.OnExecute = [&](TSimpleThread*) { ++runs; };
    thread.OnResume = [&](TSimpleThread*) { ++resumed; };
    thread.SetSuspended(true);
    thread.SetActive(true);
    // The pause gives a thread that ignored the gate time to run its body and be caught.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runs, 0);
    thread.SetSuspended(false);
    thread.SetActive(false);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(resumed, 1);

    // Suspending works only ahead of the body: once it is running, the request throws. The flag
    // must be set before the stop, which otherwise would wait for the body without end.
    std::atomic<bool> release{false};
    thread.OnExecute = [&](TSimpleThread*) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    thread.SetActive(true);
    EXPECT_THROW(thread.SetSuspended(true), EThreadError);
    release = true;
    thread.SetActive(false);
    // A thread stopped at its gate ends without running the body.
    runs = 0;
    thread.OnExecute = [&](TSimpleThread*) { ++runs; };
    thread.SetSuspended(true);
    thread.SetActive(true);
    thread.SetActive(false);
    EXPECT_EQ(runs, 0);
}

// One directory for the whole run, removed at its end.
std::string TempDir() {
    static const test_support::TempDir dir("vexa-exec");
    return dir.Path();
}

TEST(ExecFile, WithoutWaitReturnsAtOnceAndAMissingProgramFails) {
    TExecFile exec;
    int failed = 0;
    exec.OnFail = [&](TExecFile*) { ++failed; };
    exec.SetCommandLine("sleep");
    exec.SetParameters("30");
    // The program sleeps for 30 seconds, so a call that waited for it would overrun the limit of
    // 10, while a slow machine still has ample room.
    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(exec.Execute());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    // This has to be an ASSERT: kill with 0 or a negative number signals a whole group of
    // processes instead of one.
    ASSERT_GT(exec.ProcessId(), 0);
    ::kill(exec.ProcessId(), SIGTERM);

    exec.SetCommandLine("no-such-program-here");
    exec.SetParameters("");
    EXPECT_FALSE(exec.Execute());
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(exec.ErrorCode(), 2);
}

TEST(ExecFile, TheProgramGetsNoInputAndNoOtherDescriptors) {
    std::string out = TempDir() + "/fds.txt";
    TExecFile exec;
    exec.SetCommandLine("sh -c \"ls /proc/self/fd > " + out + "; wc -c < /dev/stdin >> " + out + "\"");
    exec.SetWait(true);
    exec.SetWaitStyle(wSuspend);
    ASSERT_TRUE(exec.Execute());
    // 0, 1, 2, and the descriptor ls reads its listing through.
    std::string listed = ReadFile(out);
    // The first four lines come from ls and the last 0 from wc, which found no bytes on its input.
    // A descriptor leaked by the test process would add a line.
    EXPECT_EQ(listed, "0\n1\n2\n3\n0\n");
}

// The timer could fire about 30 times in 0.3 seconds, so asking for more than 2 leaves room for a
// busy machine. In the suspended wait no messages are served, and the count must stay at exactly
// 0.
TEST(ExecFile, RegularWaitKeepsServingMessagesAndSuspendedWaitBlocks) {
    for (TWaitStyle style : {wRegular, wSuspend}) {
        int ticks = 0;
        platform::Hwnd window = platform::CreateMessageWindow(
            "ticker", [&](platform::Hwnd, uint32_t msg, platform::WParam, platform::LParam) -> platform::LResult {
                if (msg == platform::WM_TIMER) ++ticks;
                return 0;
            });
        platform::SetTimer(window, 1, 10);
        TExecFile exec;
        exec.SetCommandLine("sleep 0.3");
        exec.SetWait(true);
        exec.SetWaitStyle(style);
        EXPECT_TRUE(exec.Execute());
        if (style == wRegular)
            EXPECT_GT(ticks, 2);
        else
            EXPECT_EQ(ticks, 0);
        platform::DestroyMessageWindow(window);
    }
}

TEST(ExecFile, AssociateOpensADocumentWithTheDesktopOpener) {
    std::string bin = TempDir() + "/fake-bin";
    ::mkdir(bin.c_str(), 0755);
    std::string record = TempDir() + "/opened.txt";
    {
        // The inner block closes the stream before the launch: the script must be complete on
        // disk, and Linux refuses to execute a file that is still open for writing.
        std::ofstream opener(bin + "/xdg-open");
        opener << "#!/bin/sh\necho \"$@\" > " << record << "\n";
    }
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    std::string oldPath = std::getenv("PATH");
    ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    TExecFile exec;
    exec.SetCommandLine("letter.txt");
    exec.SetAssociate(true);
    exec.SetWait(true);
    exec.SetWaitStyle(wSuspend);
    // The outcome is kept and checked only after PATH is restored, so the changed path does not
    // outlast the launch.
    bool started = exec.Execute();
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_TRUE(started);
    EXPECT_EQ(exec.AssociatedProgram(), "xdg-open");
    EXPECT_EQ(ReadFile(record), "letter.txt\n");
}

}  // namespace
