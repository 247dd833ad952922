// The telephony device with the real provider module on the modem
// simulator's ptys: dialling with retries, the call handed to the port,
// answering a call from a second modem, hang-ups from either side, and the
// call history.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_window.h"
#include "ports/serial/com_port.h"
#include "ports/tapi/tapi_binding.h"
#include "ports/tapi/tapi_device.h"
#include "ports/tapi/tapi_log.h"
#include "tests/ports/hayes_sim_process.h"
#include "tests/support/pump.h"
#include "tests/support/exception_hook.h"
#include "tests/support/temp_dir.h"

namespace {

// The same number has to stand in lines.ini, in the port's SetComNumber and in the simulator's
// port list. If one of them differs, the provider, the port and the simulated modem no longer meet
// on one line.
constexpr int kComOurs = 65;
// The answering test opens this port through the environment name VEXA_COM66, which is spelled out
// there, so a new number has to be changed in both places.
constexpr int kComCaller = 66;

bool PumpFor(const std::function<bool()>& done, int ms = 20000) {
    return test_support::PumpUntil(done, std::chrono::milliseconds(ms));
}

// Each test starts a simulator, waits until it is ready and only then calls MakeDevice, whose
// callbacks write the course of the call into trail. Time is real here, so the tests wait by
// pumping messages until a state is reached, with a limit.
class TapiDeviceInterop : public testing::Test {
protected:
    void SetUp() override {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the provider can read it.
        std::ofstream(dir + "/lines.ini") << "[TapiLines]\r\nSim modem=" << kComOurs << "|ATZ|ATDT|AT+VCID=1|+++ATH0\r\n";
        setenv("VEXA_TAPI_CONFIG", (dir + "/lines.ini").c_str(), 1);
        setenv(TAPI_MODULE_ENV, VEXA_BINARY_DIR "/app/libvexatapi.so", 1);
        // Unloading after the variables are set makes the next device load the module from the
        // path given here, not go on with one left by an earlier test.
        TapiUnloadModule();
        TZidiCustomTapiDevice::SetProcessRegistryFile(dir + "/TAPI Processes.ini");
        TZidiCustomTapiDevice::SetDeviceSelector(nullptr);
        test_support::CollectHookedExceptions(errors);
    }
    void TearDown() override {
        // The device goes first because it works with the log and the port. The hook is taken off
        // after all three, so that an exception raised while they are destroyed still lands in
        // errors.
        device.reset();
        log.reset();
        port.reset();
        platform::SetExceptionHook(nullptr);
        TapiUnloadModule();
        unsetenv(TAPI_MODULE_ENV);
        unsetenv("VEXA_TAPI_CONFIG");
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(errors.empty()) << errors.front();
    }

    void MakeDevice() {
        // The port and the log are made under the owner before the device, which links itself to
        // the partners it finds there when it is created.
        port = std::make_unique<TZidiCustomComPort>(&owner);
        port->SetComNumber(kComOurs);
        port->OnTriggerAvail = [this](TZidiCustomComPort* p, uint32_t count) {
            std::string chunk(count, '\0');
            p->GetBlock(chunk.data(), count);
            // One text may arrive in several pieces, so each is appended and the tests search in
            // received instead of comparing a single block.
            received += chunk;
        };
        log = std::make_unique<TZidiTapiLog>(&owner);
        log->SetTapiHistoryName(dir + "/ZIDITAPI.HIS");
        device = std::make_unique<TZidiTapiDevice>(&owner);
        // The busy test goes through two waits. With the default of 60 seconds each, they would
        // run past its limit of 30 seconds.
        device->SetRetryWait(1);
        // Log codes and event names share one list, so a test also checks their order against each
        // other: in "portopen connect 6" the port is open before the connection is announced.
        device->OnTapiLog = [this](TZidiCustomTapiDevice*, TTapiLogCode c) { trail.push_back(std::to_string(int(c))); };
        device->OnTapiFail = [this](TZidiCustomTapiDevice*) { trail.push_back("fail"); };
        device->OnTapiConnect = [this](TZidiCustomTapiDevice*) { trail.push_back("connect"); };
        device->OnTapiPortOpen = [this](TZidiCustomTapiDevice*) { trail.push_back("portopen"); };
        device->OnTapiPortClose = [this](TZidiCustomTapiDevice*) { trail.push_back("portclose"); };
        device->OnTapiCallerID = [this](TZidiCustomTapiDevice*, const std::string& id, const std::string&) {
            trail.push_back("id:" + id);
        };
        device->OnTapiStatus = [this](TZidiCustomTapiDevice*, bool, bool, int, int msg, int p1, int, int p3) {
            // p3 carries the number of the ring, so rings holds the latest count, not a sum of
            // events.
            if (msg == TAPI_LINE_LINEDEVSTATE && p1 == int(TAPI_LINEDEVSTATE_RINGING)) rings = p3;
        };
    }
    std::string Trail() const {
        std::string s;
        for (const auto& t : trail) s += (s.empty() ? "" : " ") + t;
        return s;
    }
    bool InState(TTapiState s, int ms = 20000) {
        return PumpFor([&] { return device->TapiState() == s; }, ms);
    }
    std::string History() const {
        std::ifstream in(dir + "/ZIDITAPI.HIS", std::ios::binary);
        std::stringstream text;
        // If the file is missing, nothing is copied and the result is an empty text, so the
        // searches in the tests fail with a message.
        text << in.rdbuf();
        return text.str();
    }
    // The call's end from our side, as the window's Cancel does.
    void HangUp() {
        // The result is not checked: with a call up, the end comes only with the provider's reply
        // to the drop, so the helper pumps until the device is idle. A failed ASSERT leaves this
        // helper only, not the calling test.
        device->CancelCall();
        ASSERT_TRUE(InState(TTapiState::tsIdle));
    }

