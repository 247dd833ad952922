// The capture file: what the screen shows, written in blocks, errors reported.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/terminal/terminal_harness.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ReadFile;

namespace fs = std::filesystem;

// Streams text into a terminal whose buffer copies it to a file in a fresh directory, then
// compares the bytes. SetCapture(true, append, path) opens the file and the next SetCapture closes
// it; less than a full block stays in memory until that close, so the contents are read only
// afterwards.
class CaptureTest : public ::testing::Test {
protected:
    test_support::TempDir temp{"vexa-capture"};
    fs::path dir = temp.Path();
    fs::path file = dir / "session.cap";
};

TEST_F(CaptureTest, HoldsShownTextAndControlsButNoSequences) {
    TestTerminal t(etANSI);
    ASSERT_EQ(t.buf.SetCapture(true, false, file.string()), 0);
    EXPECT_TRUE(t.buf.Capturing());
    // The colour change, the cursor move and the tab leave nothing in the file, while BS, CR and
    // LF are kept.
    t << "ab\x1b[31mc\x1b[2;5Hd\b\r\n\te";
    EXPECT_EQ(t.buf.SetCapture(false, false, ""), 0);
    EXPECT_FALSE(t.buf.Capturing());
    EXPECT_EQ(ReadFile(file), "abcd\b\r\ne");
}

TEST_F(CaptureTest, BellTakesNoCellAndIsNotCaptured) {
    for (TEmulatorType type : {etVT220, etANSI}) {
        TestTerminal t(type);
        // Opened without append, so the second type starts from an empty file at the same path.
        ASSERT_EQ(t.buf.SetCapture(true, false, file.string()), 0);
        t << "ab\a\bc\r\n";
        EXPECT_EQ(t.buf.SetCapture(false, false, ""), 0);
        EXPECT_EQ(ReadFile(file), "ab\bc\r\n") << type;
    }
}

TEST_F(CaptureTest, OneCharacterThenCloseWritesIt) {
    TestTerminal t(etVT100);
    ASSERT_EQ(t.buf.SetCapture(true, false, file.string()), 0);
    t << "x";
    EXPECT_EQ(t.buf.SetCapture(true, false, file.string()), 0);  // an open capture closes whatever On says
    EXPECT_EQ(ReadFile(file), "x");
}

TEST_F(CaptureTest, AppendCreatesOrExtendsAndFilterDrops) {
    TestTerminal t(etNone);
    ASSERT_EQ(t.buf.SetCapture(true, true, file.string()), 0);  // missing file: created
    t << "one";
    t.buf.SetCapture(false, false, "");
    // Set after "one" was written, so its 'o' stays; "two" then loses its own and adds "tw".
    t.buf.SetCaptureFilter('o');
    ASSERT_EQ(t.buf.SetCapture(true, true, file.string()), 0);
    t << "two";
    t.buf.SetCapture(false, false, "");
    EXPECT_EQ(ReadFile(file), "onetw");
    ASSERT_EQ(t.buf.SetCapture(true, false, file.string()), 0);  // truncates
    t.buf.SetCapture(false, false, "");
    EXPECT_EQ(ReadFile(file), "");
}

TEST_F(CaptureTest, BlocksAreWrittenWhenFull) {
    for (size_t n : {8191u, 8192u, 8193u}) {
        TestTerminal t(etNone);
        ASSERT_EQ(t.buf.SetCapture(true, false, file.string()), 0);
        t << std::string(n, 'z');
        // Checked while the capture is open: 8191 bytes are all still held back, 8192 are all
        // written, and of 8193 the last one waits for the close.
        EXPECT_EQ(fs::file_size(file), n >= 8192 ? 8192u : 0u) << n;
        t.buf.SetCapture(false, false, "");
        EXPECT_EQ(fs::file_size(file), n);
    }
}

TEST_F(CaptureTest, OpenAndWriteErrors) {
    TestTerminal t(etANSI);
    // Both failures show at opening: a path in a directory that does not exist, then a directory
    // given as the file.
    EXPECT_EQ(t.buf.SetCapture(true, false, (dir / "missing" / "x.cap").string()), -2);
    EXPECT_EQ(t.buf.SetCapture(true, false, dir.string()), -5);
    EXPECT_FALSE(t.buf.Capturing());
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    int reported = 0;
    t.buf.OnTerminalError = [&](int code) { reported = code; };
    // This device opens normally and refuses each write, so the error can appear only once a block
    // is written.
    ASSERT_EQ(t.buf.SetCapture(true, false, "/dev/full"), 0);
    t << std::string(9000, 'q');  // the first full block fails
    EXPECT_EQ(reported, 101);
    // The failed write ends the capture by itself, without a SetCapture call.
    EXPECT_FALSE(t.buf.Capturing());
    EXPECT_EQ(t.Line(1).size(), 80u);  // the screen still shows everything
}

}  // namespace
