// The telephony device against a fake provider module: the binding's load
// and error mapping, the process registry, dialling with retries, answering,
// caller id, hand-over of the call to the port, and the end of every call.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/ini_file.h"
#include "platform/message_window.h"
#include "ports/core/error_codes.h"
#include "ports/core/exceptions.h"
#include "ports/serial/com_port.h"
#include "ports/tapi/tapi_binding.h"
#include "ports/tapi/tapi_device.h"
#include "ports/tapi/tapi_log.h"
#include "ports/tapi/tapi_status.h"
#include "tests/ports/fake_tapi/fake_tapi_controls.h"
#include "tests/support/exception_hook.h"
#include "tests/support/temp_dir.h"

namespace {

using fake_tapi::FakeProvider;

// The fake provider only posts events, and they reach the device when a test pumps; time moves
// only when a test advances the manual clock. So a test sets up the fake, makes the device, starts
// a call, posts or pumps, and compares state, trail and the fake's list of calls.
class TapiDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        setenv(TAPI_MODULE_ENV, FAKE_TAPI_MODULE, 1);
        // A module loaded by an earlier test would stay in use if it were not unloaded after the
        // path was set.
        TapiUnloadModule();
        fake.Reset();
        fake.AddLine("Modem A");
        TZidiCustomTapiDevice::SetProcessRegistryFile(dir + "/TAPI Processes.ini");
        TZidiCustomTapiDevice::SetDeviceSelector(nullptr);
        // Only the port is made here. The device waits for MakeDevice, so that a test can first
        // add lines, logs or displays that its creation should find.
        port = std::make_unique<TZidiCustomComPort>(&owner);
        port->SetComNumber(1);
        test_support::CollectHookedExceptions(hookErrors);
    }
    void TearDown() override {
        // The device ends its call and shuts its application down while the port and the module
        // are still there. The descriptors are closed last, once nothing uses them.
        device.reset();
        port.reset();
        TZidiCustomTapiDevice::SetDeviceSelector(nullptr);
        platform::SetExceptionHook(nullptr);
        TapiUnloadModule();
        unsetenv(TAPI_MODULE_ENV);
        for (int fd : fds) close(fd);
    }

    TZidiCustomTapiDevice& MakeDevice() {
        // The new device is built before the assignment destroys the old one, and for a moment
        // both would live under one owner. Tests that call this in a loop therefore reset device
        // before the next round.
        device = std::make_unique<TZidiTapiDevice>(&owner);
        device->OnTapiLog = [this](TZidiCustomTapiDevice*, TTapiLogCode c) { trail.push_back(std::to_string(int(c))); };
        device->OnTapiFail = [this](TZidiCustomTapiDevice*) { trail.push_back("fail"); };
        device->OnTapiConnect = [this](TZidiCustomTapiDevice*) { trail.push_back("connect"); };
        device->OnTapiPortOpen = [this](TZidiCustomTapiDevice*) { trail.push_back("portopen"); };
        device->OnTapiPortClose = [this](TZidiCustomTapiDevice*) { trail.push_back("portclose"); };
        device->OnTapiCallerID = [this](TZidiCustomTapiDevice*, const std::string& id, const std::string& name) {
            trail.push_back("id:" + id + "/" + name);
        };
        device->OnTapiStatus = [this](TZidiCustomTapiDevice*, bool first, bool last, int, int msg, int p1, int, int) {
            // Only the two flags, the message and its first parameter are kept, which is enough to
            // tell the reports apart in these tests.
            reports.push_back({first, last, msg, p1});
        };
        return *device;
    }

    // Delivers what the provider posted (and what that caused), without time passing.
    void Pump() {
        // Delivering one message can post the next, such as a reply, so this repeats until a round
        // delivers nothing. The limit of 100 rounds keeps messages that post each other from
        // hanging the test.
        for (int i = 0; i < 100 && platform::PumpPending() > 0; ++i) {
        }
    }
    void Seconds(int n) {
        for (int i = 0; i < n; ++i) {
            // Time moves in steps of one second with a pump after each, so every timer tick is
            // handled in its own second. This lets a test see that nothing happens after 4 seconds
            // and the redial comes with the fifth.
            clock.Advance(1000);
            Pump();
        }
    }
    std::string Trail() const {
        std::string text;
        for (const auto& t : trail) text += (text.empty() ? "" : " ") + t;
        return text;
    }
    TTapiState State() const { return device->TapiState(); }
    // A descriptor the port can adopt; its far end stays with the test.
    int CommFd() {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // Both ends are kept in fds until TearDown. If the far end were closed early, the port
        // would see its peer gone in the middle of a call.
        fds.push_back(pair[0]);
        fds.push_back(pair[1]);
        return pair[0];
    }
    // An outgoing call the far end has taken up (state 3).
    void DialToDialing(const std::string& number = "5551234") {
        // Dial alone leaves the device in tsDialRequested; the provider's pumped reply takes it to
        // tsDialing. A failed ASSERT leaves only this helper and the test runs on.
        device->Dial(number);
        Pump();
        ASSERT_EQ(State(), TTapiState::tsDialing);
    }

    // Declared first, so it exists before anything can ask for the time and is destroyed after the
    // device and its timer.
    platform::ManualClock clock;
    test_support::TempDir temp_{"vexa-tapidev"};
    std::string dir = temp_.Path();
    FakeProvider fake;
    // Stands before the port and the device because both are made with its address and must not
    // outlive it.
    TZidiBaseComponent owner;
    std::unique_ptr<TZidiCustomComPort> port;
    std::unique_ptr<TZidiTapiDevice> device;
    std::vector<std::string> trail;
    struct Report {
        bool first, last;
        int msg, p1;
    };
    std::vector<Report> reports;
    std::vector<std::string> hookErrors;
    std::vector<int> fds;
};

// ---- the binding ----

TEST(TapiBinding, ProviderErrorsMapToProgramCodes) {
    // Zero and positive results pass unchanged, since a positive value is a request id. Provider
    // errors and the binding's own errors each have a program code, and a negative value that is
    // no known error becomes ecTapiUnexpected.
    struct Case {
        int32_t result, code;
    };
    const Case cases[] = {
        {0, 0}, {7, 7},                                                    // success, a request id
        {TAPI_ERR_ALLOCATED, -13801}, {TAPI_ERR_CALLUNAVAIL, -13805},
        {TAPI_ERR_STRUCTURETOOSMALL, -13877}, {TAPI_ERR_UNINITIALIZED, -13880},
        {ecTapiLoadFail, -13931}, {ecTapiGetAddrFail, -13932},             // the binding's own
        {int32_t(0x80123456u), ecTapiUnexpected},                          // no such provider error
    };
    for (const auto& c : cases) EXPECT_EQ(TapiErrorCode(c.result), c.code) << std::hex << c.result;
    // CheckTapi turns the same codes into exceptions with a type for each error, so callers can
    // catch just one kind.
    try {
        CheckTapi(TAPI_ERR_CALLUNAVAIL);
        FAIL() << "no exception";
    } catch (const ETapiCallUnavail& e) {
        EXPECT_EQ(e.ErrorCode(), -13805);
    }
    // A request id comes back from CheckTapi, so a call can be checked and its id kept in one
    // expression.
    EXPECT_EQ(CheckTapi(12), 12);
}

