#pragma once
// Pieces of a transfer test's "side": a dispatcher on a fake line, and a
// protocol record whose message window answers its engine the way the
// protocol component does, keeping what the engine reported. Header-only:
// its users link the transfer, ports and platform libraries already.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "ports/core/dispatcher.h"
#include "ports/serial/fake_line.h"
#include "transfer/protocol_frame.h"

namespace test_support {

// A dispatcher opened on a fake line of its own.
struct FakeLinePort {
    explicit FakeLinePort(uint32_t bufferSize = 8192)
        : line(std::make_shared<FakeLine>()),
          d(nullptr, line),
          initResult(d.InitPort("/dev/fake", 115200, kParityNone, 8, 1, bufferSize, bufferSize)) {}

    std::shared_ptr<FakeLine> line;
    TZidiBaseDispatcher d;
    int initResult;  // 0 when the port opened
};

// What the engine asked and reported, and how the questions are answered.
struct ProtocolAnswers {
    std::deque<std::string> nextFiles;  // the names a sender is given, in turn
    bool accept = true;                 // a receiver's incoming files
    bool echoResume = false;            // a resume question gets the engine's own proposal, else 0
    std::optional<int> finish;
    std::vector<int> errors;
    std::vector<int> logs;
    std::vector<int> statusReports;

    platform::LResult OnMessage(uint32_t m, platform::WParam w, platform::LParam l) {
        switch (m) {
        case kMsgProtocolStatus: statusReports.push_back(static_cast<int>(w)); return 0;
        case kMsgProtocolLog: logs.push_back(static_cast<int>(w)); return 0;
        case kMsgProtocolNextFile: return GiveNextFile(*reinterpret_cast<NameEnvelope*>(l));
        case kMsgProtocolAccept: reinterpret_cast<NameEnvelope*>(l)->Served = true; return accept ? 1 : 0;
        case kMsgProtocolResume: return echoResume ? static_cast<platform::LResult>(w) : 0;
        case kMsgProtocolFinish: finish = static_cast<int>(static_cast<intptr_t>(w)); return 0;
        case kMsgProtocolError: errors.push_back(static_cast<int>(static_cast<intptr_t>(w))); return 0;
        default: return 0;
        }
    }
    int Count(int log) const { return static_cast<int>(std::count(logs.begin(), logs.end(), log)); }

private:
    platform::LResult GiveNextFile(NameEnvelope& envelope) {
        const bool given = !nextFiles.empty();
        if (given) {
            std::snprintf(envelope.Name.data(), envelope.Name.size(), "%s", nextFiles.front().c_str());
            nextFiles.pop_front();
        }
        envelope.Served = true;
        return given ? 1 : 0;
    }
};

// A protocol record on a port's dispatcher with the answering window set on it.
// Declare it after the port and dispatcher it uses: it ends before them.
struct ProtocolSide : ProtocolAnswers {
    ProtocolSide(TZidiCustomComPort* port, TZidiBaseDispatcher* dispatcher, uint32_t options = 0) {
        ProtocolInit(rec, port, dispatcher, options);
        window = platform::CreateMessageWindow(
            "awMsgHandler", [this](platform::Hwnd, uint32_t m, platform::WParam w, platform::LParam l) {
                return OnMessage(m, w, l);
            });
        ProtocolSetWindow(*rec, window);
    }
    ~ProtocolSide() {
        platform::DestroyMessageWindow(window);
        ProtocolDone(rec);
    }
    ProtocolSide(const ProtocolSide&) = delete;
    ProtocolSide& operator=(const ProtocolSide&) = delete;

    void Cancel() { rec->StateMachine(kMsgProtocolCancel, 0, MachineParam(*rec)); }

    std::unique_ptr<ProtocolRecord> rec;
    platform::Hwnd window = 0;
};

// A protocol record on a fake line of its own.
struct FakeLineSide : FakeLinePort, ProtocolSide {
    explicit FakeLineSide(uint32_t bufferSize = 8192, uint32_t options = 0)
        : FakeLinePort(bufferSize), ProtocolSide(nullptr, &d, options) {}
};

}  // namespace test_support
