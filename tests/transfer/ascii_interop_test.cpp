// ASCII transfers against a raw pty far end: cat and printf on the master,
// our port on the slave.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "peer_process.h"
#include "ports/serial/com_port.h"
#include "transfer/protocol_component.h"
#include "transfer_rig.h"

namespace {

using namespace peer_process;

constexpr int kCom = 52;

struct Station : peer_process::PtyStation {
    Station() : peer_process::PtyStation(kCom, ptAscii) {}
};

// Text with the bytes a line may mangle, long enough for many blocks.
std::string SampleText() {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\t\x11\x13\x7f\xff end\r\n";
    return text;
}

// Our sender into `cat > out`: a Ctrl-Z in the file is the only byte dropped.
TEST(AsciiInterop, OurSendIntoCat) {
    for (bool suppress : {false, true}) {
        SCOPED_TRACE(suppress ? "AsciiSuppressCtrlZ" : "plain");
        TempDir dir;
        const std::string text = SampleText();
        WriteFile(dir.File("in.txt"), text.substr(0, 500) + '\x1A' + text.substr(500));
        Station ours;
        ours.protocol.SetAsciiSuppressCtrlZ(suppress);
        ours.protocol.SetFileMask(dir.File("in.txt"));
        Peer peer(ours.pty, PeerLink::Master, {"sh", "-c", "exec cat > out.txt"}, dir.Path());
        ours.protocol.StartTransmit();
        ASSERT_TRUE(ours.RunUntil([&] { return ours.finish.has_value(); }));
        EXPECT_EQ(ours.finish, 0);
        // cat writes what it has read; it never sees an end of file.
        ASSERT_TRUE(ours.RunUntil([&] { return ReadFile(dir.File("out.txt")).size() >= text.size(); }, 10));
        EXPECT_TRUE(ReadFile(dir.File("out.txt")) == text);
    }
}

struct ReceiveCase {
    const char* what;
    std::string command;
    std::string file;  // what we keep
};

// From `cat in; printf '\032'` the file ends with the Ctrl-Z, and the prompt
// that follows it stays out; from `cat in` and silence, the quiet ends it.
TEST(AsciiInterop, OurReceiveFromCat) {
    const std::string text = SampleText();
    const ReceiveCase cases[] = {
        {"Ctrl-Z after the text", "cat in.txt; printf '\\032'; printf 'prompt$ '; sleep 5", text + '\x1A'},
        {"silence after the text", "cat in.txt; sleep 5", text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteFile(dir.File("in.txt"), text);
        Station ours;
        ours.protocol.SetAsciiEOFTimeout(18);  // a second of quiet
        ours.protocol.SetFileName(dir.File("out.txt"));
        // The quiet counts from the start: the peer's text is on its way
        // first, however long a busy machine takes to start it.
        Peer peer(ours.pty, PeerLink::Master, {"sh", "-c", c.command}, dir.Path());
        ASSERT_TRUE(ours.RunUntil([&] { return ours.port.InBuffUsed() > 0; }));
        ours.protocol.StartReceive();
        ASSERT_TRUE(ours.RunUntil([&] { return ours.finish.has_value(); }));
        EXPECT_EQ(ours.finish, 0);
        EXPECT_TRUE(ReadFile(dir.File("out.txt")) == c.file) << ReadFile(dir.File("out.txt")).size() << " bytes";
    }
}

}  // namespace
