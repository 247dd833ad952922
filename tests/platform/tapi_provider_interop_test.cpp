// The telephony provider module on the modem simulator's ptys, through its
// C entry points as the program's binding calls them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/platform/tapi_module_rig.h"
#include "tests/ports/hayes_sim_process.h"

namespace {

// The rigs' line entries spell these two port numbers out as 61 and 62, so a change here must be
// made in those strings too.
constexpr int kComA = 61;
constexpr int kComB = 62;

// Gets a line's name in two calls: the first offers only the fixed structure and learns the full
// size, the second passes a buffer of that size. Failures come back as marker strings, so the
// caller's comparison shows which step went wrong.
std::string LineName(TapiModuleRig& rig, uint32_t device) {
    std::vector<uint8_t> buffer(sizeof(TapiLineDevCaps));
    auto* caps = reinterpret_cast<TapiLineDevCaps*>(buffer.data());
    caps->dwTotalSize = uint32_t(buffer.size());
    if (rig.lineGetDevCaps(rig.app, device, TAPI_API_VERSION, 0, caps) != 0) return "<error>";
    // The fixed part fits, the name does not: the size to retry with is given.
    uint32_t needed = caps->dwNeededSize;
    // A buffer too small for the name is still a success, reported by a name size of 0 and a
    // needed size above what was offered.
    if (caps->dwLineNameSize != 0 || needed <= buffer.size()) return "<no growth>";
    buffer.assign(needed, 0);
    caps = reinterpret_cast<TapiLineDevCaps*>(buffer.data());
    caps->dwTotalSize = needed;
    if (rig.lineGetDevCaps(rig.app, device, TAPI_API_VERSION, 0, caps) != 0) return "<error>";
    return std::string(reinterpret_cast<char*>(buffer.data()) + caps->dwLineNameOffset);
}

// Collects bytes until `want` have arrived, the time is up or the descriptor ends, so the result
// can be shorter than asked. It can also be longer, since each read takes up to 256 bytes;
// comparing the whole string then catches surplus data as well.
std::string ReadSome(int fd, size_t want, int ms = 10000) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // A quiet 50 ms is not the end of the data; the loop goes on until the deadline.
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

// Ends a call from our side: drop, IDLE then the reply, deallocate.
void DropCall(TapiModuleRig& rig, uint32_t call) {
    // The search for IDLE starts here, so only a state delivered after this drop counts.
    size_t before = rig.messages.size();
    int32_t drop = rig.lineDrop(call, nullptr, 0);
    // A positive result is the request id, which the reply message carries back as its first
    // parameter. The ASSERTs here leave only this helper; the calling test goes on after a
    // failure.
    ASSERT_GT(drop, 0);
    ASSERT_TRUE(rig.WaitReply(drop));
    int idle = rig.Find(TAPI_LINE_CALLSTATE, call, TAPI_CALLSTATE_IDLE, before);
    EXPECT_GE(idle, 0);
    EXPECT_LT(idle, rig.Find(TAPI_LINE_REPLY, 0, uintptr_t(drop))) << "the reply follows the state it caused";
    EXPECT_EQ(rig.lineDeallocateCall(call), 0);
}

// Lists the delivered messages in order, for the failure text of a wait that ran out.
std::string Trace(const TapiModuleRig& rig) {
    std::string out;
    char line[120];
    for (const auto& m : rig.messages) {
        std::snprintf(line, sizeof line, "msg %u dev %u p1 %lx p2 %lx p3 %lx\n", m.Message, m.Device,
                      (unsigned long)m.Param1, (unsigned long)m.Param2, (unsigned long)m.Param3);
        out += line;
    }
    return out;
}

}  // namespace

