// vxfer: sends or receives files by ZMODEM or Kermit with the protocol component over one
// port, for benchmarks and tests against other programs. Exits 0 when the
// transfer ended without error, 1 with a message on stderr when it failed, 2
// on a usage error.
//
//   vxfer send|recv --zmodem [--8k] [--timeout S] (--port-fd N | --com N | --tcp HOST:PORT [--raw])
//         FILE... | [DIR]
//   vxfer send|recv --kermit [--long N] [--windows N] [--check 1|2|3] [--timeout S] (...as above)
//
// --long offers long packets of N bytes (95-1024; check type 1 then becomes 2),
// --windows offers N sliding windows (2-27), --check the block check type.
//
// --port-fd adopts an open descriptor (a pty end, a serial line, a socket) as
// a serial line; the descriptor is duplicated, so 0 works when it is also 1.
// --tcp connects to HOST:PORT through the socket port (--raw: telnet off).
// --timeout cancels a transfer that has not ended after S seconds (the
// engine's own waits are long: a silent peer takes minutes).
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <string>

#include "platform/message_window.h"
#include "ports/serial/com_port.h"
#include "ports/core/error_codes.h"
#include "ports/core/error_text.h"
#include "ports/core/exceptions.h"
#include "ports/serial/win32_dispatcher.h"
#include "ports/telnet/winsock_port.h"
#include "tools/vxfer/zmodem_engine.h"
#include "transfer/kermit.h"
#include "transfer/protocol_component.h"

namespace {

constexpr int kConnectWaitMs = 10000;
constexpr int kInSize = 64 * 1024;
constexpr int kOutSize = 1024 * 1024;
// The receiver's wait for the sender's last "OO": a sender that exits right
// after writing it may take the line down before it arrives.
constexpr int32_t kFinishWaitTicks = 36;
constexpr int32_t kFinishRetries = 3;
constexpr uintptr_t kTimeoutTimer = 1;
constexpr uintptr_t kLineWatchTimer = 2;
constexpr uint32_t kLineWatchMs = 5;

struct Options {
    bool send = false;
    bool use8k = false;
    bool kermit = false;
    int kermitLong = 0;
    int kermitWindows = 0;
    int kermitCheck = 0;
    bool raw = false;
    int fd = -1;
    int com = -1;
    int timeoutSec = 0;
    std::string tcp;
    std::deque<std::string> files;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: vxfer send|recv --zmodem [--8k] [--timeout S] (--port-fd N | --com N | --tcp HOST:PORT "
                 "[--raw]) FILE... | [DIR]\n"
                 "       vxfer send|recv --kermit [--long 95-1024] [--windows 2-27] [--check 1|2|3] [--timeout S] "
                 "(...) FILE... | [DIR]\n");
    return 2;
}

// A Kermit option's value, checked against the range the engine takes.
bool ParseKermitOption(const std::string& name, const char* text, Options& o) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0') return false;
    if (name == "--long" && v >= 95 && v <= 1024) o.kermitLong = static_cast<int>(v);
    else if (name == "--windows" && v >= 2 && v <= 27) o.kermitWindows = static_cast<int>(v);
    else if (name == "--check" && v >= 1 && v <= 3) o.kermitCheck = static_cast<int>(v);
    else return false;
    return true;
}

bool ParseArgs(int argc, char** argv, Options& o) {
    if (argc < 2) return false;
    std::string verb = argv[1];
    if (verb != "send" && verb != "recv") return false;
    o.send = verb == "send";
    bool zmodem = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--zmodem") zmodem = true;
        else if (a == "--kermit") o.kermit = true;
        else if (a == "--8k") o.use8k = true;
        else if (a == "--raw") o.raw = true;
        else if (a == "--long" || a == "--windows" || a == "--check") {
            if (i + 1 >= argc || !ParseKermitOption(a, argv[++i], o)) return false;
        } else if (a == "--port-fd" || a == "--com" || a == "--tcp" || a == "--timeout") {
            if (i + 1 >= argc) return false;
            const char* v = argv[++i];
            if (a == "--port-fd") o.fd = std::atoi(v);
            else if (a == "--com") o.com = std::atoi(v);
            else if (a == "--timeout") o.timeoutSec = std::atoi(v);
            else o.tcp = v;
        } else if (a.rfind("--", 0) == 0) return false;
        else o.files.push_back(a);
    }
    if (zmodem == o.kermit || (o.fd >= 0) + (o.com > 0) + !o.tcp.empty() != 1) return false;
    if (!o.kermit && (o.kermitLong != 0 || o.kermitWindows != 0 || o.kermitCheck != 0)) return false;
    if (!o.tcp.empty() && o.tcp.rfind(':') == std::string::npos) return false;
    return !(o.send && o.files.empty());
}

