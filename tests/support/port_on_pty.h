#pragma once
// A serial port set to the slave of a fresh pty pair, for tests and
// benchmarks that need a real line: the port sees COM `com`, the caller talks
// on the pair's master. Header-only: its users link the ports library and the
// test peers already.

#include "ports/serial/com_port.h"
#include "tests/peers/pty_pair.h"

namespace test_support {

struct PortOnPty {
    // The pair is made first and goes last, so the port never outlives its line.
    PtyPair pty;
    TZidiCustomComPort port;

    // Maps COM `com` to the slave and sets the port to it; the port is not opened,
    // so the caller can set it up (speed, buffers, events) first.
    explicit PortOnPty(int com) {
        pty.MapComNumber(com);
        port.SetComNumber(com);
    }

    // Opens the port; whether it is open.
    bool Open() {
        port.SetOpen(true);
        return port.Open();
    }
};

}  // namespace test_support