TEST(TapiBinding, MissingModuleAndMissingEntryPoint) {
    setenv(TAPI_MODULE_ENV, "/nonexistent/libvexatapi.so", 1);
    TapiUnloadModule();
    uint32_t app = 0, lines = 0;
    // The module is loaded by the first provider call, so a wrong path shows up here as a result
    // and not in TapiUnloadModule.
    EXPECT_EQ(tapi32::lineInitialize(&app, nullptr, nullptr, "", &lines), -13931);
    EXPECT_FALSE(TapiModuleLoaded());
    TZidiBaseComponent owner;
    try {
        // The constructor throws, so a device without a provider never comes into being and
        // callers need no check for one.
        TZidiTapiDevice device(&owner);
        FAIL() << "a device without a provider was made";
    } catch (const ETapiLoadFail& e) {
        EXPECT_EQ(e.ErrorCode(), -13931);
    }

    setenv(TAPI_MODULE_ENV, FAKE_TAPI_PARTIAL_MODULE, 1);
    TapiUnloadModule();
    // This module lacks lineDrop. Entry points are judged one by one when called: initialising
    // works, and only the drop gives -13932.
    EXPECT_EQ(tapi32::lineInitialize(&app, nullptr, nullptr, "", &lines), 0);  // the others are there
    EXPECT_EQ(tapi32::lineDrop(1, nullptr, 0), -13932);
    EXPECT_THROW(CheckTapi(tapi32::lineDrop(1, nullptr, 0)), ETapiGetAddrFail);
    // The application is shut down while the module is still loaded, because the handle belongs to
    // that module.
    EXPECT_EQ(tapi32::lineShutdown(app), 0);
    TapiUnloadModule();
    unsetenv(TAPI_MODULE_ENV);
}

TEST(TapiBinding, GrowingCallsRetryWithLargerBuffers) {
    struct Case {
        const char* name;
        // fixed is the size below which the fake refuses the structure altogether, needed the size
        // it reports for the whole answer, and sizes the buffer sizes expected in turn.
        uint32_t fixed, needed;  // what the provider asks for
        std::vector<uint32_t> sizes;
        int32_t result;
    };
    // For "too small, then needs more", 240 is below 300 and is refused, so 1024 is tried. That
    // passes but 2000 is reported as needed, so the third call gets 2000. The huge size in the
    // last case is not followed: the first 240 bytes stay the result, without an error.
    const Case cases[] = {
        {"fits", 40, 200, {240}, 0},
        {"fixed part too small", 300, 300, {240, 1024}, 0},
        {"needs more", 40, 5000, {240, 5000}, 0},
        {"too small, then needs more", 300, 2000, {240, 1024, 2000}, 0},
        {"an unbelievable size is not asked for", 40, 0x7FFFFFFF, {240}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> sizes;
        int32_t result = -1;
        std::vector<uint8_t> buffer = TapiGrowingCall(240, [&](void* out) {
            // The structure starts with three words: the size of the buffer, filled in before each
            // call, then the size needed and the size used, both written by the provider.
            auto* words = static_cast<uint32_t*>(out);
            sizes.push_back(words[0]);
            if (words[0] < c.fixed) return TAPI_ERR_STRUCTURETOOSMALL;
            words[1] = c.needed;
            words[2] = std::min(words[0], c.needed);
            return 0;
        }, result);
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(result, c.result);
        // The buffer returned is the one of the last call, not a smaller one from an earlier try.
        EXPECT_EQ(buffer.size(), c.sizes.back());
    }
}

TEST(TapiBinding, StructStringStaysInsideTheUsedBytes) {
    std::vector<uint8_t> buffer(64, 0);
    // The buffer has 64 bytes but only 40 count as used, so the limit for strings is 40, not the
    // size of the buffer.
    uint32_t sizes[3] = {64, 64, 40};
    std::memcpy(buffer.data(), sizes, sizeof sizes);
    std::memcpy(buffer.data() + 30, "name\0tail", 9);
    // Offset 30 and size 10 end exactly at 40, which is still allowed. The text stops at its zero
    // byte, so "tail" is not returned.
    EXPECT_EQ(TapiStructString(buffer, 30, 10), "name");
    EXPECT_EQ(TapiStructString(buffer, 30, 11), "");          // past the used bytes
    // Added in 32 bits, 0xFFFFFFF0 + 32 gives 16, which would look as if it lay within the 40 used
    // bytes. The check must not rely on such a sum.
    EXPECT_EQ(TapiStructString(buffer, 0xFFFFFFF0u, 32), "");  // offset wraps
    EXPECT_EQ(TapiStructString(buffer, 30, 0), "");
}

// ---- creation, the line list and the process registry ----

TEST_F(TapiDeviceTest, StaleProcessValuesAreRemovedAndOursComesAndGoes) {
    pid_t child = fork();
    // The child leaves with _exit, so it runs none of the test program's cleanup. Waiting for it
    // matters too: until it is reaped, its process id still exists.
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);  // a process that has ended
    char dead[16], alive[16], mine[16];
    // The value names are process ids as eight upper-case hex digits, so process 4660 would be
    // "00001234". The parent serves as a process certain to be another one and still running.
    snprintf(dead, sizeof dead, "%08X", unsigned(child));
    snprintf(alive, sizeof alive, "%08X", unsigned(getppid()));
    snprintf(mine, sizeof mine, "%08X", unsigned(getpid()));
    {
        platform::IniFile registry(TZidiCustomTapiDevice::ProcessRegistryFile());
        // The dead process's handle is unknown to the provider: shutting it
        // down fails, and its value goes all the same.
        registry.Write("Settings", dead, std::to_string(fake.NewAppHandle()));
        // The entry of a living process must survive, even though its handle 77 means nothing to
        // this provider.
        registry.Write("Settings", alive, "77");
        ASSERT_TRUE(registry.Save());
    }
    MakeDevice();
    platform::IniFile registry(TZidiCustomTapiDevice::ProcessRegistryFile());
    // The file is loaded afresh here and again after the device is gone, because this object holds
    // what it read and does not follow later changes.
    ASSERT_TRUE(registry.Load());
    EXPECT_FALSE(registry.Read("Settings", dead));
    EXPECT_EQ(registry.ReadString("Settings", alive, ""), "77");
    EXPECT_NE(registry.ReadString("Settings", mine, ""), "");
    EXPECT_EQ(fake.AppCount(), 1);
    EXPECT_EQ(device->TapiDevices(), std::vector<std::string>{"Modem A"});
    EXPECT_EQ(State(), TTapiState::tsNew);

    device.reset();
    ASSERT_TRUE(registry.Load());
    EXPECT_FALSE(registry.Read("Settings", mine));
    EXPECT_EQ(registry.ReadString("Settings", alive, ""), "77");
    // Removing the registry entry and shutting the application down belong together: an entry that
    // stayed behind would point to a handle already gone.
    EXPECT_EQ(fake.AppCount(), 0);
}

