#pragma once
// Transfers over two looped fake lines, run by hand on the test thread with a
// manual clock: each side has a dispatcher, a protocol record and a message
// window that answers the engine's questions the way the protocol component does.

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/message_window.h"
#include "ports/serial/com_port.h"
#include "ports/serial/win32_dispatcher.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transfer_side.h"
#include "transfer/protocol_component.h"
#include "transfer/protocol_frame.h"
#include "transfer/xmodem.h"
#include "tests/support/files.h"

struct TransferSide : test_support::FakeLineSide {
    TransferSide() { EXPECT_EQ(initResult, 0); }

    void StartTransmit(TProtocolType type, const std::string& path) {
        Setup(type);
        nextFiles.push_back(path);
        ProtocolStart(*rec, type, XmodemTransmit, XmodemPrepareTransmit);
    }
    void StartReceive(TProtocolType type, const std::string& path) {
        Setup(type);
        rec->PathName = path;
        ProtocolStart(*rec, type, XmodemReceive, XmodemPrepareReceive);
    }
    void Setup(TProtocolType type) {
        XmodemInit(*rec, type != ptXmodem, type == ptXmodem1K, type == ptXmodem1KG);
    }
    // Runs what the dispatch thread would: pending line events, then a wake-up.
    // Like the read thread, reads on while the line holds more than one pass took.
    bool Serve() {
        uint32_t events = line->TakeEvents();
        bool busy = events != 0;
        if (events != 0) d.HandleComEvent(events);
        for (int pass = 0; pass < 64 && Waiting() > 0 && d.InBuffUsed() < kInputRingSize; ++pass) {
            d.HandleComEvent(kEvRxChar);
            busy = true;
        }
        d.OnWakeUp();
        return busy;
    }
    // Serves `ticks` ticks of `clock`, or until the end: a pass, the messages
    // it posted, then a tick.
    void ServeTicks(platform::ManualClock& clock, int ticks) {
        for (int i = 0; i < ticks && !finish; ++i) {
            Serve();
            platform::PumpPending();
            clock.Advance(kTickMs);
        }
    }
    uint32_t Waiting() {
        DeviceStatus status;
        line->GetComError(status);
        return status.InQueue;
    }
};

class TransferLoop {
public:
    TransferLoop() { FakeLine::Connect(a.line, b.line); }

    // Serves both sides until both have finished or `maxMs` of clock time passed;
    // the clock moves one tick whenever the line is quiet.
    void Run(int64_t maxMs = 30 * 60 * 1000) {
        int64_t end = clock.Now() + maxMs;
        while (clock.Now() < end && !(Done(a) && Done(b))) {
            bool busy = a.Serve();
            busy = b.Serve() || busy;
            platform::PumpPending();
            if (!busy) clock.Advance(kTickMs);
        }
        platform::PumpPending();
    }
    static bool Done(const TransferSide& s) { return s.finish.has_value() || s.rec->StateMachine == nullptr; }

    platform::ManualClock clock;
    TransferSide a;  // usually the sender
    TransferSide b;
};

using test_support::TempDir;

using test_support::RandomBytes;
using test_support::ReadFile;
using test_support::WriteFile;

// A port whose dispatcher runs on a fake line, with the protocol component on it.
struct FakeLineStation {
    explicit FakeLineStation(int com) {
        port.SetComNumber(com);
        port.DispatcherFactory = [this](TZidiCustomComPort& p) {
            return std::make_unique<TZidiWin32Dispatcher>(&p, line);
        };
        protocol.SetComPort(&port);
        protocol.OnProtocolFinish = [this](TZidiCustomProtocol*, int code) { finish = code; };
    }

    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    TZidiCustomComPort port;
    TZidiProtocol protocol;
    std::optional<int> finish;
};

// Two stations on looped fake lines, their ports open; `outSize`, when not 0,
// sizes both output buffers first.
template <typename Station = FakeLineStation>
struct StationPair {
    explicit StationPair(uint32_t outSize = 0) {
        if (outSize != 0) {
            a.port.SetOutSize(outSize);
            b.port.SetOutSize(outSize);
        }
        FakeLine::Connect(a.line, b.line);
        a.port.SetOpen(true);
        b.port.SetOpen(true);
    }

    // Both sides take `type`; a sends the file at `from`, b receives it as `to`.
    void SetUpFile(TProtocolType type, const std::string& from, const std::string& to) {
        a.protocol.SetProtocolType(type);
        b.protocol.SetProtocolType(type);
        a.protocol.OnProtocolNextFile = [from](TZidiCustomProtocol*, std::string& name) { name = from; };
        b.protocol.SetFileName(to);
    }

    Station a{1}, b{2};
};

// File contents compared without printing them: the sizes and the first difference.
inline ::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << ", first difference at " << at;
}

// What an XMODEM receiver ends up with: the file padded with Ctrl-Z to whole blocks.
inline std::string Padded(const std::string& bytes, size_t blockLen) {
    std::string out = bytes;
    if (out.size() % blockLen != 0) out.append(blockLen - out.size() % blockLen, '\x1A');
    return out;
}