// A line whose events nobody on this thread handles: vxfer sets none of the
// port's events (the engine takes its triggers on the dispatch thread), so
// the port makes no trigger window, and no delivery waits for an empty answer
// from this thread.
class EngineOnlyPort : public TZidiCustomComPort {
protected:
    void SetTriggerWindow(bool) override {}
};

std::string Describe(const std::exception& e) {
    if (auto* z = dynamic_cast<const EZIDIException*>(&e)) {
        return std::string(e.what()) + " (code " + std::to_string(z->ErrorCode()) + ")";
    }
    return e.what();
}

std::unique_ptr<TZidiCustomComPort> MakePort(const Options& o, bool& connected) {
    connected = true;
    if (!o.tcp.empty()) {
        auto colon = o.tcp.rfind(':');
        auto ws = std::make_unique<TZidiWinsockPort>();
        ws->SetDeviceLayer(dlWinsock);
        ws->SetWsMode(wsClient);
        ws->SetWsAddress(o.tcp.substr(0, colon));
        ws->SetWsPort(o.tcp.substr(colon + 1));
        ws->SetTelnet(!o.raw);
        connected = false;
        ws->OnWsConnect = [&connected](TZidiCustomComPort*) { connected = true; };
        return ws;
    }
    auto port = std::make_unique<EngineOnlyPort>();
    if (o.fd < 0) {
        port->SetComNumber(o.com);
        return port;
    }
    int own = dup(o.fd);
    if (own < 0) throw EInOutError("cannot duplicate descriptor " + std::to_string(o.fd), 6);
    port->SetComNumber(9);  // not opened by number: the factory adopts the descriptor
    port->DispatcherFactory = [own](TZidiCustomComPort& p) {
        return std::make_unique<TZidiTAPI32Dispatcher>(&p, own);
    };
    return port;
}