TEST_F(TapiDeviceTest, CreationLinksTheOwnersPortDisplayLogAndSwitchesThePortToTapi) {
    // The log is made before the device so that creation finds it; the test for later insertion
    // covers the other order.
    TZidiTapiLog log(&owner);
    MakeDevice();
    EXPECT_EQ(device->ComPort(), port.get());
    EXPECT_EQ(port->TapiMode(), TTapiMode::tmOn);
    // The port must not open itself on first use: in TAPI mode it opens on the handle the device
    // passes on when the call is connected.
    EXPECT_FALSE(port->AutoOpen());
    EXPECT_EQ(device->TapiLog(), &log);
    EXPECT_EQ(log.TapiDevice(), device.get());
    // Other tests rely on these defaults without setting them, such as the three attempts in the
    // busy test.
    EXPECT_EQ(device->AnswerOnRing(), 2);
    EXPECT_EQ(device->RetryWait(), 60);
    EXPECT_EQ(device->MaxAttempts(), 3);
}

// A display that keeps the reports it is given.
class RecordingDisplay : public TZidiAbstractTapiStatus {
public:
    using TZidiAbstractTapiStatus::TZidiAbstractTapiStatus;
    // Each report becomes one short text: F for first, L for last, then message and first
    // parameter. A first report of message 12 with parameter 1 reads "F12/1".
    void UpdateDisplay(bool first, bool last, int, int message, int param1, int, int) override {
        lines.push_back(std::string(first ? "F" : "") + (last ? "L" : "") + std::to_string(message) + "/" +
                        std::to_string(param1));
    }
    void CreateDisplay() override {}
    void DestroyDisplay() override {}
    std::vector<std::string> lines;
};

TEST_F(TapiDeviceTest, StatusReportsReachTheLinkedDisplayUntilItGoes) {
    auto display = std::make_unique<RecordingDisplay>(&owner);
    // Made after display and still free when the device is created, so the test can tell that one
    // display is taken and not all.
    RecordingDisplay other(&owner);  // the first unlinked one is taken
    MakeDevice();
    EXPECT_EQ(device->StatusDisplay(), display.get());
    EXPECT_EQ(display->TapiDevice(), device.get());
    EXPECT_EQ(other.TapiDevice(), nullptr);
    DialToDialing();
    Seconds(1);
    fake.CallState(TAPI_CALLSTATE_DISCONNECTED, TAPI_DISCONNECTMODE_BUSY);
    Pump();
    // In order: the reply to the dial, one proceeding report for the second that passed, then the
    // device's own reports for busy and for waiting. None has an L, because a retry is still to
    // come.
    EXPECT_EQ(display->lines, (std::vector<std::string>{"F12/1", "2/512", "32/2", "32/8"}));
    display.reset();  // a display that goes is unlinked
    EXPECT_EQ(device->StatusDisplay(), nullptr);
    // Ending the call produces more reports. With the display gone they have to be dropped, not
    // sent to the old address.
    EXPECT_TRUE(device->CancelCall());
}

TEST_F(TapiDeviceTest, TheConfigDialogEditsTheSelectedLineAndReopensIt) {
    std::string edited;
    // The editor changes the settings in place and returns true to have them taken over.
    SetTapiLineEditor([&](void*, TapiLineSettings& settings) {
        edited = settings.szName;
        std::strcpy(settings.szName, "Renamed");
        return true;
    });
    MakeDevice();
    EXPECT_THROW(device->ShowConfigDialog(), ETapiNoSelect);  // nothing selected
    // Waiting for calls selects the only line and opens it, so the dialog has a line to edit and
    // an open one to reopen.
    device->AutoAnswer();
    int opens = fake.CountOf("lineOpen");
    device->ShowConfigDialog();
    EXPECT_EQ(edited, "Modem A");
    EXPECT_EQ(fake.CountOf("lineOpen"), opens + 1);  // the line is open again
    // The line comes back with the owner privilege that waiting for calls needs. With the
    // privilege of an outgoing call, no call could be answered after the dialog.
    EXPECT_EQ(fake.OpenPrivilege(), TAPI_CALLPRIVILEGE_OWNER);
    EXPECT_EQ(device->FindDevice("Renamed"), 0);
    // The editor is set for the whole program and refers to a local of this test, so it has to be
    // removed before the test ends.
    SetTapiLineEditor(nullptr);
}

TEST_F(TapiDeviceTest, LongLineNamesAreReadThroughGrowingBuffers) {
    // Past the first buffer of 240 bytes, and past 1024: the size the provider
    // says it needs is asked for.
    std::string longName(700, 'x');
    std::string longer(1500, 'y');
    fake.AddLine(longName.c_str());
    fake.AddLine(longer.c_str());
    MakeDevice();
    EXPECT_EQ(device->TapiDevices(), (std::vector<std::string>{"Modem A", longName, longer}));
    // FindDevice counts lines from 0 in the order of the list, and gives -1 for a name it does not
    // find.
    EXPECT_EQ(device->FindDevice(longer), 2);
    EXPECT_EQ(device->FindDevice("none"), -1);
}

// ---- the checks before a call ----

TEST_F(TapiDeviceTest, ChecksBeforeDialAndTheDevicesOwnCodes) {
    MakeDevice();
    device->SetComPort(nullptr);
    EXPECT_THROW(device->Dial("1"), EPortNotAssigned);
    device->SetComPort(port.get());
    // The port's mode is looked at before each call: off is refused, while automatic is accepted
    // and switched to on.
    port->SetTapiMode(TTapiMode::tmOff);
    EXPECT_THROW(device->Dial("1"), ETapiNotSet);
    port->SetTapiMode(TTapiMode::tmAuto);
    device->Dial("1");
    EXPECT_EQ(port->TapiMode(), TTapiMode::tmOn);
    // A second call is refused while one is under way, for dialling and for answering alike,
    // before the running call is touched.
    EXPECT_THROW(device->Dial("2"), ETapiBusy);
    EXPECT_THROW(device->AutoAnswer(), ETapiBusy);
}

TEST_F(TapiDeviceTest, VoiceNeedsALineOfferingAutomatedVoice) {
    fake.AddLine("Voice", TAPI_MEDIAMODE_DATAMODEM | TAPI_MEDIAMODE_AUTOMATEDVOICE);
    MakeDevice();
    device->SetEnableVoice(true);  // no line selected: nothing to check yet
    EXPECT_TRUE(device->EnableVoice());
    // With voice on, selecting a line checks it. A line without automated voice throws and also
    // turns voice off, so the setting never promises what the line cannot do.
    EXPECT_THROW(device->SetSelectedDevice("Modem A"), ETapiVoiceNotSupported);
    EXPECT_FALSE(device->EnableVoice());
    device->SetSelectedDevice("Voice");
    EXPECT_NO_THROW(device->SetEnableVoice(true));
    EXPECT_TRUE(device->EnableVoice());
    // A name that matches no line counts as a line without voice, so it is refused as well while
    // voice is on.
    EXPECT_THROW(device->SetSelectedDevice("no such line"), ETapiVoiceNotSupported);
    EXPECT_EQ(fake.AppCount(), 1);  // each temporary application was shut down
}

