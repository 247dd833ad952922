/*
 * Runs SENDFILE scripts over a fake line and checks the bytes written, the progress shown, the
 * window title and the script's result. A rig ties port, script and a recording display together,
 * and its destructor stops the script before closing the port. Sends run from the message queue,
 * so tests start a script and then pump until its finish handler has been called. Holding the
 * line's output freezes a send part-way, which is how cancelling and closing are tested.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "tests/script/script_rig.h"
#include "tests/support/temp_dir.h"

namespace {

// Records what the send shows: "show <name> <size>" with the status and the
// binary flag checked, "<sent>/<left>/<percent>" per block, "hide".
struct RecordingDisplay : TTransferDisplay {
    std::vector<std::string> log;
    std::string name, status;
    int64_t size = -1, left = -1;
    bool binary = false;
    void SetFileName(const std::string& v) override { name = v; }
    void SetFileSize(int64_t v) override { size = v; }
    void SetBytesLeft(int64_t v) override { left = v; }
    // Starts a new log entry using the bytes left, so those must be set first; SetPercent then
    // completes the same entry and must come after. Together they give "1024/1476/41", for
    // example.
    void SetTransferredBytes(int64_t v) override { log.push_back(std::to_string(v) + "/" + std::to_string(left)); }
    void SetPercent(int v) override { log.back() += "/" + std::to_string(v); }
    void SetStatus(const std::string& v) override { status = v; }
    void SetBinaryTransfer(bool on) override { binary = on; }
    // The window must not appear before its status and binary flag are set, so both are checked at
    // this point.
    void ShowDisplay() override {
        EXPECT_TRUE(binary);
        EXPECT_EQ(status, "Binary Transfer in progress");
        log.push_back("show " + name + " " + std::to_string(size));
    }
    void DoneDisplay() override { log.push_back("hide"); }
};

// A script on the fake line (real clock: the send needs no time-outs).
struct SendRig {
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    TZidiWinsockPort port;
    RecordingDisplay display;
    TZidiScript script;
    std::string title = "Vexa 6.9";
    std::vector<std::string> titles;
    std::vector<int> finished;
    test_support::TempDir temp{"vexa-script"};
    std::string dir = temp.Path();

    SendRig() {
        port.SetComNumber(1);
        port.SetAutoOpen(false);
        port.DispatcherFactory = [this](TZidiCustomComPort& p) {
            return std::make_unique<TZidiWin32Dispatcher>(&p, line);
        };
        port.SetOpen(true);
        script.SetComPort(&port);
        script.SetProtStatus(&display);
        // The send reads the title through the first hook and writes it through the second.
        // `titles` keeps each one written, including the old title put back at the end.
        script.SetTitleHooks([this] { return title; },
                             [this](const std::string& t) {
                                 title = t;
                                 titles.push_back(t);
                             });
        script.OnScriptFinish = [this](TZidiCustomScript*, int result) { finished.push_back(result); };
    }
    ~SendRig() {
        script.CancelScript();
        port.SetOpen(false);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string MakeFile(const std::string& name, size_t size) {
        std::string bytes(size, '\0');
        // Seeded with the size, so the same size gives the same bytes on each run, spread over all
        // byte values.
        std::mt19937 random(static_cast<unsigned>(size));
        for (char& c : bytes) c = static_cast<char>(random());
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        return bytes;
    }
};

TEST(BinarySend, SendsEveryByteInBlocksWithProgressInOrder) {
    // The sizes lie on and around the 1024-byte block limit, with an empty file and one of 1 MiB
    // at the ends.
    for (size_t size : {0u, 1u, 1023u, 1024u, 1025u, 2500u, 1u << 20}) {
        SendRig rig;
        std::string bytes = rig.MakeFile("Send.Bin", size);
        // The file is stored as "Send.Bin", so the send must find it whatever the case of its
        // name.
        rig.script.CompileLines({"SENDFILE '" + rig.dir + "/SEND.BIN'", "DISPLAY after"});
        rig.script.StartScript();
        ASSERT_TRUE(ScriptRig::PumpUntil([&] { return !rig.finished.empty(); })) << size;
        EXPECT_EQ(rig.finished, std::vector<int>{1});
        // The script may finish before the line has written everything, so the bytes get a wait of
        // their own.
        ASSERT_TRUE(ScriptRig::PumpUntil([&] { return rig.line->Written().size() == size; })) << size;
        EXPECT_TRUE(rig.line->Written() == bytes) << size;
        // Rounds up: 2500 bytes make (2500 + 1023) / 1024 = 3 blocks. An empty file makes none,
        // and its log is just "show" and "hide".
        size_t blocks = (size + 1023) / 1024;
        ASSERT_EQ(rig.display.log.size(), blocks + 2) << size;
        EXPECT_EQ(rig.display.log.front(), "show " + rig.dir + "/SEND.BIN " + std::to_string(size));
        EXPECT_EQ(rig.display.log.back(), "hide");
        EXPECT_EQ(rig.title, "Vexa 6.9");  // the title the send found
        if (size == 2500) {
            // Progress is shown ahead of each block, so the first entry is 0 and the last stops at
            // 2048, short of the full size. 1024 of 2500 is 40.96 percent, shown as 41.
            EXPECT_EQ(rig.display.log[1], "0/2500/0");
            EXPECT_EQ(rig.display.log[2], "1024/1476/41");
            EXPECT_EQ(rig.display.log[3], "2048/452/82");
            EXPECT_EQ(rig.titles, (std::vector<std::string>{"0% complete", "41% complete", "82% complete", "Vexa 6.9"}));
        }
    }
}

TEST(BinarySend, CancelAndPortCloseEndTheSendAndTheScriptGoesOn) {
    for (bool close : {false, true}) {
        SendRig rig;
        rig.MakeFile("big.bin", 200000);
        rig.line->HoldOutput(true);  // the line takes nothing until released
        rig.script.CompileLines({"SENDFILE '" + rig.dir + "/big.bin'", "DISPLAY after"});
        rig.script.StartScript();
        // Three entries are "show" and two progress steps, so the send is under way but held up.
        ASSERT_TRUE(ScriptRig::PumpUntil([&] { return rig.display.log.size() >= 3; }));
        EXPECT_THROW(rig.script.SendBinaryFile(rig.dir + "/big.bin"), std::runtime_error);  // one at a time
        if (close)
            rig.port.SetOpen(false);
        else
            rig.script.CancelBinarySend();
        // Released after the stop, so whatever was held can drain and the script can go on to its
        // end.
        rig.line->HoldOutput(false);
        rig.line->SendHeldOutput();
        ASSERT_TRUE(ScriptRig::PumpUntil([&] { return !rig.finished.empty(); })) << close;
        // A send that is cut short is not an error for the script, which ends with the same result
        // as after a full one.
        EXPECT_EQ(rig.finished, std::vector<int>{1});
        EXPECT_EQ(rig.display.log.back(), "hide");
        EXPECT_EQ(rig.title, "Vexa 6.9");
        EXPECT_LT(rig.line->Written().size(), 200000u);
        EXPECT_FALSE(rig.script.Sending());
    }
}

TEST(BinarySend, AMissingFileFailsTheScriptAndAClosedPortSendsNothing) {
    SendRig rig;
    rig.script.CompileLines({"SENDFILE '" + rig.dir + "/absent.bin'", "DISPLAY after"});
    rig.script.StartScript();
    // Checked without pumping: the missing file ends the script within StartScript, before the
    // display is touched.
    EXPECT_EQ(rig.finished, std::vector<int>{1002});
    EXPECT_TRUE(rig.display.log.empty());

    rig.port.SetOpen(false);
    rig.finished.clear();
    rig.MakeFile("there.bin", 10);
    rig.script.CompileLines({"SENDFILE '" + rig.dir + "/there.bin'", "DISPLAY after"});
    rig.script.StartScript();
    // With the port closed the command is passed over: the script ends normally at once, and no
    // window is shown.
    EXPECT_EQ(rig.finished, std::vector<int>{1});
    EXPECT_TRUE(rig.display.log.empty());
}

}  // namespace