// True when the far end of the descriptor has gone (a pty hung up, a socket
// closed by its peer).
bool LineHungUp(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

// Serves the loop until the socket port reports its connection.
bool WaitConnected(TZidiCustomComPort& port, const bool& connected) {
    for (int waited = 0; !connected && waited < kConnectWaitMs; ++waited) {
        if (!port.Open()) return false;
        platform::PumpPending();
        usleep(1000);
    }
    return connected;
}

// A window whose timers end the run: --timeout cancels the transfer; on a
// receive over a descriptor, a hang-up while only the sender's "OO" is missing
// ends it as done. (A sender on a pty that exits right after its "OO" hangs
// the line up, and the kernel drops what this end had not read yet; the
// engine would wait out its finish time-outs.)
platform::Hwnd StartWatchdog(const Options& o, TZidiProtocol& protocol, int& result) {
    platform::Hwnd watchdog = platform::CreateMessageWindow(
        "vxferWatchdog", [&o, &protocol, &result](platform::Hwnd, uint32_t msg, platform::WParam id, platform::LParam) {
            if (msg != platform::WM_TIMER) return platform::LResult{0};
            if (id == kLineWatchTimer) {
                if (LineHungUp(o.fd) && ZmodemAwaitsLastWord(protocol.Record())) {
                    result = 0;
                    platform::PostQuitMessage(0);
                }
                return platform::LResult{0};
            }
            std::fprintf(stderr, "vxfer: no end after %d s\n", o.timeoutSec);
            protocol.CancelProtocol();
            result = ecTimeout;
            platform::PostQuitMessage(1);
            return platform::LResult{0};
        });
    if (o.timeoutSec > 0) platform::SetTimer(watchdog, kTimeoutTimer, static_cast<uint32_t>(o.timeoutSec) * 1000u);
    if (!o.send && o.fd >= 0) platform::SetTimer(watchdog, kLineWatchTimer, kLineWatchMs);
    return watchdog;
}

void SetKermitOptions(TZidiProtocol& protocol, const Options& o) {
    protocol.SetProtocolType(ptKermit);
    if (o.kermitLong != 0) protocol.SetKermitMaxLen(o.kermitLong);
    if (o.kermitWindows != 0) protocol.SetKermitMaxWindows(o.kermitWindows);
    static constexpr TBlockCheckMethod kChecks[] = {bcmNone, bcmChecksum, bcmChecksum2, bcmCrcK};
    if (o.kermitCheck != 0) protocol.SetBlockCheckMethod(kChecks[o.kermitCheck]);
}

// Runs the transfer to its end; the component's finish code (0: success).
int Transfer(TZidiCustomComPort& port, Options& o) {
    TZidiProtocol protocol;
    protocol.SetComPort(&port);
    if (o.kermit) {
        SetKermitOptions(protocol, o);
    } else {
        protocol.SetProtocolType(ptZmodem);
        SetZmodemSubpackets8K(protocol.Record(), o.use8k);
        SetZmodemFinish(protocol.Record(), kFinishWaitTicks, kFinishRetries);
    }
    int result = -1;
    protocol.OnProtocolFinish = [&result](TZidiCustomProtocol*, int code) {
        result = code;
        platform::PostQuitMessage(0);
    };
    if (o.send) {
        protocol.OnProtocolNextFile = [&o](TZidiCustomProtocol*, std::string& name) {
            if (o.files.empty()) return;
            name = o.files.front();
            o.files.pop_front();
        };
        protocol.StartTransmit();
    } else {
        protocol.SetDestinationDirectory(o.files.empty() ? "." : o.files.front());
        protocol.StartReceive();
    }
    platform::Hwnd watchdog = StartWatchdog(o, protocol, result);
    platform::RunMessageLoop();
    platform::DestroyMessageWindow(watchdog);
    if (KermitPart* k = KermitPartOf(protocol.Record()); k != nullptr && !k->PeerError.empty()) {
        std::fprintf(stderr, "vxfer: the peer reported: %s\n", k->PeerError.c_str());
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, o)) return Usage();
    // An exception in a handler of the loop ends the run as a failure.
    std::string loopError;
    platform::SetExceptionHook([&loopError](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            loopError = Describe(e);
        } catch (...) {
            loopError = "unknown exception";
        }
        platform::PostQuitMessage(1);
    });
    std::unique_ptr<TZidiCustomComPort> port;
    int result = -1;
    const char* stage = "cannot open the port";
    try {
        bool connected = true;
        port = MakePort(o, connected);
        // Room for several 8K subpackets in flight each way. The output buffer
        // is larger than a socket's kernel buffer (about 200 KiB): when the
        // line is what limits, the engine then fills it while the output
        // thread waits for the line, and each write is large. With a smaller
        // buffer the output thread empties it as fast as the kernel takes
        // bytes, and the two threads wake each other for every subpacket.
        port->SetInSize(kInSize);
        port->SetOutSize(kOutSize);
        port->SetOpen(true);
        if (!WaitConnected(*port, connected)) {
            std::fprintf(stderr, "vxfer: not connected to %s\n", o.tcp.c_str());
            return 1;
        }
        stage = "transfer stopped";
        result = Transfer(*port, o);
        port->SetOpen(false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vxfer: %s: %s\n", stage, Describe(e).c_str());
        return 1;
    }
    if (!loopError.empty()) {
        std::fprintf(stderr, "vxfer: transfer stopped: %s\n", loopError.c_str());
        return 1;
    }
    if (result != 0) {
        std::fprintf(stderr, "vxfer: transfer failed (%d): %s\n", result, ErrorCodeText(result).c_str());
        return 1;
    }
    return 0;
}