TEST(TapiProvider, TwoLinesCallEachOtherWithCallerIdAnswerOnRingTwoAndCarryDataBothWays) {
    HayesSimProcess sim({{"100", kComA}, {"200", kComB}});
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("scenario 100 200 ring"), "ok");
    ASSERT_EQ(sim.Command("period 200 300"), "ok");
    TapiModuleRig rig({"Caller=61|ATZ|ATDT|AT+VCID=1|+++ATH0", "Answerer=62|ATZ|ATDT|AT+VCID=1|DTR"});
    ASSERT_TRUE(rig.Loaded());
    ASSERT_EQ(rig.Initialize(), 0);
    ASSERT_EQ(rig.numDevs, 2u);
    EXPECT_EQ(LineName(rig, 0), "Caller");
    EXPECT_EQ(LineName(rig, 1), "Answerer");

    uint32_t lineA = 0, lineB = 0;
    // Device ids follow the order of the entries, so 1 is Answerer. It is opened as owner because
    // it has to answer; the dialing line needs no such privilege.
    ASSERT_EQ(rig.Open(1, true, &lineB), 0);
    ASSERT_EQ(rig.Open(0, false, &lineA), 0);
    // Dialing waits for this, the last of the set-up commands, so the ring cannot arrive while the
    // answering modem is still being prepared.
    ASSERT_TRUE(SimSawCommand(sim, "200", "ATS0=0"));  // the answering modem is set up
    uint32_t callA = 0;
    int32_t make = rig.lineMakeCall(lineA, &callA, "200", 0, nullptr);
    ASSERT_GT(make, 0);
    // The call handle is filled in as soon as lineMakeCall returns, before the reply is pumped, so
    // later messages can be matched to it.
    ASSERT_NE(callA, 0u);

    // The answering line: offered, rung, caller ID; answered on ring 2.
    ASSERT_TRUE(rig.WaitFor(TAPI_LINE_CALLSTATE, 0, TAPI_CALLSTATE_OFFERING));
    // The answering side learns its call handle only from the OFFERING message, which carries it
    // in the device field; 0 in the search matches whatever handle that is.
    uint32_t callB = rig.messages[size_t(rig.Find(TAPI_LINE_CALLSTATE, 0, TAPI_CALLSTATE_OFFERING))].Device;
    // 42 is the instance value the rig passes to lineOpen, and it has to come back with the line's
    // messages.
    EXPECT_EQ(rig.instances.back(), 42u);
    ASSERT_TRUE(rig.WaitFor(TAPI_LINE_CALLINFO, callB, TAPI_CALLINFOSTATE_CALLERID));
    std::vector<uint8_t> infoBuffer(296);
    auto* info = reinterpret_cast<TapiCallInfo*>(infoBuffer.data());
    info->dwTotalSize = uint32_t(infoBuffer.size());
    ASSERT_EQ(rig.lineGetCallInfo(callB, info), 0);
    EXPECT_TRUE(info->dwCallerIDFlags & TAPI_PARTYID_ADDRESS);
    // The number is text inside the same buffer, found by its offset from the start of the
    // structure.
    EXPECT_STREQ(reinterpret_cast<char*>(infoBuffer.data()) + info->dwCallerIDOffset, "100");
    EXPECT_EQ(info->dwMediaMode & 0x3A, TAPI_MEDIAMODE_UNKNOWN | TAPI_MEDIAMODE_DATAMODEM);
    EXPECT_EQ(info->dwOrigin, TAPI_CALLORIGIN_INBOUND);
    EXPECT_GT(rig.lineAccept(callB, nullptr, 0), 0);
    // The ring count is in the third parameter and the message names the line, not the call.
    // WaitFor compares only the first parameter, hence a search of its own.
    ASSERT_TRUE(rig.PumpUntil([&] {
        for (const auto& m : rig.messages)
            if (m.Message == TAPI_LINE_LINEDEVSTATE && m.Device == lineB && m.Param3 == 2) return true;
        return false;
    }));
    EXPECT_GT(rig.lineAnswer(callB, nullptr, 0), 0);
    ASSERT_TRUE(rig.WaitFor(TAPI_LINE_CALLSTATE, callA, TAPI_CALLSTATE_CONNECTED));
    ASSERT_TRUE(rig.WaitFor(TAPI_LINE_CALLSTATE, callB, TAPI_CALLSTATE_CONNECTED));
    // The dialing side saw its reply, DIALING and PROCEEDING first.
    int reply = rig.Find(TAPI_LINE_REPLY, 0, uintptr_t(make));
    int dialing = rig.Find(TAPI_LINE_CALLSTATE, callA, TAPI_CALLSTATE_DIALING);
    int proceeding = rig.Find(TAPI_LINE_CALLSTATE, callA, TAPI_CALLSTATE_PROCEEDING);
    // Positions in the message list give the order of delivery; the check for 0 or more keeps a
    // missing reply, found as -1, from passing as the earliest.
    EXPECT_TRUE(reply >= 0 && reply < dialing && dialing < proceeding);

    // The descriptors can be asked for only once the calls are connected; before that lineGetID
    // refuses with a call state error.
    int fdA = rig.CommFd(lineA, callA);
    int fdB = rig.CommFd(lineB, callB);
    ASSERT_GE(fdA, 0);
    ASSERT_GE(fdB, 0);
    ASSERT_EQ(write(fdA, "ping from A", 11), 11);
    EXPECT_EQ(ReadSome(fdB, 11), "ping from A");
    ASSERT_EQ(write(fdB, "pong from B", 11), 11);
    EXPECT_EQ(ReadSome(fdA, 11), "pong from B");

    DropCall(rig, callA);  // by the escape and ATH0
    EXPECT_EQ(SimStateBecomes(sim, "100", "command"), "command");
    DropCall(rig, callB);
    EXPECT_EQ(rig.lineClose(lineA), 0);
    EXPECT_EQ(rig.lineClose(lineB), 0);
    // The test closes the descriptors it was given itself, after the lines are closed.
    close(fdA);
    close(fdB);
}

