/*
 * Polls a serial line from a window timer until the host starts a B+ transfer. Plain text is read
 * and dropped and ENQ is answered, until a DLE turns the polling over to the protocol component's
 * start-up parser. When that reports a start, the upload or download begins and the timer stops.
 * The state between ticks belongs to the window, and it holds references, so protocol and port
 * must outlive the window.
 */
#include "tools/vxfer/bplus_start.h"

#include "ports/serial/com_port.h"
#include "transfer/protocol_component.h"

namespace {

constexpr uintptr_t kWatchTimer = 3;
constexpr uint32_t kWatchMs = 1;
constexpr char kEnq = 0x05;
constexpr char kDle = 0x10;

struct Watch {
    TZidiCustomProtocol& protocol;
    TZidiCustomComPort& port;
    bool inStart = false;
};

// One look at the line; true once the transfer has started.
bool Look(Watch& w) {
    if (w.inStart) {
        bool collecting = false, upload = false, start = false;
        w.protocol.BPlusProcessChar(true, collecting, upload, start);
        if (start) {
            if (upload)
                w.protocol.StartTransmit();
            else
                w.protocol.StartReceive();
            return true;
        }
        // When the parser stops collecting without a start, the next tick goes back to scanning
        // text.
        w.inStart = collecting;
        return false;
    }
    while (w.port.CharReady()) {
        // Peeks first, so that a DLE is still unread in the port when BPlusProcessDLE is called.
        const char c = w.port.PeekChar(1);
        if (c == kDle) {
            uint32_t timer = 0;
            w.protocol.BPlusProcessDLE(timer);
            w.inStart = true;
            return false;
        }
        w.port.GetChar();  // text in terminal mode: nobody shows it here
        if (c == kEnq) w.protocol.BPlusProcessENQ();
    }
    return false;
}

}  // namespace

platform::Hwnd StartBPlusWatch(TZidiCustomProtocol& protocol, TZidiCustomComPort& port) {
    auto* watch = new Watch{protocol, port};
    platform::Hwnd window = platform::CreateMessageWindow(
        "vxferBPlus", [watch](platform::Hwnd self, uint32_t msg, platform::WParam id, platform::LParam) {
            // Frees the state after a finished start as well as an abandoned watch; the check
            // below then returns before watch is used again.
            if (msg == platform::WM_DESTROY) delete watch;
            if (msg != platform::WM_TIMER || id != kWatchTimer) return platform::LResult{0};
            if (Look(*watch)) platform::KillTimer(self, kWatchTimer);
            return platform::LResult{0};
        });
    platform::SetTimer(window, kWatchTimer, kWatchMs);
    return window;
}
