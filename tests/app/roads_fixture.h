#pragma once
// The main window for the connection roads: sessions written to the phonebook
// and dialled as the phonebook road does; the telephony roads over the real
// provider module.

#include <string>

#include "main_window_fixture.h"
#include "platform/tapi/tapi_api.h"
#include "ports/tapi/tapi_binding.h"

class RoadsFixture : public MainWindowTest {
protected:
    static PhoneRecord WinsockSession(const std::string& name, const std::string& wip, const std::string& port,
                                      bool server) {
        return Session(name, {{"Contype", "1"}, {"Wmode", server ? "1" : "0"}, {"Wip", wip}, {"WPort", port}});
    }
    // Opens `record` as the phonebook road does with a single session.
    static void Dial(TMainform& w, const PhoneRecord& record) {
        w.CurrentSession = record;
        w.CurrentSessionName = record["Name"];
        w.DoDialer();
    }
    // The direct road to the TCP host `ip`, port `port`, as if the user chose it.
    static void DirectToHost(TMainform& w, const std::string& ip, const std::string& port) {
        w.SelectComport = [ip, port](TMainform::ComportChoice& choice) {
            choice.Serial = false;
            choice.Ip = ip;
            choice.Port = port;
            return true;
        };
        w.DirectBtnClick();
    }
    // Opens an answering session, which waits for a call in auto-answer mode.
    void DialToAnswer(TMainform& w, const PhoneRecord& record) {
        Dial(w, record);
        EXPECT_EQ(w.Connection.Mode, cmAutoAnswer);
        EXPECT_TRUE(Shows("Waiting for call"));
        EXPECT_EQ(Panel(1), "Auto Answer mode");
    }
};

// The real telephony provider with one line, "Sim modem", on the modem
// simulator's COM `kProviderCom`.
class TelephonyRoadsFixture : public RoadsFixture {
protected:
    static constexpr int kProviderCom = 65;

    void SetUp() override {
        RoadsFixture::SetUp();
        Put(Path("tapi/lines.ini"),
            "[TapiLines]\r\nSim modem=" + std::to_string(kProviderCom) + "|ATZ|ATDT|AT+VCID=1|+++ATH0\r\n");
        env_.emplace_back("VEXA_TAPI_CONFIG", Path("tapi/lines.ini"));
        env_.emplace_back(TAPI_MODULE_ENV, VEXA_BINARY_DIR "/app/libvexatapi.so");
        TapiUnloadModule();
        TZidiCustomTapiDevice::SetProcessRegistryFile(Path("tapi/TAPI Processes.ini"));
        TZidiCustomTapiDevice::SetDeviceSelector(nullptr);
    }
    void TearDown() override {
        // The provider goes after the windows that used it.
        RoadsFixture::TearDown();
        TapiUnloadModule();
    }

    // A session on the provider's line, dialling `phone` or answering.
    static PhoneRecord TapiSession(const std::string& name, const std::string& phone, bool answer) {
        return Session(name, {{"Contype", "0"}, {"Port", "0"}, {"Device", "Sim modem"}, {"Phone", phone},
                              {"AA", answer ? "1" : "0"}});
    }
};
