#pragma once
// ZMODEM transfers over two looped fake lines with a manual clock: a side is a
// dispatcher, a protocol record set up for ZMODEM, and a message window that
// answers the engine the way the protocol component does.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/message_window.h"
#include "ports/core/error_codes.h"
#include "tests/support/transfer_side.h"
#include "transfer_rig.h"
#include "transfer/protocol_frame.h"
#include "transfer/zmodem.h"

struct ZmodemSide : test_support::FakeLineSide {
    explicit ZmodemSide(uint32_t bufferSize = 32768) : FakeLineSide(bufferSize) {
        EXPECT_EQ(initResult, 0);
        EXPECT_EQ(ZmodemInit(*rec), 0);
    }
    ZmodemPart& Z() { return *ZmodemPartOf(*rec); }

    void StartSend(std::vector<std::string> paths) {
        nextFiles.assign(paths.begin(), paths.end());
        ProtocolStart(*rec, ptZmodem, ZmodemTransmit, ZmodemPrepareTransmit);
    }
    void StartReceive(const std::string& destDir) {
        rec->DestDir = destDir;
        ProtocolStart(*rec, ptZmodem, ZmodemReceive, ZmodemPrepareReceive);
    }
    // Bytes left in the device while the input ring was full keep it readable,
    // as a descriptor does.
    bool Serve() {
        uint32_t events = line->TakeEvents();
        DeviceStatus status;
        line->GetComError(status);
        if (status.InQueue > 0) events |= kEvRxChar;
        if (events != 0) d.HandleComEvent(events);
        d.OnWakeUp();
        return events != 0;
    }
};

class ZmodemLoop {
public:
    // What a side writes waits in its line until the next round carries it,
    // so a sender fills its output buffer and gives the receiver a turn, as on
    // a real line: a resend costs what was in flight, not the rest of the file.
    explicit ZmodemLoop(uint32_t bufferSize = 32768) : a(bufferSize), b(bufferSize) {
        FakeLine::Connect(a.line, b.line);
        a.line->HoldOutput(true);
        b.line->HoldOutput(true);
    }

    // Serves both sides until both finished, `stop` says so, or `maxMs` of
    // clock time passed; the clock moves one tick when the line is quiet.
    // The bytes carried are bounded too (the lines keep all they wrote), so
    // two sides that talk on forever end the run.
    template <typename Stop>
    void RunUntil(Stop stop, int64_t maxMs = 10 * 60 * 1000) {
        int64_t end = clock.Now() + maxMs;
        while (clock.Now() < end && Carried() < kMaxCarried && !(Done(a) && Done(b)) && !stop()) {
            bool busy = Carry(a) | Carry(b);
            busy = a.Serve() || busy;
            busy = b.Serve() || busy;
            platform::PumpPending();
            if (!busy) clock.Advance(kTickMs);
        }
        platform::PumpPending();
    }
    void Run(int64_t maxMs = 10 * 60 * 1000) {
        RunUntil([] { return false; }, maxMs);
    }
    static bool Done(const ZmodemSide& s) { return s.finish.has_value(); }
    static constexpr size_t kMaxCarried = size_t{256} << 20;
    size_t Carried() const { return carried_; }
    bool Carry(ZmodemSide& s) {
        uint32_t waiting = s.line->OutQueue();
        if (waiting == 0) return false;
        s.line->SendHeldOutput();
        carried_ += waiting;
        return true;
    }

    platform::ManualClock clock;
    ZmodemSide a;  // the sender
    ZmodemSide b;  // the receiver

private:
    size_t carried_ = 0;
};

inline void SetMtime(const std::string& path, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline time_t Mtime(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mtime : -1;
}