// Each dial of 555 takes the next outcome in the list, so three attempts see busy, busy and
// connect. The line is opened and closed on every attempt, which also shows that a failed call
// leaves the device free for the next open.
TEST(TapiProvider, BusyBusyThenConnect) {
    HayesSimProcess sim({{"100", kComA}});
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("scenario 100 555 busy;busy;connect"), "ok");
    TapiModuleRig rig({"Modem=61|ATZ|ATDT||+++ATH0"});
    ASSERT_EQ(rig.Initialize(), 0);
    std::vector<uintptr_t> outcomes;
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint32_t line = 0, call = 0;
        ASSERT_EQ(rig.Open(0, false, &line), 0) << attempt;
        ASSERT_GT(rig.lineMakeCall(line, &call, "555", 0, nullptr), 0);
        // Waits for either way a dial can end, so that an unexpected outcome shows up in the final
        // comparison instead of as a timeout.
        ASSERT_TRUE(rig.PumpUntil([&] {
            uintptr_t s = rig.LastState(call);
            return s == TAPI_CALLSTATE_DISCONNECTED || s == TAPI_CALLSTATE_CONNECTED;
        })) << sim.Command("log 100") << Trace(rig);
        uintptr_t mode = 0;
        uintptr_t state = rig.LastState(call, &mode);
        // One list holds both kinds of value: the state for a call that connected, the disconnect
        // mode for one that did not.
        outcomes.push_back(state == TAPI_CALLSTATE_CONNECTED ? state : mode);
        // A call that is already disconnected still has to be dropped and deallocated before its
        // line is closed.
        DropCall(rig, call);
        EXPECT_EQ(rig.lineClose(line), 0);
    }
    EXPECT_EQ(outcomes, (std::vector<uintptr_t>{TAPI_DISCONNECTMODE_BUSY, TAPI_DISCONNECTMODE_BUSY,
                                                TAPI_CALLSTATE_CONNECTED}));
}