    test_support::TempDir temp_{"vexa-tapi-interop"};
    // Initialised from temp_, so it must stay declared after it. In the same way owner stands
    // before the port, log and device, and so outlives them.
    std::string dir = temp_.Path();
    std::vector<std::string> errors;
    TZidiBaseComponent owner;
    std::unique_ptr<TZidiCustomComPort> port;
    std::unique_ptr<TZidiTapiLog> log;
    std::unique_ptr<TZidiTapiDevice> device;
    std::vector<std::string> trail;
    std::string received;
    int rings = 0;
};

}  // namespace

TEST_F(TapiDeviceInterop, DialConnectHandOverBytesBothWaysDropAndTheHistory) {
    HayesSimProcess sim({{"100", kComOurs}});
    ASSERT_TRUE(sim.Ready());
    // The scenario is set before dialling, since it decides what the modem does with number 77.
    ASSERT_EQ(sim.Command("scenario 100 77 program:cat"), "ok");  // the far end echoes
    MakeDevice();
    ASSERT_EQ(device->TapiDevices(), std::vector<std::string>{"Sim modem"});
    device->Dial("77");  // one line, no name selected: no dialog
    ASSERT_TRUE(InState(TTapiState::tsConnected));
    EXPECT_EQ(device->SelectedDevice(), "Sim modem");
    ASSERT_TRUE(port->Open());
    EXPECT_GE(port->TapiHandle(), 0);
    port->PutString("echo through the call");
    // The search accepts the echo at any place in received, however it was cut up on the way.
    ASSERT_TRUE(PumpFor([&] { return received.find("echo through the call") != std::string::npos; }));
    HangUp();
    EXPECT_FALSE(port->Open());
    // The five codes follow the five history lines checked below: 1 started, 3 dialing, 6
    // connected, 8 dropped, 2 finished. The port closes between the drop and the finish.
    EXPECT_EQ(Trail(), "1 3 portopen connect 6 8 portclose 2");
    EXPECT_EQ(SimStateBecomes(sim, "100", "command"), "command");  // the escape and ATH0 hung the modem up
    std::string history = History();
    // Each line is looked for from " :" on, which leaves out the changing text in front of it.
    for (const char* line : {" : call started\r\n", " :   dialing 77\r\n", " :   connected\r\n", " :   dropped\r\n",
                             " : call finished\r\n\r\n"})
        EXPECT_NE(history.find(line), std::string::npos) << line << "\n" << history;
}

TEST_F(TapiDeviceInterop, BusyBusyThenConnect) {
    HayesSimProcess sim({{"100", kComOurs}});
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("scenario 100 555 busy;busy;connect"), "ok");
    MakeDevice();
    device->Dial("555");
    ASSERT_TRUE(InState(TTapiState::tsConnected, 30000));
    EXPECT_EQ(device->Attempt(), 3);
    // Code 3 marks each dial and "9 8" each busy end, so three dials make three attempts. Code 1
    // appears once, because retries belong to the same call.
    EXPECT_EQ(Trail(), "1 3 9 8 3 9 8 3 portopen connect 6");
    HangUp();
}