// ---- choosing the line ----

TEST_F(TapiDeviceTest, TheLineIsChosenByNameByTheOnlyLineOrByTheDialog) {
    struct Case {
        const char* name;
        std::vector<const char*> lines;  // after "Modem A"
        const char* selected;            // what the dialog answers, null: Cancel
        bool dialogShown;
        const char* opened;              // the line used, null: ETapiNoSelect
    };
    const Case cases[] = {
        {"one line, no name", {}, nullptr, false, "Modem A"},
        {"by name", {"Modem B"}, nullptr, false, "Modem B"},
        {"two lines, no name: dialog", {"Modem B"}, "Modem B", true, "Modem B"},
        {"dialog cancelled", {"Modem B"}, nullptr, true, nullptr},
        {"one line, another name: dialog", {}, "Modem A", true, "Modem A"},
        {"an unnamed line chosen as <noname>", {""}, "<noname>", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The device goes before the fake is reset, so it shuts its application down in the
        // provider state in which it was made.
        device.reset();
        fake.Reset();
        fake.AddLine("Modem A");
        for (const char* line : c.lines) fake.AddLine(line);
        bool shown = false;
        TZidiCustomTapiDevice::SetDeviceSelector([&](bool lines, bool ports, TTapiDeviceChoice& choice) {
            shown = true;
            EXPECT_TRUE(lines);
            EXPECT_FALSE(ports);  // lines only
            // Returning false stands for Cancel and leaves the choice untouched.
            if (!c.selected) return false;
            choice.DeviceName = c.selected;
            return true;
        });
        MakeDevice();
        // The preparation depends on the text of the case name, so renaming a case here changes
        // what is tested.
        if (std::string(c.name) == "by name") device->SetSelectedDevice("Modem B");
        if (std::string(c.name).find("another name") != std::string::npos) device->SetSelectedDevice("gone");
        if (c.opened) {
            device->Dial("1");
            // A line with an empty name is kept as "<noname>" in the device. The next check shows
            // that FindDevice leads both spellings to the same line.
            EXPECT_EQ(device->SelectedDevice(), c.selected && std::string(c.selected) == "<noname>" ? "<noname>"
                                                                                                     : c.opened);
            EXPECT_EQ(device->FindDevice(device->SelectedDevice()), device->FindDevice(c.opened));
            EXPECT_EQ(State(), TTapiState::tsDialRequested);
        } else {
            EXPECT_THROW(device->Dial("1"), ETapiNoSelect);
            // A cancelled choice leaves the device as new, not busy, so the next attempt to dial
            // is not refused.
            EXPECT_EQ(State(), TTapiState::tsNew);
        }
        EXPECT_EQ(shown, c.dialogShown);
        // The selector refers to variables of this round and must not stay set beyond it.
        TZidiCustomTapiDevice::SetDeviceSelector(nullptr);
    }
}

TEST_F(TapiDeviceTest, NoDialogWhenNeitherLinesNorPortsAreShown) {
    fake.AddLine("Modem B");
    bool shown = false;
    // The selector notes that it was shown and would accept, so only the device's own decision not
    // to ask can lead to ETapiNoSelect.
    TZidiCustomTapiDevice::SetDeviceSelector([&](bool, bool, TTapiDeviceChoice&) { return shown = true; });
    MakeDevice();
    device->SetShowPorts(false);
    device->SetShowTapiDevices(false);
    EXPECT_THROW(device->Dial("1"), ETapiNoSelect);
    EXPECT_FALSE(shown);
}

// ---- dialling ----

TEST_F(TapiDeviceTest, BusyThreeTimesRetriesAfterTheWaitThenFails) {
    TZidiTapiLog log(&owner);
    log.SetTapiHistoryName(dir + "/calls.his");
    MakeDevice();
    // A short wait with a definite end: the loop below checks that four seconds are too few and
    // the fifth redials.
    device->SetRetryWait(5);
    device->Dial("5551234");
    EXPECT_EQ(fake.Number(), "5551234");
    // An outgoing call needs no privilege on the line; waiting for calls opens it as owner
    // instead.
    EXPECT_EQ(fake.OpenPrivilege(), TAPI_CALLPRIVILEGE_NONE);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        Pump();
        ASSERT_EQ(State(), TTapiState::tsDialing);
        EXPECT_EQ(device->Attempt(), attempt);
        fake.CallState(TAPI_CALLSTATE_DISCONNECTED, TAPI_DISCONNECTMODE_BUSY);
        Pump();
        // After the last attempt there is no wait, so the checks for waiting and redialling hold
        // only for attempts 1 and 2.
        if (attempt == 3) break;
        EXPECT_EQ(State(), TTapiState::tsWaitRetry);
        Seconds(4);
        EXPECT_EQ(fake.CountOf("lineMakeCall"), attempt);  // still waiting
        Seconds(1);
        EXPECT_EQ(fake.CountOf("lineMakeCall"), attempt + 1);
    }
    EXPECT_EQ(State(), TTapiState::tsIdle);
    // Each round adds "3 9 8": dialing, busy, dropped. The third is followed by the failure and
    // the end of the call instead of another dial.
    EXPECT_EQ(Trail(), "1 3 9 8 3 9 8 3 9 8 fail 2");
    // Twice the retry wait passes to show that no timer is left running that would dial a fourth
    // time.
    Seconds(10);
    EXPECT_EQ(fake.CountOf("lineMakeCall"), 3);
    std::ifstream file(dir + "/calls.his", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find(" : call started\r\n"), std::string::npos);
    EXPECT_NE(text.str().find(" :   dialing 5551234\r\n"), std::string::npos);
    EXPECT_NE(text.str().find(" :   busy\r\n"), std::string::npos);
    // Busy and waiting reached the display as the device's own reports.
    bool busy = false, waiting = false;
    for (const auto& r : reports) {
        // Message 32 marks reports the device makes itself, not ones from the provider. Parameter
        // 2 is busy and 8 is waiting for the retry.
        busy |= r.msg == 32 && r.p1 == 2;
        waiting |= r.msg == 32 && r.p1 == 8;
    }
    EXPECT_TRUE(busy);
    EXPECT_TRUE(waiting);
    // The last flag must come with the very last report, as it tells a display that the call is
    // over.
    EXPECT_TRUE(reports.back().last);
}