// In round 0 the far end hangs up, in round 1 our side ends the call. The second round has to open
// the same device, connect and get a descriptor again after the hang-up.
TEST(TapiProvider, RemoteHangUpDisconnectsAndTheNextCallWorks) {
    HayesSimProcess sim({{"100", kComA}});
    ASSERT_TRUE(sim.Ready());
    TapiModuleRig rig({"Modem=61|ATZ|ATDT||+++ATH0"});
    ASSERT_EQ(rig.Initialize(), 0);
    for (int round = 0; round < 2; ++round) {
        uint32_t line = 0, call = 0;
        ASSERT_EQ(rig.Open(0, false, &line), 0) << round;
        ASSERT_GT(rig.lineMakeCall(line, &call, "42", 0, nullptr), 0);
        ASSERT_TRUE(rig.WaitFor(TAPI_LINE_CALLSTATE, call, TAPI_CALLSTATE_CONNECTED)) << round;
        int fd = rig.CommFd(line, call);
        ASSERT_GE(fd, 0);
        if (round == 0) {
            // The far end goes: the descriptor hangs up, the call is disconnected.
            ASSERT_EQ(sim.Command("hangup-close 100"), "ok");
            ASSERT_TRUE(rig.WaitFor(TAPI_LINE_CALLSTATE, call, TAPI_CALLSTATE_DISCONNECTED));
            uintptr_t mode = 0;
            rig.LastState(call, &mode);
            EXPECT_EQ(mode, TAPI_DISCONNECTMODE_NORMAL);
        }
        DropCall(rig, call);
        EXPECT_EQ(rig.lineClose(line), 0);
        close(fd);
    }
}

TEST(TapiProvider, RefusalsAndErrors) {
    HayesSimProcess sim({{"100", kComA}});
    ASSERT_TRUE(sim.Ready());
    // Set before the module is loaded, so that COM63 leads to a path that does not exist and
    // opening it gives NODEVICE.
    setenv("VEXA_COM63", "/nonexistent/tty", 1);
    TapiModuleRig rig({"Modem=61", "Gone=63"});
    ASSERT_EQ(rig.Initialize(), 0);
    uint32_t version = 0;
    EXPECT_EQ(rig.lineNegotiateAPIVersion(rig.app, 0, 0x10004, 0x10004, &version, nullptr), 0);
    EXPECT_EQ(version, TAPI_API_VERSION);
    // The range offered, 0x20000 to 0x30000, lies wholly above the 0x10004 accepted just before,
    // so no common version exists.
    EXPECT_EQ(rig.lineNegotiateAPIVersion(rig.app, 0, 0x20000, 0x30000, &version, nullptr),
              TAPI_ERR_INCOMPATIBLEAPIVERSION);
    // Two entries give the ids 0 and 1, so 2 is the first id out of range.
    EXPECT_EQ(rig.lineNegotiateAPIVersion(rig.app, 2, 0x10004, 0x10004, &version, nullptr), TAPI_ERR_BADDEVICEID);
    TapiLineDevCaps tiny{};
    // Eight bytes cannot hold even the fixed part, which is an error, unlike a buffer that only
    // lacks room for the name.
    tiny.dwTotalSize = 8;
    EXPECT_EQ(rig.lineGetDevCaps(rig.app, 0, TAPI_API_VERSION, 0, &tiny), TAPI_ERR_STRUCTURETOOSMALL);

    uint32_t line = 0, again = 0, gone = 0, call = 0;
    EXPECT_EQ(rig.Open(1, false, &gone), TAPI_ERR_NODEVICE);
    ASSERT_EQ(rig.Open(0, false, &line), 0);
    EXPECT_EQ(rig.Open(0, false, &again), TAPI_ERR_ALLOCATED);  // the device is held
    // Device 0 is still held here, yet the answer is about the media mode: that is checked before
    // whether the device is free.
    EXPECT_EQ(rig.lineOpen(rig.app, 0, &again, TAPI_API_VERSION, 0, 0, TAPI_CALLPRIVILEGE_OWNER,
                           TAPI_MEDIAMODE_AUTOMATEDVOICE, nullptr),
              TAPI_ERR_INVALMEDIAMODE);
    for (const char* number : {"", "1\rATZ", "12\n"})
        EXPECT_EQ(rig.lineMakeCall(line, &call, number, 0, nullptr), TAPI_ERR_INVALADDRESS) << number;
    // A dial that gets no answer keeps the call unfinished, which the checks up to the drop rely
    // on: a second call on the line, the descriptor and lineAnswer are each refused because of it.
    ASSERT_EQ(sim.Command("scenario 100 9 silence"), "ok");
    ASSERT_GT(rig.lineMakeCall(line, &call, "9", 0, nullptr), 0);
    uint32_t second = 0;
    EXPECT_EQ(rig.lineMakeCall(line, &second, "9", 0, nullptr), TAPI_ERR_CALLUNAVAIL);
    std::vector<uint8_t> buffer(1028);
    auto* vs = reinterpret_cast<TapiVarString*>(buffer.data());
    vs->dwTotalSize = uint32_t(buffer.size());
    EXPECT_EQ(rig.lineGetID(line, 0, call, TAPI_CALLSELECT_CALL, vs, TAPI_DEVICECLASS_DATAMODEM),
              TAPI_ERR_INVALCALLSTATE);  // not connected
    // The same unconnected call now gives a device class error, so the class is checked before the
    // call state.
    EXPECT_EQ(rig.lineGetID(line, 0, call, TAPI_CALLSELECT_CALL, vs, "wave/in"), TAPI_ERR_INVALDEVICECLASS);
    EXPECT_EQ(rig.lineMonitorDigits(call, TAPI_DIGITMODE_DTMF), TAPI_ERR_OPERATIONUNAVAIL);
    EXPECT_EQ(rig.lineAnswer(call, nullptr, 0), TAPI_ERR_INVALCALLSTATE);
    DropCall(rig, call);  // cancels the dial
    EXPECT_EQ(SimStateBecomes(sim, "100", "command"), "command");
    // DropCall has deallocated the call, so its handle is no longer known.
    EXPECT_EQ(rig.lineDrop(call, nullptr, 0), TAPI_ERR_INVALCALLHANDLE);
    EXPECT_EQ(rig.lineClose(line), 0);
    EXPECT_EQ(rig.lineClose(line), TAPI_ERR_INVALLINEHANDLE);
    // A handle left by a process that ended is no error.
    EXPECT_EQ(rig.lineShutdown(0x7FFF0000u), 0);
    unsetenv("VEXA_COM63");
}

