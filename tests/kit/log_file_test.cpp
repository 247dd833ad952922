/*
 * Tests a log that opens its file on the first line written, not when it is named or enabled. Each
 * test sets the name and switches first, writes through WriteLine and compares the bytes on disk.
 * A failed open is swallowed and tried again with the next line, whereas a failed write raises an
 * error. The last test shares one log between threads and checks that lines are neither mixed nor
 * lost.
 */
#include "kit/core/log_file.h"

#include "kit_fixture.h"
#include "ports/core/exceptions.h"

#include <regex>
#include <thread>
#include <vector>

namespace {

using LogFile = TempDirTest;

TEST_F(LogFile, DisabledWritesNothingAndStaysClosed) {
    TLog log;
    // A name alone is not enough: without SetEnabled the line is dropped and no file is created.
    log.SetFilename(Path("log.txt"));
    log.WriteLine("text");
    EXPECT_FALSE(log.Logopen());
    EXPECT_FALSE(std::filesystem::exists(Path("log.txt")));
}

TEST_F(LogFile, StampsAreDateThenTimeThenText) {
    struct Case {
        bool date, time;
        const char* pattern;
    };
    const Case cases[] = {
        {false, false, "T\r\n"},
        {false, true, "\\d\\d:\\d\\d:\\d\\d - T\r\n"},
        {true, false, "\\d\\d/\\d\\d/\\d\\d - T\r\n"},
        {true, true, "\\d\\d/\\d\\d/\\d\\d - \\d\\d:\\d\\d:\\d\\d - T\r\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        TLog log;
        // A new file for every case, so that one case's line cannot show up in the next one's
        // contents.
        std::string file = Path("log" + std::to_string(n++));
        log.SetFilename(file);
        log.SetEnabled(true);
        log.SetDateStamp(c.date);
        log.SetTimeStamp(c.time);
        log.WriteLine("T");
        // regex_match has to cover the whole file, so a second line or a missing carriage return
        // fails as well.
        EXPECT_TRUE(std::regex_match(Contents(file), std::regex(c.pattern))) << Contents(file);
    }
}

TEST_F(LogFile, AppendKeepsOldLinesAndOtherwiseEmptiesTheFile) {
    for (bool append : {true, false}) {
        // Written anew on each pass, because the pass before has changed the file.
        Put("log.txt", "old\r\n");
        TLog log;
        log.SetFilename(Path("log.txt"));
        log.SetEnabled(true);
        log.SetAppendFile(append);
        log.WriteLine("new");
        EXPECT_EQ(Contents(Path("log.txt")), append ? "old\r\nnew\r\n" : "new\r\n");
    }
    TLog fresh;
    fresh.SetFilename(Path("missing.txt"));
    fresh.SetEnabled(true);
    // Appending to a file that does not exist creates it.
    fresh.SetAppendFile(true);
    fresh.WriteLine("first");
    EXPECT_EQ(Contents(Path("missing.txt")), "first\r\n");
}

TEST_F(LogFile, OpenFailureIsSilentAndRetriedOnTheNextLine) {
    TLog log;
    // The directory is missing, so the file cannot be opened yet.
    log.SetFilename(Path("later/log.txt"));
    log.SetEnabled(true);
    EXPECT_NO_THROW(log.WriteLine("lost"));
    EXPECT_FALSE(log.Logopen());
    std::filesystem::create_directory(Path("later"));
    // The retry succeeds now. The earlier line was not kept for later, so the file holds "kept"
    // alone.
    log.WriteLine("kept");
    EXPECT_TRUE(log.Logopen());
    EXPECT_EQ(Contents(Path("later/log.txt")), "kept\r\n");
    // Once open, a new name does not move the log.
    log.SetFilename(Path("other.txt"));
    log.WriteLine("more");
    EXPECT_EQ(Contents(Path("later/log.txt")), "kept\r\nmore\r\n");
}

TEST_F(LogFile, WriteErrorRaisesInputOutputError) {
    // This device opens normally but fails each write as if the disk were full, which separates a
    // write error from the silent open error.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TLog log;
    log.SetFilename("/dev/full");
    log.SetEnabled(true);
    EXPECT_THROW(log.WriteLine("x"), EInOutError);
}

TEST_F(LogFile, LinesFromSeveralThreadsStayWhole) {
    TLog log;
    log.SetFilename(Path("log.txt"));
    log.SetEnabled(true);
    log.SetTimeStamp(true);
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            // The log is shared by reference while t is copied, because the loop goes on changing
            // it. The joins below come before the log goes out of scope.
            for (int i = 0; i < kLines; ++i) log.WriteLine("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& thread : threads) thread.join();

    std::istringstream in(Contents(Path("log.txt")));
    // getline removes the line feed but leaves the carriage return, so the pattern ends with it.
    // The single digit for the thread allows at most ten threads.
    std::regex shape("\\d\\d:\\d\\d:\\d\\d - thread (\\d) line (\\d+)\r");
    // Holds the next line number expected from each thread. Threads may interleave freely, but
    // each one's numbers must run 0, 1, 2 without a gap.
    std::vector<int> next(kThreads, 0);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[size_t(t)]++) << "lines of one thread keep their order";
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