TEST_F(TapiDeviceTest, ConnectedCallGoesToThePortAndARemoteHangUpReleasesIt) {
    // The descriptor is set before dialling because the device fetches it as soon as the call is
    // connected.
    fake.SetCommFd(CommFd());
    MakeDevice();
    DialToDialing();
    Seconds(2);  // proceeding reports each second
    fake.CallState(TAPI_CALLSTATE_CONNECTED);
    Pump();
    EXPECT_EQ(State(), TTapiState::tsConnected);
    EXPECT_TRUE(port->Open());
    EXPECT_GE(port->TapiHandle(), 0);
    EXPECT_EQ(Trail(), "1 3 portopen connect 6");
    int proceeding = 0;
    for (const auto& r : reports) proceeding += r.msg == 2 && r.p1 == 0x200;
    // One report for each of the two seconds passed: the device repeats the state on its own
    // timer, with no new event from the provider.
    EXPECT_EQ(proceeding, 2);
    EXPECT_TRUE(reports.front().first);

    trail.clear();
    fake.CallState(TAPI_CALLSTATE_DISCONNECTED, TAPI_DISCONNECTMODE_NORMAL);
    Pump();
    EXPECT_EQ(State(), TTapiState::tsIdle);
    EXPECT_FALSE(port->Open());
    // The port has to forget the handle as well as close, so that it cannot open again on a line
    // that belongs to a finished call.
    EXPECT_EQ(port->TapiHandle(), -1);
    EXPECT_EQ(Trail(), "8 portclose 2");
    // The next call works.
    DialToDialing("2");
}

TEST_F(TapiDeviceTest, AFailedReplyToTheDialFailsTheAttempt) {
    // The error is a negative 32-bit number. Going through uint32_t keeps the upper half of the
    // wider parameter zero, where a direct conversion would fill it with sign bits.
    const uintptr_t failed = uint32_t(TAPI_ERR_OPERATIONFAILED);
    // The reply before the call got going is a failed dial (and a retry); once
    // dialing, a failed reply is no dial tone.
    MakeDevice();
    // Without automatic replies, the failed one posted below is the first the device sees, so the
    // call never reaches tsDialing.
    fake.SetAutoReply(false);
    device->Dial("9");
    fake.Post(0, TAPI_LINE_REPLY, 1, failed);
    Pump();
    EXPECT_EQ(State(), TTapiState::tsWaitRetry);
    // Code 10 stands for the failed dial here and 11 for the missing dial tone below. The same
    // reply is read differently depending on the state it arrives in.
    EXPECT_EQ(Trail(), "1 3 10 8");
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(reports.front().first);
    EXPECT_EQ(reports.front().msg, 32);
    EXPECT_EQ(reports.front().p1, 4);
    EXPECT_TRUE(device->CancelCall());

    trail.clear();
    fake.SetAutoReply(true);
    // With one attempt the failure ends the call at once, with no wait to cancel.
    device->SetMaxAttempts(1);
    DialToDialing();
    fake.Post(0, TAPI_LINE_REPLY, 99, failed);
    Pump();
    EXPECT_EQ(Trail(), "1 3 11 8 fail 2");  // one attempt only
    EXPECT_EQ(State(), TTapiState::tsIdle);
}

// ---- answering ----

TEST_F(TapiDeviceTest, OfferedMediaModesAreTakenOrIgnored) {
    struct Case {
        uint32_t media;
        bool taken;
    };
    const Case cases[] = {{TAPI_MEDIAMODE_UNKNOWN, true},         {TAPI_MEDIAMODE_AUTOMATEDVOICE, true},
                          {TAPI_MEDIAMODE_DATAMODEM, true},       {TAPI_MEDIAMODE_G3FAX, true},
                          {TAPI_MEDIAMODE_INTERACTIVEVOICE, false}};
    MakeDevice();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media);
        // Each round starts from idle and waits for calls again, which also shows that the round
        // before left nothing behind.
        device->AutoAnswer();
        EXPECT_EQ(fake.OpenPrivilege(), TAPI_CALLPRIVILEGE_OWNER);
        ASSERT_EQ(State(), TTapiState::tsWaitCalls);
        fake.SetCallData(c.media);
        uint32_t call = fake.NewCall();
        // The fake counts over all rounds, so the test compares with the count taken just before
        // the offer.
        int accepts = fake.CountOf("lineAccept");
        fake.Post(call, TAPI_LINE_CALLSTATE, TAPI_CALLSTATE_OFFERING);
        Pump();
        // A person's voice call is left alone: it is not accepted, and the device goes on waiting
        // for one it can take.
        EXPECT_EQ(State(), c.taken ? TTapiState::tsAccepting : TTapiState::tsWaitCalls);
        EXPECT_EQ(fake.CountOf("lineAccept"), accepts + (c.taken ? 1 : 0));
        // An accepted call ends only with the reply to its drop, hence the pump. A device still
        // waiting for calls is idle at once.
        device->CancelCall();
        Pump();
        EXPECT_EQ(State(), TTapiState::tsIdle);
    }
}

TEST_F(TapiDeviceTest, AnswersOnTheChosenRingAndHandsTheCallOver) {
    fake.SetCommFd(CommFd());
    MakeDevice();
    device->SetAnswerOnRing(3);
    device->AutoAnswer();
    fake.SetCallData(TAPI_MEDIAMODE_UNKNOWN | TAPI_MEDIAMODE_DATAMODEM,
                     TAPI_PARTYID_ADDRESS | TAPI_PARTYID_NAME, " 5551234 ", "JOHN DOE ");
    uint32_t call = fake.NewCall();
    fake.Post(call, TAPI_LINE_CALLSTATE, TAPI_CALLSTATE_OFFERING);
    fake.Post(call, TAPI_LINE_CALLINFO, TAPI_CALLINFOSTATE_CALLERID);
    // Rings belong to the line, so they are posted with call handle 0, and the last parameter
    // counts them. Rings 1 and 2 stay below the chosen 3 and must not answer.
    for (int ring = 1; ring <= 2; ++ring) fake.Post(0, TAPI_LINE_LINEDEVSTATE, TAPI_LINEDEVSTATE_RINGING, 1, ring);
    Pump();
    EXPECT_EQ(State(), TTapiState::tsAccepting);
    EXPECT_EQ(fake.CountOf("lineAnswer"), 0);
    fake.Post(0, TAPI_LINE_LINEDEVSTATE, TAPI_LINEDEVSTATE_RINGING, 1, 3);
    Pump();
    // lineAnswer only asks for the call to be taken. The device stays in tsAnswering, with the
    // port not yet handed over, until the provider reports the connection.
    EXPECT_EQ(State(), TTapiState::tsAnswering);
    EXPECT_EQ(fake.CountOf("lineAnswer"), 1);
    fake.Post(call, TAPI_LINE_CALLSTATE, TAPI_CALLSTATE_CONNECTED);
    Pump();
    EXPECT_EQ(State(), TTapiState::tsConnected);
    EXPECT_TRUE(port->Open());
    EXPECT_EQ(Trail(), "1 4 id:5551234/JOHN DOE 5 portopen connect 6");
    EXPECT_EQ(device->CallerID(), "5551234");
}