TEST(TapiProvider, ConfigDialogEditsTheEntry) {
    TapiModuleRig rig({"Office=5|ATZ|ATDT|AT+VCID=1|DTR", "Other=6"});
    ASSERT_EQ(rig.Initialize(), 0);
    EXPECT_EQ(rig.lineConfigDialog(0, nullptr, nullptr), TAPI_ERR_OPERATIONUNAVAIL);  // no editor
    // The host is handed over in lineInitialize, so the editor is put in between a shutdown and a
    // new start.
    ASSERT_EQ(rig.lineShutdown(rig.app), 0);
    // Static because the editor is a plain function pointer, and a lambda that captures cannot
    // become one.
    static TapiLineSettings seen;
    rig.host.editLine = [](void*, void*, TapiLineSettings* s) -> int32_t {
        // Copied before the edits, so the checks below see what the module offered to the editor.
        seen = *s;
        std::snprintf(s->szName, sizeof s->szName, "Home");
        std::snprintf(s->szInitString, sizeof s->szInitString, "AT&F");
        s->comNumber = 7;
        s->hangupByDtr = 0;
        // A result of 1 accepts the edit, and the module then writes it back.
        return 1;
    };
    ASSERT_EQ(rig.Initialize(), 0);
    EXPECT_EQ(rig.lineConfigDialog(0, nullptr, "comm/datamodem"), 0);
    EXPECT_STREQ(seen.szName, "Office");
    EXPECT_STREQ(seen.szCallerIdCommand, "AT+VCID=1");
    EXPECT_EQ(seen.comNumber, 5);
    EXPECT_EQ(seen.hangupByDtr, 1);
    // The new name shows under the same device id without another start of the module.
    EXPECT_EQ(LineName(rig, 0), "Home");
    std::ifstream in(rig.ConfigFile());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The editor left the dial prefix and caller ID command alone, so they stay as they were,
    // while hangupByDtr 0 is written as +++ATH0.
    EXPECT_NE(text.find("Home=7|AT&F|ATDT|AT+VCID=1|+++ATH0"), std::string::npos) << text;
    EXPECT_EQ(text.find("Office"), std::string::npos);
    // A name another line has is refused, the file keeps the entry.
    rig.host.editLine = [](void*, void*, TapiLineSettings* s) -> int32_t {
        std::snprintf(s->szName, sizeof s->szName, "Other");
        return 1;
    };
    ASSERT_EQ(rig.lineShutdown(rig.app), 0);
    ASSERT_EQ(rig.Initialize(), 0);
    EXPECT_EQ(rig.lineConfigDialog(0, nullptr, nullptr), TAPI_ERR_INVALPARAM);
    EXPECT_EQ(LineName(rig, 0), "Home");
}

