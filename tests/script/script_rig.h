#pragma once
// A script driving a port over the in-memory fake line, with recording
// stand-ins for the protocol and the terminal, on a manual clock.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/message_window.h"
#include "ports/serial/fake_line.h"
#include "ports/serial/win32_dispatcher.h"
#include "script/script_component.h"
#include "tests/support/pump.h"
#include "tests/support/temp_dir.h"


struct RecordingProtocol : ScriptProtocolLink {
    std::vector<std::string> log;
    std::string mask, name;
    TProtocolFinishEvent finish;
    TProtocolNextFileEvent nextFile;
    void SetComPort(TZidiCustomComPort*) override {}
    void SetProtocolType(TProtocolType type) override { log.push_back("type " + std::to_string(type)); }
    void SetDestinationDirectory(const std::string& dir) override { log.push_back("dir " + dir); }
    std::string FileMask() const override { return mask; }
    void SetFileMask(const std::string& m) override { mask = m; }
    std::string FileName() const override { return name; }
    void SetFileName(const std::string& n) override { name = n; }
    void SetWriteFailAction(TWriteFailAction a) override { log.push_back("writefail " + std::to_string(a)); }
    void SetZmodemFileOption(TZmodemFileOptions o) override { log.push_back("zoption " + std::to_string(o)); }
    void SetZmodemSkipNoFile(bool on) override { log.push_back(std::string("skipnofile ") + (on ? "T" : "F")); }
    void SetAbortNoCarrier(bool on) override { log.push_back(std::string("abortnocarrier ") + (on ? "T" : "F")); }
    void StartTransmit() override { log.push_back("transmit"); }
    void StartReceive() override { log.push_back("receive"); }
    TProtocolFinishEvent& FinishEvent() override { return finish; }
    TProtocolNextFileEvent& NextFileEvent() override { return nextFile; }
};

struct RecordingTerminal : ScriptTerminalLink {
    bool active = true;
    std::string written;
    std::vector<std::string> log;
    bool Active() const override { return active; }
    void SetActive(bool on) override { active = on; }
    void WriteString(const std::string& text) override { written += text; }
    void FlushDisplay() override { log.push_back("flush"); }
    void SetCapture(TCaptureMode mode) override { log.push_back("capture " + std::to_string(mode)); }
    void SetCaptureFile(const std::string& n) override { log.push_back("capturefile " + n); }
    void AttachPort(TZidiCustomComPort*) override { log.push_back("attach"); }
    void DetachPort(TZidiCustomComPort*) override { log.push_back("detach"); }
};

struct ScriptRig {
    platform::ManualClock clock;
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    TZidiWinsockPort port;
    RecordingProtocol protocol;
    RecordingTerminal terminal;
    TZidiScript script;
    std::vector<int> finished;
    // The last result seen as each DISPLAY node starts.
    std::vector<int> seen;

    ScriptRig() {
        port.SetComNumber(1);
        port.SetAutoOpen(false);
        port.DispatcherFactory = [this](TZidiCustomComPort& p) {
            return std::make_unique<TZidiWin32Dispatcher>(&p, line);
        };
        script.SetComPort(&port);
        script.SetProtocolLink(&protocol);
        script.SetTerminalLink(&terminal);
        script.OnScriptFinish = [this](TZidiCustomScript*, int result) { finished.push_back(result); };
        script.OnScriptCommandStart = [this](TZidiCustomScript*, const TZidiScriptNode& node, int result) {
            if (node.command == scDisplay) seen.push_back(result);
        };
    }
    ~ScriptRig() {
        script.CancelScript();
        port.SetOpen(false);
    }
    void Run(const std::vector<std::string>& lines) {
        script.CompileLines(lines);
        script.StartScript();
    }
    // A timer of n ticks has expired once n + 1 tick boundaries have passed.
    void AdvanceTicks(int ticks) { clock.Advance(int64_t(ticks + 1) * 55); }
    // Moves the clock a tick at a time until `done` holds. (The dispatcher looks
    // at its timers when it wakes, and it sets its next wake-up from the clock
    // when it goes to sleep: one jump made while it was still busy would leave
    // it asleep until the clock moves again.)
    bool AdvanceUntil(const std::function<bool()>& done, int maxTicks = 5000) {
        for (int i = 0; i < maxTicks; ++i) {
            platform::PumpPending();
            if (done()) return true;
            clock.Advance(55);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    // Serves this thread's messages until `done` holds or about 5 s pass.
    // The bound is for a hang, not a pace: a sanitizer build on a loaded
    // machine may take several seconds for a megabyte.
    static bool PumpUntil(const std::function<bool()>& done) {
        return test_support::PumpUntil(done, std::chrono::seconds(30));
    }
    bool Seen(size_t count) {
        return PumpUntil([&] { return seen.size() >= count; });
    }
    bool Finished() {
        return PumpUntil([&] { return !finished.empty(); });
    }
};