TEST_F(TapiDeviceTest, DigitsOnAConnectedCallAreReported) {
    fake.SetCommFd(CommFd());
    MakeDevice();
    std::string digits;
    device->OnTapiDTMF = [&](TZidiCustomTapiDevice*, char digit, int error) {
        EXPECT_EQ(error, 0);
        digits += digit;
    };
    DialToDialing();
    fake.CallState(TAPI_CALLSTATE_CONNECTED);
    Pump();
    // What led to the connection is cleared, so the trail below holds the digits alone, one code
    // 12 for each.
    trail.clear();
    for (char c : std::string("1#*9")) fake.Post(fake.LastCall(), TAPI_LINE_MONITORDIGITS, uint8_t(c), TAPI_DIGITMODE_DTMF);
    Pump();
    EXPECT_EQ(digits, "1#*9");
    EXPECT_EQ(Trail(), "12 12 12 12");
}

TEST_F(TapiDeviceTest, DestructionEndsTheCallAndLetsGoOfTheProvider) {
    struct Case {
        const char* name;
        bool connect;
    };
    for (const Case& c : {Case{"dialing", false}, Case{"connected", true}}) {
        SCOPED_TRACE(c.name);
        trail.clear();
        fake.SetCommFd(CommFd());
        MakeDevice();
        DialToDialing();
        if (c.connect) {
            fake.CallState(TAPI_CALLSTATE_CONNECTED);
            Pump();
            ASSERT_TRUE(port->Open());
        }
        // The length of the call list before the destruction marks where the device's last calls
        // begin.
        std::string before = fake.Calls();
        device.reset();
        std::string after = fake.Calls().substr(before.size());
        // The order is checked exactly: the call is dropped and its handle given back before the
        // line is closed, and the application goes last, since each handle depends on the one
        // after it.
        EXPECT_EQ(after, "lineDrop;lineDrop;lineDeallocateCall;lineClose;lineShutdown;");
        EXPECT_FALSE(port->Open());
        EXPECT_EQ(fake.AppCount(), 0);
        // Only the last character is compared, because the trail before it differs between the two
        // cases. The callbacks still run during destruction, or the code 2 would be missing.
        EXPECT_EQ(Trail().substr(Trail().size() - 1), "2");  // the call finished
    }
}

TEST(TapiCallerID, TextsFollowTheFlags) {
    struct Case {
        // The flags decide for number and name separately: a text that is present is used, and a
        // missing one is replaced by the text of the reason. With an address and "blocked", the id
        // is "555" and only the name reads "Caller ID Blocked".
        uint32_t flags;
        const char *number, *name, *id, *idName;
    };
    const Case cases[] = {
        {TAPI_PARTYID_BLOCKED, "", "", "Caller ID Blocked", "Caller ID Blocked"},
        {TAPI_PARTYID_OUTOFAREA, "", "", "Out of Area Call", "Out of Area Call"},
        {TAPI_PARTYID_UNKNOWN, "", "", "Unknown", "Unknown"},
        {TAPI_PARTYID_UNAVAIL, "", "", "Unavailable", "Unavailable"},
        {TAPI_PARTYID_ADDRESS | TAPI_PARTYID_NAME, " 555 ", "\tANN ", "555", "ANN"},
        {TAPI_PARTYID_ADDRESS | TAPI_PARTYID_BLOCKED, "555", "", "555", "Caller ID Blocked"},
        {TAPI_PARTYID_NAME | TAPI_PARTYID_OUTOFAREA, "", "BOB", "Out of Area Call", "BOB"},
        {0, "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        std::vector<uint8_t> info(512, 0);
        TapiCallInfo fixed{};
        fixed.dwTotalSize = fixed.dwUsedSize = 512;
        fixed.dwCallerIDFlags = c.flags;
        fixed.dwCallerIDOffset = 200;
        // The size counts the terminating zero, so an empty text has size 1.
        fixed.dwCallerIDSize = uint32_t(strlen(c.number) + 1);
        fixed.dwCallerIDNameOffset = 300;
        fixed.dwCallerIDNameSize = uint32_t(strlen(c.name) + 1);
        memcpy(info.data(), &fixed, sizeof fixed);
        memcpy(info.data() + 200, c.number, strlen(c.number) + 1);
        memcpy(info.data() + 300, c.name, strlen(c.name) + 1);
        std::string id, name;
        // The strings lie in the same buffer as the fixed part, which is why the whole buffer is
        // passed and not just the structure.
        TapiCallerIDTexts(info, id, name);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(name, c.idName);
    }
}

// ---- cancelling ----

TEST_F(TapiDeviceTest, CancelCallInEachState) {
    MakeDevice();
    // A device that has never had a call has nothing to end and reports success at once.
    EXPECT_TRUE(device->CancelCall());  // new
    device->AutoAnswer();
    trail.clear();
    EXPECT_TRUE(device->CancelCall());  // waiting for calls
    EXPECT_EQ(State(), TTapiState::tsIdle);
    // There is no code 8 here, because while waiting for calls there is no call to drop.
    EXPECT_EQ(Trail(), "fail 7 2");

    trail.clear();
    DialToDialing();
    // False means the end is still to come: the drop is only requested, and the device stays in
    // tsFailing until the reply is pumped.
    EXPECT_FALSE(device->CancelCall());  // the drop's reply ends it
    EXPECT_EQ(State(), TTapiState::tsFailing);
    Pump();
    EXPECT_EQ(State(), TTapiState::tsIdle);
    EXPECT_EQ(Trail(), "1 3 8 fail 7 2");

    device->SetRetryWait(30);
    DialToDialing();
    fake.CallState(TAPI_CALLSTATE_DISCONNECTED, TAPI_DISCONNECTMODE_BUSY);
    Pump();
    ASSERT_EQ(State(), TTapiState::tsWaitRetry);
    // During the retry wait the old call is already gone, so cancelling finishes at once and has
    // to stop the timer too.
    EXPECT_TRUE(device->CancelCall());
    EXPECT_EQ(State(), TTapiState::tsIdle);
    // One second more than the retry wait, enough for a timer left running to redial. The expected
    // count of 2 is made up of the two dials above.
    Seconds(31);
    EXPECT_EQ(fake.CountOf("lineMakeCall"), 2);  // no redial after a cancelled wait
}

// ---- the faults built soundly ----

TEST_F(TapiDeviceTest, DisconnectWhileAcceptingOrAnsweringEndsInIdle) {
    MakeDevice();
    // One ring is enough to bring the device to tsAnswering, so a single posted event separates
    // the two cases.
    device->SetAnswerOnRing(1);
    for (bool answering : {false, true}) {
        SCOPED_TRACE(answering);
        trail.clear();
        device->AutoAnswer();
        uint32_t call = fake.NewCall();
        fake.Post(call, TAPI_LINE_CALLSTATE, TAPI_CALLSTATE_OFFERING);
        if (answering) fake.Post(0, TAPI_LINE_LINEDEVSTATE, TAPI_LINEDEVSTATE_RINGING, 1, 1);
        Pump();
        ASSERT_EQ(State(), answering ? TTapiState::tsAnswering : TTapiState::tsAccepting);
        fake.Post(call, TAPI_LINE_CALLSTATE, TAPI_CALLSTATE_DISCONNECTED, TAPI_DISCONNECTMODE_NORMAL);
        Pump();
        EXPECT_EQ(State(), TTapiState::tsIdle);
        EXPECT_NE(fake.Calls().rfind("lineDeallocateCall;lineClose;"), std::string::npos);
        // A caller who gives up is no failure, so "fail" is absent. The port's closing is
        // announced even though it was never opened for this call.
        EXPECT_EQ(Trail(), answering ? "1 4 5 8 portclose 2" : "1 4 8 portclose 2");
    }
    EXPECT_NO_THROW(device->Dial("1"));  // not left busy
}

TEST_F(TapiDeviceTest, AnUnwritableHistoryFileIsReportedAndTheCallStillEnds) {
    TZidiTapiLog log(&owner);
    log.SetTapiHistoryName(dir);  // a directory: every line fails
    MakeDevice();
    DialToDialing();
    EXPECT_FALSE(device->CancelCall());
    Pump();
    EXPECT_EQ(State(), TTapiState::tsIdle);
    EXPECT_EQ(Trail(), "1 3 8 fail 7 2");
    // The trail shows five log codes, 1, 3, 8, 7 and 2, and each tries to write one line. The
    // errors go to the exception hook, so they cannot break off the ending of the call.
    EXPECT_EQ(hookErrors.size(), 5u);  // one for each history line
    EXPECT_NO_THROW(device->Dial("2"));
}

TEST_F(TapiDeviceTest, AFailedMakeCallEndsTheCallAtOnce) {
    fake.SetMakeCallResult(TAPI_ERR_RESOURCEUNAVAIL);
    MakeDevice();
    device->Dial("1");  // OnTapiFail is assigned: no exception
    EXPECT_EQ(State(), TTapiState::tsIdle);
    // The refusal comes back from the call itself, so the call is finished inside Dial: code 2
    // stands before "fail", and no retry follows although attempts are left.
    EXPECT_EQ(Trail(), "1 3 10 8 2 fail");
    device->OnTapiFail = nullptr;
    // Without a handler for the failure, Dial throws. The device must be idle by then, so the
    // caller can try again after catching it.
    EXPECT_THROW(device->Dial("1"), ETapiCallUnavail);
    EXPECT_EQ(State(), TTapiState::tsIdle);
    fake.SetMakeCallResult(0);
    EXPECT_NO_THROW(device->Dial("1"));
}

TEST_F(TapiDeviceTest, ADropGivingNoRequestIdEndsTheCallAtOnce) {
    MakeDevice();
    DialToDialing();
    // A result of 0 carries no request id, so no reply will follow. Waiting for one would leave
    // the device in tsFailing for good.
    fake.SetDropResult(0);
    EXPECT_FALSE(device->CancelCall());
    // Checked without pumping: the call is already over when CancelCall returns, although the
    // result is false as for a drop that waits.
    EXPECT_EQ(State(), TTapiState::tsIdle);
    EXPECT_EQ(Trail(), "1 3 8 fail 7 2");
}

TEST_F(TapiDeviceTest, AHandOverThatFailsFailsTheCallWithoutRetry) {
    struct Case {
        const char* name;
        int fd;  // what the provider hands over; -1: lineGetID fails
    };
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);  // no serial line: the port will not open on it
    fds.push_back(devNull);
    const Case cases[] = {{"lineGetID fails", -1}, {"the port does not open", devNull}};
    MakeDevice();
    // With no wait, a wrong retry would dial within the three seconds below instead of going
    // unnoticed.
    device->SetRetryWait(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trail.clear();
        fake.SetCommFd(c.fd);
        int dials = fake.CountOf("lineMakeCall");
        DialToDialing();
        fake.CallState(TAPI_CALLSTATE_CONNECTED);
        Pump();
        // Neither "portopen" nor "connect" appears: a call that could not be handed to the port
        // never counts as connected.
        EXPECT_EQ(Trail(), "1 3 10 8 fail 7 2");
        EXPECT_EQ(State(), TTapiState::tsIdle);
        EXPECT_FALSE(port->Open());
        EXPECT_EQ(port->TapiHandle(), -1);
        Seconds(3);
        // Dialling again would not cure a port that cannot take the call, so the attempts left are
        // not used.
        EXPECT_EQ(fake.CountOf("lineMakeCall"), dials + 1);  // no retry
    }
}