TEST_F(TapiDeviceInterop, CallFromTheSecondModemWithCallerIdIsAnsweredOnRingTwo) {
    HayesSimProcess sim({{"100", kComOurs}, {"200", kComCaller}});
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("scenario 200 100 ring"), "ok");
    ASSERT_EQ(sim.Command("period 100 400"), "ok");
    MakeDevice();
    device->AutoAnswer();
    ASSERT_EQ(device->TapiState(), TTapiState::tsWaitCalls);
    // The caller must not dial before this command was seen, or a ring could meet a modem not yet
    // set up. S0=0 turns the modem's own answering off, so only the device's ATA can take the
    // call.
    ASSERT_TRUE(SimSawCommand(sim, "100", "ATS0=0"));  // the answering modem is set up
    // The caller: a terminal on the second modem dials us.
    int caller = open(std::getenv("VEXA_COM66"), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // The port is opened with O_NOCTTY, so it does not become the test's controlling terminal, and
    // with O_NONBLOCK, so opening does not wait for a carrier.
    ASSERT_GE(caller, 0);
    ASSERT_EQ(write(caller, "ATDT100\r", 8), 8);
    ASSERT_TRUE(InState(TTapiState::tsConnected));
    // No ring number was set, so this also checks the default: the call is taken on ring 2 and no
    // third ring is reported.
    EXPECT_EQ(rings, 2);
    EXPECT_EQ(Trail(), "1 4 id:200 5 portopen connect 6");
    EXPECT_EQ(device->CallerID(), "200");
    // The answer came after the second RING.
    std::string log = sim.Command("log 100");
    // The outer search starts one past the first match. Without a first match, npos + 1 wraps to
    // 0, the log is searched from the start again and the result is still npos.
    size_t second = log.find("result RING", log.find("result RING") + 1);
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_NE(log.find("cmd ATA", second), std::string::npos) << log;
    HangUp();
    close(caller);
}

TEST_F(TapiDeviceInterop, RemoteHangUpReleasesThePortAndTheNextCallWorks) {
    HayesSimProcess sim({{"100", kComOurs}});
    ASSERT_TRUE(sim.Ready());
    MakeDevice();
    device->Dial("42");
    ASSERT_TRUE(InState(TTapiState::tsConnected));
    ASSERT_EQ(sim.Command("hangup-close 100"), "ok");
    ASSERT_TRUE(InState(TTapiState::tsIdle));
    EXPECT_FALSE(port->Open());
    // A hang-up from the far end leaves the same trail as one from our side in the first test, and
    // no "fail".
    EXPECT_EQ(Trail(), "1 3 portopen connect 6 8 portclose 2");
    trail.clear();
    device->Dial("42");
    ASSERT_TRUE(InState(TTapiState::tsConnected));
    EXPECT_TRUE(port->Open());
    HangUp();
    EXPECT_EQ(Trail(), "1 3 portopen connect 6 8 portclose 2");
}

TEST_F(TapiDeviceInterop, BlockedAndOutOfAreaCallerIdReachTheDeviceAsTheirTexts) {
    HayesSimProcess sim({{"100", kComOurs}});
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("period 100 300"), "ok");
    MakeDevice();
    device->SetAnswerOnRing(50);  // not answered: the caller ID is what is looked at
    std::string id, name;
    // This replaces the handler set in MakeDevice, so the ids go to the two locals and not to
    // trail.
    device->OnTapiCallerID = [&](TZidiCustomTapiDevice*, const std::string& i, const std::string& n) {
        id = i;
        name = n;
    };
    struct Case {
        const char* mark;
        const char* text;
    } cases[] = {{"P", "Caller ID Blocked"}, {"O", "Out of Area Call"}};
    for (const auto& c : cases) {
        // Cleared for each case, as the wait below would otherwise end at once on the text of the
        // case before.
        id.clear();
        device->AutoAnswer();
        ASSERT_TRUE(SimSawCommand(sim, "100", "ATS0=0")) << c.mark;
        ASSERT_EQ(sim.Command(std::string("ring 100 ") + c.mark + " " + c.mark), "ok");
        ASSERT_TRUE(PumpFor([&] { return !id.empty(); })) << c.mark;
        EXPECT_EQ(id, c.text);
        EXPECT_EQ(name, c.text);
        EXPECT_EQ(device->TapiState(), TTapiState::tsAccepting);
        HangUp();
        // Our side is idle, but the simulated caller still rings. Left alone, it would run into
        // the next case.
        ASSERT_EQ(sim.Command("hangup 100"), "ok");  // the caller gives up
    }
}
