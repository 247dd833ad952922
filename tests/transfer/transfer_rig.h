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
#include "ports/core/dispatcher.h"
#include "ports/serial/fake_line.h"
#include "transfer/protocol_frame.h"
#include "transfer/xmodem.h"

struct TransferSide {
    TransferSide() : line(std::make_shared<FakeLine>()), d(nullptr, line) {
        EXPECT_EQ(d.InitPort("/dev/fake", 115200, kParityNone, 8, 1, 8192, 8192), 0);
        ProtocolInit(rec, nullptr, &d, 0);
        window = platform::CreateMessageWindow("awMsgHandler", [this](platform::Hwnd, uint32_t m,
                                                                       platform::WParam w, platform::LParam l) {
            return OnMessage(m, w, l);
        });
        ProtocolSetWindow(*rec, window);
    }
    ~TransferSide() {
        platform::DestroyMessageWindow(window);
        ProtocolDone(rec);
    }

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
    void Cancel() {
        rec->StateMachine(kMsgProtocolCancel, 0, MachineParam(*rec));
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
    uint32_t Waiting() {
        DeviceStatus status;
        line->GetComError(status);
        return status.InQueue;
    }

    platform::LResult OnMessage(uint32_t m, platform::WParam w, platform::LParam l) {
        switch (m) {
        case kMsgProtocolStatus: statusReports.push_back(static_cast<int>(w)); return 0;
        case kMsgProtocolLog: logs.push_back(static_cast<int>(w)); return 0;
        case kMsgProtocolNextFile: {
            auto* envelope = reinterpret_cast<NameEnvelope*>(l);
            bool given = !nextFiles.empty();
            if (given) {
                std::snprintf(envelope->Name.data(), envelope->Name.size(), "%s", nextFiles.front().c_str());
                nextFiles.pop_front();
            }
            envelope->Served = true;
            return given ? 1 : 0;
        }
        case kMsgProtocolAccept: reinterpret_cast<NameEnvelope*>(l)->Served = true; return accept ? 1 : 0;
        case kMsgProtocolFinish: finish = static_cast<int>(static_cast<intptr_t>(w)); return 0;
        case kMsgProtocolError: errors.push_back(static_cast<int>(static_cast<intptr_t>(w))); return 0;
        default: return 0;
        }
    }

    std::shared_ptr<FakeLine> line;
    TZidiBaseDispatcher d;
    std::unique_ptr<ProtocolRecord> rec;
    platform::Hwnd window = 0;
    std::deque<std::string> nextFiles;
    bool accept = true;
    std::optional<int> finish;
    std::vector<int> errors;
    std::vector<int> logs;
    std::vector<int> statusReports;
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

// A temporary directory removed with its files at the end of the test.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/vexa-xfer-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What an XMODEM receiver ends up with: the file padded with Ctrl-Z to whole blocks.
inline std::string Padded(const std::string& bytes, size_t blockLen) {
    std::string out = bytes;
    if (out.size() % blockLen != 0) out.append(blockLen - out.size() % blockLen, '\x1A');
    return out;
}