TEST_F(TapiDeviceTest, EnteringTheRetryWaitStartsTheTimer) {
    MakeDevice();
    device->SetRetryWait(0);
    DialToDialing();
    // The drop's reply is late: a tick falls in state 10 and stops the timer.
    fake.SetAutoReply(false);
    // The disconnection makes the device drop the call, but with automatic replies off it stays in
    // tsFailing until the test answers.
    fake.CallState(TAPI_CALLSTATE_DISCONNECTED, TAPI_DISCONNECTMODE_UNAVAIL);
    Pump();
    ASSERT_EQ(State(), TTapiState::tsFailing);
    Seconds(1);
    // This is the late reply to the drop. The dial was request 1, so the drop is request 2.
    fake.Post(0, TAPI_LINE_REPLY, 2, 0);
    Pump();
    ASSERT_EQ(State(), TTapiState::tsWaitRetry);
    // Entering the wait does not dial by itself, not even with a wait of 0. The redial needs a
    // tick, so the timer stopped earlier has to be started again.
    EXPECT_EQ(fake.CountOf("lineMakeCall"), 1);
    fake.SetAutoReply(true);
    Seconds(1);  // a wait of 0 redials at the next tick
    EXPECT_EQ(fake.CountOf("lineMakeCall"), 2);
    EXPECT_EQ(device->Attempt(), 2);
}

TEST_F(TapiDeviceTest, AssignCopiesTheCallAndTheSettings) {
    fake.AddLine("Modem B");
    MakeDevice();
    device->SetSelectedDevice("Modem B");
    device->SetMaxAttempts(7);
    device->SetAnswerOnRing(4);
    device->SetRetryWait(9);
    device->SetShowTapiDevices(false);
    // A separate owner keeps the copy from linking to the port on creation, so the port it has
    // afterwards can only come from Assign.
    TZidiBaseComponent otherOwner;
    TZidiTapiDevice copy(&otherOwner, true);  // designing: no provider
    copy.Assign(*device);
    EXPECT_EQ(copy.SelectedDevice(), "Modem B");
    EXPECT_EQ(copy.MaxAttempts(), 7);
    EXPECT_EQ(copy.AnswerOnRing(), 4);
    EXPECT_EQ(copy.RetryWait(), 9);
    EXPECT_FALSE(copy.ShowTapiDevices());
    // The copy refers to the same port object; no second port is made.
    EXPECT_EQ(copy.ComPort(), port.get());
    // The list needs a provider, and a device made for designing has none, so it is empty instead
    // of raising an error.
    EXPECT_TRUE(copy.TapiDevices().empty());
    EXPECT_EQ(copy.TapiState(), device->TapiState());
}

