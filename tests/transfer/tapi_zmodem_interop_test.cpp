// A ZMODEM download over a telephony call: the telephony device dials the
// simulator through the provider module, the simulator's far end is sz, the
// device hands the call to the port, and the file arrives byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/message_window.h"
#include "ports/serial/com_port.h"
#include "ports/tapi/tapi_binding.h"
#include "ports/tapi/tapi_device.h"
#include "tests/ports/hayes_sim_process.h"
#include "transfer/protocol_frame.h"
#include "transfer/zmodem.h"
#include "transfer_rig.h"
#include "tests/support/pump.h"

namespace {

// The configuration line, the simulator and the port must all use this number to meet on the same
// modem.
constexpr int kCom = 64;

// The shell's `command -v` exits with 0 only when it finds the program.
bool HavePeer(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

bool PumpFor(const std::function<bool()>& done, int seconds) {
    return test_support::PumpUntil(done, std::chrono::seconds(seconds));
}

// A ZMODEM receiver on the port the device opened on the call.
struct CallReceiver {
    CallReceiver(TZidiCustomComPort& port, const std::string& destDir) {
        // The record takes the port's dispatcher, so the port must already be open.
        ProtocolInit(rec, &port, port.Dispatcher(), 0);
        ZmodemInit(*rec);
        // The handler captures `this`, so the object must stay where it was built.
        window = platform::CreateMessageWindow("awMsgHandler", [this](platform::Hwnd, uint32_t m, platform::WParam w,
                                                                       platform::LParam l) -> platform::LResult {
            if (m == kMsgProtocolAccept) {
                // Marking the envelope served and returning 1 accepts the offered file, with its
                // name left as it came.
                reinterpret_cast<NameEnvelope*>(l)->Served = true;
                return 1;
            }
            // The code passes through intptr_t so that a negative error keeps its sign.
            if (m == kMsgProtocolFinish) finish = static_cast<int>(static_cast<intptr_t>(w));
            return 0;
        });
        ProtocolSetWindow(*rec, window);
        rec->DestDir = destDir;
        // Started last, once the window and the destination are in place to receive the first
        // messages.
        ProtocolStart(*rec, ptZmodem, ZmodemReceive, ZmodemPrepareReceive);
    }
    ~CallReceiver() {
        // The window goes before the record, so no message reaches the handler during the record's
        // teardown.
        platform::DestroyMessageWindow(window);
        ProtocolDone(rec);
    }
    std::unique_ptr<ProtocolRecord> rec;
    platform::Hwnd window = 0;
    std::optional<int> finish;
};

}  // namespace

TEST(TapiZmodem, FileOverACallToSzArrivesByteIdentical) {
    if (!HavePeer("sz")) GTEST_SKIP() << "lrzsz not installed";
    TempDir src, dst, conf;
    std::string bytes = RandomBytes(150'000, 27);
    // Every 97th byte becomes one of seven special characters. 97 leaves 6 when divided by 7, so
    // the index runs 0, 6, 5, 4 and so on, and all seven occur.
    for (size_t i = 0; i < bytes.size(); i += 97) bytes[i] = "\x18\x11\x13\x10\x91+\r"[i % 7];  // what escaping is about
    WriteFile(src.File("call.bin"), bytes);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(conf.File("lines.ini")) << "[TapiLines]\r\nModem=" << kCom << "|ATZ|ATDT||+++ATH0\r\n";
    setenv("VEXA_TAPI_CONFIG", conf.File("lines.ini").c_str(), 1);
    setenv(TAPI_MODULE_ENV, VEXA_BINARY_DIR "/app/libvexatapi.so", 1);
    // Drops a module loaded earlier in the process, so the next load sees the variables just set.
    TapiUnloadModule();
    TZidiCustomTapiDevice::SetProcessRegistryFile(conf.File("TAPI Processes.ini"));

    HayesSimProcess sim({{"100", kCom}});
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("scenario 100 300 program:sz -q " + src.File("call.bin")), "ok");
    {
        // The inner block destroys device, port and owner before the module is unloaded below.
        TZidiBaseComponent owner;
        TZidiCustomComPort port(&owner);
        port.SetComNumber(kCom);
        port.SetInSize(65536);
        port.SetOutSize(65536);
        TZidiTapiDevice device(&owner);
        device.Dial("300");
        // The port is opened only once the call is connected, because the device then hands it the
        // line.
        ASSERT_TRUE(PumpFor([&] { return device.TapiState() == TTapiState::tsConnected; }, 20));
        ASSERT_TRUE(port.Open());
        {
            CallReceiver ours(port, dst.Path());
            ASSERT_TRUE(PumpFor([&] { return ours.finish.has_value(); }, 60));
            EXPECT_EQ(*ours.finish, 0);
        }
        // Compared inside EXPECT_TRUE so that a failure does not print 150,000 binary bytes.
        EXPECT_TRUE(ReadFile(dst.File("call.bin")) == bytes);
        device.CancelCall();
        // The hang-up is awaited while the device still exists.
        EXPECT_TRUE(PumpFor([&] { return device.TapiState() == TTapiState::tsIdle; }, 20));
    }
    TapiUnloadModule();
    unsetenv(TAPI_MODULE_ENV);
    unsetenv("VEXA_TAPI_CONFIG");
}
