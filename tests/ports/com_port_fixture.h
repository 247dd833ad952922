#pragma once
// A port over the in-memory fake line, with the serial dispatcher's threads
// running; the test thread owns the port's windows and pumps its queue.

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/message_window.h"
#include "ports/serial/com_port.h"
#include "ports/serial/fake_line.h"
#include "ports/serial/win32_dispatcher.h"
#include "tests/support/pump.h"

// Pumps the calling thread's queue until `done` holds or ~5 s pass.
inline bool PumpUntil(const std::function<bool()>& done) {
    return test_support::PumpUntil(done, std::chrono::seconds(5));
}

// Appends every byte the port's data-available messages offer to `received`.
inline void CollectInput(TZidiCustomComPort& port, std::string& received) {
    port.OnTriggerAvail = [&received](TZidiCustomComPort* cp, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) received += cp->GetChar();
    };
}

// Puts `out` through the port in odd-sized pieces, each once it fits (pumping
// meanwhile); `full` is told of each piece that did not fit at once. A piece
// that never fits, or a put that throws, fails the test and ends the loop, not
// the test, so that a far end running on another thread is still joined.
// Returns the bytes put.
inline size_t PutInOddPieces(TZidiCustomComPort& port, const std::string& out, const std::function<void()>& full = {}) {
    size_t sent = 0;
    for (size_t piece = 1; sent < out.size(); piece = piece * 7 % 1999 + 1) {
        size_t n = std::min(piece, out.size() - sent);
        if (full && port.OutBuffFree() < n) full();
        if (!PumpUntil([&] { return port.OutBuffFree() >= n; })) {
            ADD_FAILURE() << "no room for " << n << " after " << sent << " bytes; free " << port.OutBuffFree();
            break;
        }
        try {
            port.PutBlock(out.data() + sent, static_cast<uint32_t>(n));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "PutBlock of " << n << " after " << sent << " bytes, free " << port.OutBuffFree() << ": "
                          << e.what();
            break;
        }
        sent += n;
    }
    return sent;
}

struct FakePort {
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    TZidiCustomComPort port;
    std::string lastDevice;

    FakePort() {
        port.SetComNumber(1);
        port.DispatcherFactory = [this](TZidiCustomComPort& p) {
            return std::make_unique<TZidiWin32Dispatcher>(&p, line);
        };
    }
    void Open() { port.SetOpen(true); }
};
