// A ZMODEM download over a telephony call: the provider dials the simulator,
// whose far end is sz; the call's descriptor goes to a port as the telephony
// device hands it over, and the file arrives byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/message_window.h"
#include "ports/serial/com_port.h"
#include "ports/serial/win32_dispatcher.h"
#include "tests/platform/tapi_module_rig.h"
#include "tests/ports/hayes_sim_process.h"
#include "transfer/protocol_frame.h"
#include "transfer/zmodem.h"
#include "transfer_rig.h"

namespace {

constexpr int kCom = 64;

bool HavePeer(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The port on the call's descriptor with a ZMODEM receiver on it.
struct CallReceiver {
    CallReceiver(int fd, const std::string& destDir) {
        port.SetComNumber(kCom);
        port.SetInSize(65536);
        port.SetOutSize(65536);
        port.DispatcherFactory = [fd](TZidiCustomComPort& p) {
            return std::make_unique<TZidiTAPI32Dispatcher>(&p, fd);
        };
        port.SetOpen(true);
        ProtocolInit(rec, &port, port.Dispatcher(), 0);
        ZmodemInit(*rec);
        window = platform::CreateMessageWindow("awMsgHandler", [this](platform::Hwnd, uint32_t m, platform::WParam w,
                                                                       platform::LParam l) -> platform::LResult {
            if (m == kMsgProtocolAccept) reinterpret_cast<NameEnvelope*>(l)->Served = true;
            if (m == kMsgProtocolAccept) return 1;
            if (m == kMsgProtocolFinish) finish = static_cast<int>(static_cast<intptr_t>(w));
            return 0;
        });
        ProtocolSetWindow(*rec, window);
        rec->DestDir = destDir;
        ProtocolStart(*rec, ptZmodem, ZmodemReceive, ZmodemPrepareReceive);
    }
    ~CallReceiver() {
        platform::DestroyMessageWindow(window);
        port.SetOpen(false);
        ProtocolDone(rec);
    }
    TZidiCustomComPort port;
    std::unique_ptr<ProtocolRecord> rec;
    platform::Hwnd window = 0;
    std::optional<int> finish;
};

}  // namespace

TEST(TapiZmodem, FileOverACallToSzArrivesByteIdentical) {
    if (!HavePeer("sz")) GTEST_SKIP() << "lrzsz not installed";
    TempDir src, dst;
    std::string bytes = RandomBytes(150'000, 27);
    for (size_t i = 0; i < bytes.size(); i += 97) bytes[i] = "\x18\x11\x13\x10\x91+\r"[i % 7];  // what escaping is about
    WriteFile(src.File("call.bin"), bytes);

    HayesSimProcess sim({{"100", kCom}});
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("scenario 100 300 program:sz -q " + src.File("call.bin")), "ok");
    TapiModuleRig rig({"Modem=64|ATZ|ATDT||+++ATH0"});
    ASSERT_TRUE(rig.Loaded());
    ASSERT_EQ(rig.Initialize(), 0);
    uint32_t line = 0, call = 0;
    ASSERT_EQ(rig.Open(0, false, &line), 0);
    ASSERT_GT(rig.lineMakeCall(line, &call, "300", 0, nullptr), 0);
    ASSERT_TRUE(rig.WaitFor(TAPI_LINE_CALLSTATE, call, TAPI_CALLSTATE_CONNECTED));
    int fd = rig.CommFd(line, call);
    ASSERT_GE(fd, 0);
    {
        CallReceiver ours(fd, dst.Path());
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ours.finish && std::chrono::steady_clock::now() < end) {
            platform::PumpPending();
            rig.Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(ours.finish.has_value());
        EXPECT_EQ(*ours.finish, 0);
    }
    EXPECT_TRUE(ReadFile(dst.File("call.bin")) == bytes);
    int32_t drop = rig.lineDrop(call, nullptr, 0);
    ASSERT_GT(drop, 0);
    EXPECT_TRUE(rig.WaitReply(drop));
    EXPECT_EQ(rig.lineDeallocateCall(call), 0);
    EXPECT_EQ(rig.lineClose(line), 0);
}