TEST_F(TapiDeviceTest, AnAssignedCopyLeavesTheApplicationToItsSource) {
    MakeDevice();
    {
        TZidiTapiDevice copy(&owner);  // a provider application of its own
        EXPECT_EQ(fake.AppCount(), 2);
        copy.Assign(*device);
        // Assign gives up the copy's own application first. If it merely took over the other
        // handle, the first would stay open in the provider.
        EXPECT_EQ(fake.AppCount(), 1);  // its own was shut down
    }
    // The copy uses the source's application without owning it. Shutting it down with the copy
    // would leave the source unable to dial.
    EXPECT_EQ(fake.AppCount(), 1);  // the source's is still there
    DialToDialing();
}

// ---- partners coming and going ----

TEST_F(TapiDeviceTest, APortDestroyedFirstLeavesNoLinkBehind) {
    struct Case {
        const char* name;
        bool connect;        // the port goes in the middle of a call
        bool remoteHangUp;   // the call then ends from the far end, else with the device
    };
    const Case cases[] = {{"idle", false, false}, {"connected, remote hang-up", true, true},
                          {"connected, device destroyed", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trail.clear();
        // The round before destroyed its port, so each round needs a new one, made before the
        // device so that it is linked on creation.
        port = std::make_unique<TZidiCustomComPort>(&owner);
        port->SetComNumber(1);
        fake.SetCommFd(CommFd());
        MakeDevice();
        ASSERT_EQ(device->ComPort(), port.get());
        if (c.connect) {
            DialToDialing();
            fake.CallState(TAPI_CALLSTATE_CONNECTED);
            Pump();
            ASSERT_TRUE(port->Open());
        }
        // The port tells the device that it is going, and the link is cleared at once, even in the
        // middle of a call.
        port.reset();
        EXPECT_EQ(device->ComPort(), nullptr);
        if (c.remoteHangUp) {
            // Releasing the call skips the port that is gone.
            fake.CallState(TAPI_CALLSTATE_DISCONNECTED, TAPI_DISCONNECTMODE_NORMAL);
            Pump();
            EXPECT_EQ(State(), TTapiState::tsIdle);
            // The trail is the same as with a port present: the closing is still announced, so
            // handlers need not know whether the port was there.
            EXPECT_EQ(Trail(), "1 3 portopen connect 6 8 portclose 2");
        }
        // In the remaining case the call is still up, so a dial would not test the missing port
        // alone.
        if (!c.connect || c.remoteHangUp) {
            try {
                device->Dial("5551234");
                FAIL() << "dialled without a port";
            } catch (const EPortNotAssigned& e) {
                EXPECT_EQ(e.ErrorCode(), ecPortNotAssigned);
            }
        }
        device.reset();  // ends a call still up without touching the port
        if (c.connect) {
            EXPECT_EQ(Trail().substr(Trail().size() - 1), "2");
        }
    }
}

TEST_F(TapiDeviceTest, APortInsertedIntoTheOwnerIsLinkedWhenNoneIs) {
    port.reset();
    MakeDevice();
    ASSERT_EQ(device->ComPort(), nullptr);

    auto first = std::make_unique<TZidiCustomComPort>(&owner);
    EXPECT_EQ(device->ComPort(), first.get());
    // A port linked later is switched to TAPI mode just like one found at creation.
    EXPECT_EQ(first->TapiMode(), TTapiMode::tmOn);  // was tmAuto
    TZidiCustomComPort second(&owner);
    EXPECT_EQ(device->ComPort(), first.get());  // one is linked already
    // A port that is not linked keeps its mode, since it may serve something else under the same
    // owner.
    EXPECT_EQ(second.TapiMode(), TTapiMode::tmAuto);
    first.reset();
    EXPECT_EQ(device->ComPort(), nullptr);  // removal unlinks; nothing relinks

    // A port of another owner, set by hand, is dropped when it goes too.
    TZidiBaseComponent elsewhere;
    auto foreign = std::make_unique<TZidiCustomComPort>(&elsewhere);
    foreign->SetTapiMode(TTapiMode::tmOn);
    // The device has to watch this port directly, because changes in its own owner would not tell
    // it about a port that lives elsewhere.
    device->SetComPort(foreign.get());
    foreign.reset();
    EXPECT_EQ(device->ComPort(), nullptr);
    // One let go of by hand no longer reaches the device when it goes.
    device->SetComPort(&second);
    // Giving up a port must also end the watch on it. Otherwise the end of third below would clear
    // the link to second.
    device->SetComPort(nullptr);
    auto third = std::make_unique<TZidiCustomComPort>(&elsewhere);
    device->SetComPort(third.get());
    device->SetComPort(&second);
    third.reset();
    EXPECT_EQ(device->ComPort(), &second);
}

TEST_F(TapiDeviceTest, DisplaysAndLogsInsertedLaterAreLinkedAndWatched) {
    MakeDevice();
    ASSERT_EQ(device->StatusDisplay(), nullptr);
    ASSERT_EQ(device->TapiLog(), nullptr);

    auto display = std::make_unique<RecordingDisplay>(&owner);
    RecordingDisplay spare(&owner);
    auto log = std::make_unique<TZidiTapiLog>(&owner);
    TZidiTapiLog spareLog(&owner);
    log->SetTapiHistoryName(dir + "/calls.his");
    spareLog.SetTapiHistoryName(dir + "/spare.his");
    // The first display and the first log inserted are taken, and the spares stay free because the
    // places are filled.
    EXPECT_EQ(device->StatusDisplay(), display.get());
    EXPECT_EQ(display->TapiDevice(), device.get());
    EXPECT_EQ(spare.TapiDevice(), nullptr);
    EXPECT_EQ(device->TapiLog(), log.get());
    EXPECT_EQ(spareLog.TapiDevice(), nullptr);
    DialToDialing("777");
    // A linked log gets the number by asking the device, so it knows it without any line having
    // been written.
    EXPECT_EQ(log->DialedNumber(), "777");

    // A log given up for another lets go of this device.
    device->SetTapiLog(&spareLog);
    EXPECT_EQ(log->TapiDevice(), nullptr);
    // The link back is cleared along with the function that asks for the number, which would
    // otherwise still reach into a device the log no longer belongs to.
    EXPECT_FALSE(log->DialedNumber);
    EXPECT_EQ(TZidiTapiLog::FindUnlinked(&owner), log.get());
    device->SetTapiLog(log.get());

    // A display and a log another device took over still unlink this one when they go.
    TZidiTapiDevice other(&owner);
    // The display now names other as its device, but the first device still points to it. Both
    // have to hear of its end, not just the one it names.
    other.SetStatusDisplay(display.get());
    other.SetTapiLog(log.get());
    display.reset();
    log.reset();
    EXPECT_EQ(device->StatusDisplay(), nullptr);
    EXPECT_EQ(device->TapiLog(), nullptr);
    EXPECT_EQ(other.StatusDisplay(), nullptr);
    EXPECT_EQ(other.TapiLog(), nullptr);
    // The call goes on with no display and no log, so this shows that busy and waiting are handled
    // without either partner.
    fake.CallState(TAPI_CALLSTATE_DISCONNECTED, TAPI_DISCONNECTMODE_BUSY);  // reports reach neither
    Pump();
    EXPECT_EQ(State(), TTapiState::tsWaitRetry);
    EXPECT_TRUE(device->CancelCall());
}

}  // namespace
