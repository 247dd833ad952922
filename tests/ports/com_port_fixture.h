#pragma once
// A port over the in-memory fake line, with the serial dispatcher's threads
// running; the test thread owns the port's windows and pumps its queue.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/message_window.h"
#include "ports/serial/com_port.h"
#include "ports/serial/fake_line.h"
#include "ports/serial/win32_dispatcher.h"
#include "tests/support/pump.h"

// Pumps the calling thread's queue until `done` holds or ~5 s pass.
inline bool PumpUntil(const std::function<bool()>& done) {
    return test_support::PumpUntil(done, std::chrono::seconds(5));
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
