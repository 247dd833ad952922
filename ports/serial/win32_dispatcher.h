#pragma once
// The dispatcher of a serial line: three threads per open port over a line
// device (termios, or the in-memory fake line of the tests).
//
//  - the comm-event thread waits for device events and hands each to the
//    dispatch thread, in lock step;
//  - the dispatch thread reads input, runs the trigger checks and delivers,
//    waking at least every 50 ms;
//  - the output thread writes the output buffer to the line.
//
// A close asked for during a delivery is finished by the dispatch thread once
// the delivery returns. Threads are always joined before the descriptor is
// closed.

#include <memory>

#include "ports/core/dispatcher.h"

class TZidiWin32Dispatcher : public TZidiBaseDispatcher {
public:
    // `line` null: a termios serial line.
    explicit TZidiWin32Dispatcher(TZidiCustomComPort* owner, std::shared_ptr<DeviceLayer> line = nullptr);
    ~TZidiWin32Dispatcher() override;
    // True while any of the three threads still runs.
    bool ThreadsRunning() const;
};

// The same dispatcher over a descriptor the telephony provider opened and
// hands over (-1: none, which makes the open fail with -2007).
class TZidiTAPI32Dispatcher : public TZidiWin32Dispatcher {
public:
    TZidiTAPI32Dispatcher(TZidiCustomComPort* owner, int fd);
};