// The posts hold pointers to functions in the module, so they can run after dlclose only if that
// code is still mapped.
TEST(TapiProvider, MessagesStillQueuedWhenTheProgramUnloadsTheModuleAreDelivered) {
    HayesSimProcess sim({{"100", kComA}});
    ASSERT_TRUE(sim.Ready());
    TapiModuleRig rig({"Modem=61"});
    ASSERT_EQ(rig.Initialize(), 0);
    uint32_t line = 0, call = 0;
    ASSERT_EQ(rig.Open(0, false, &line), 0);
    ASSERT_GT(rig.lineMakeCall(line, &call, "5", 0, nullptr), 0);
    // Sleeps rather than pumps, so that the messages stay in the rig's queue until after the
    // unload.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reply and call states are posted
    ASSERT_EQ(rig.lineShutdown(rig.app), 0);
    // Keeps the rig's destructor from calling lineShutdown again, which would go through a pointer
    // into the closed module.
    rig.app = 0;
    rig.Unload();
    rig.Pump();  // runs the module's delivery code
    EXPECT_GE(rig.Find(TAPI_LINE_CALLSTATE, call, TAPI_CALLSTATE_DIALING), 0);
}

namespace {
// A program without a host: its callback runs on a thread of the module.
struct NoHostState {
    TapiModuleRig* rig = nullptr;
    uint32_t app = 0;
    // Atomic because the callback sets these on the module's thread while the test reads them on
    // its own. The other fields are filled in before any call is made, so they need no lock.
    std::atomic<bool> ended{false};
    std::atomic<bool> onCallerThread{false};
    std::thread::id caller;
} gNoHost;

void NoHostCallback(uint32_t, uint32_t message, uintptr_t, uintptr_t p1, uintptr_t, uintptr_t) {
    if (std::this_thread::get_id() == gNoHost.caller) gNoHost.onCallerThread = true;
    if (message == TAPI_LINE_CALLSTATE && p1 == TAPI_CALLSTATE_DISCONNECTED) {
        // Ending everything from inside the callback closes the line it came from.
        gNoHost.rig->lineShutdown(gNoHost.app);
        // Set only after lineShutdown has returned. If the shutdown waited for the very thread it
        // runs on, this would stay false and the test would fail when its wait runs out.
        gNoHost.ended = true;
    }
}
}  // namespace

TEST(TapiProvider, WithoutAHostTheCallbackRunsOnTheModulesThreadAndMayShutDown) {
    HayesSimProcess sim({{"100", kComA}});
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("scenario 100 5 busy"), "ok");
    TapiModuleRig rig({"Modem=61"});
    gNoHost.rig = &rig;
    gNoHost.caller = std::this_thread::get_id();
    uint32_t devices = 0, line = 0, call = 0;
    // Called directly because the rig's Initialize passes its host. The rig's own app stays 0, so
    // its destructor does not shut down a second time.
    ASSERT_EQ(rig.lineInitialize(&gNoHost.app, nullptr, NoHostCallback, "test", &devices), 0);
    ASSERT_EQ(rig.lineOpen(gNoHost.app, 0, &line, TAPI_API_VERSION, 0, 0, TAPI_CALLPRIVILEGE_NONE,
                           TAPI_MEDIAMODE_DATAMODEM, nullptr),
              0);
    ASSERT_GT(rig.lineMakeCall(line, &call, "5", 0, nullptr), 0);
    // Waits at most 1000 times 10 ms, about 10 s, without pumping, since no host means nothing is
    // posted to the rig.
    for (int i = 0; i < 1000 && !gNoHost.ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gNoHost.ended);
    EXPECT_FALSE(gNoHost.onCallerThread);
    EXPECT_EQ(rig.lineClose(line), TAPI_ERR_INVALLINEHANDLE);  // closed by the shutdown
}
