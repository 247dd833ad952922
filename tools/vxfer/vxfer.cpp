// vxfer: sends or receives files by ZMODEM with the protocol component over one
// port, for benchmarks and tests against other programs. Exits 0 when the
// transfer ended without error, 1 with a message on stderr when it failed, 2
// on a usage error.
//
//   vxfer send|recv --zmodem [--8k] (--port-fd N | --com N | --tcp HOST:PORT [--raw]) FILE... | [DIR]
//
// --port-fd adopts an open descriptor (a pty end, a serial line, a socket) as
// a serial line; the descriptor is duplicated, so 0 works when it is also 1.
// --tcp connects to HOST:PORT through the socket port (--raw: telnet off).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <string>

#include "platform/message_window.h"
#include "ports/com_port.h"
#include "ports/error_text.h"
#include "ports/exceptions.h"
#include "ports/win32_dispatcher.h"
#include "ports/winsock_port.h"
#include "tools/vxfer/zmodem_engine.h"
#include "transfer/protocol_component.h"

namespace {

constexpr int kConnectWaitMs = 10000;
// The receiver's wait for the sender's last "OO": a sender that exits right
// after writing it may take the line down before it arrives.
constexpr int32_t kFinishWaitTicks = 36;
constexpr int32_t kFinishRetries = 3;

struct Options {
    bool send = false;
    bool use8k = false;
    bool raw = false;
    int fd = -1;
    int com = -1;
    std::string tcp;
    std::deque<std::string> files;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: vxfer send|recv --zmodem [--8k] (--port-fd N | --com N | --tcp HOST:PORT [--raw]) "
                 "FILE... | [DIR]\n");
    return 2;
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
        else if (a == "--8k") o.use8k = true;
        else if (a == "--raw") o.raw = true;
        else if (a == "--port-fd" || a == "--com" || a == "--tcp") {
            if (i + 1 >= argc) return false;
            const char* v = argv[++i];
            if (a == "--port-fd") o.fd = std::atoi(v);
            else if (a == "--com") o.com = std::atoi(v);
            else o.tcp = v;
        } else if (a.rfind("--", 0) == 0) return false;
        else o.files.push_back(a);
    }
    if (!zmodem || (o.fd >= 0) + (o.com > 0) + !o.tcp.empty() != 1) return false;
    if (!o.tcp.empty() && o.tcp.rfind(':') == std::string::npos) return false;
    return !(o.send && o.files.empty());
}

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
        ws->SetWsMode(wsClient);
        ws->SetWsAddress(o.tcp.substr(0, colon));
        ws->SetWsPort(o.tcp.substr(colon + 1));
        ws->SetTelnet(!o.raw);
        connected = false;
        ws->OnWsConnect = [&connected](TZidiCustomComPort*) { connected = true; };
        return ws;
    }
    auto port = std::make_unique<TZidiCustomComPort>();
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

// Serves the loop until the socket port reports its connection.
bool WaitConnected(TZidiCustomComPort& port, const bool& connected) {
    for (int waited = 0; !connected && waited < kConnectWaitMs; ++waited) {
        if (!port.Open()) return false;
        platform::PumpPending();
        usleep(1000);
    }
    return connected;
}

// Runs the transfer to its end; the component's finish code (0: success).
int Transfer(TZidiCustomComPort& port, Options& o) {
    RegisterZmodemEngine();
    TZidiProtocol protocol;
    protocol.SetComPort(&port);
    protocol.SetProtocolType(ptZmodem);
    SetZmodemSubpackets8K(protocol.Record(), o.use8k);
    SetZmodemFinish(protocol.Record(), kFinishWaitTicks, kFinishRetries);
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
    platform::RunMessageLoop();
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
        // Room for several 8K subpackets in flight each way.
        port->SetInSize(65536);
        port->SetOutSize(65536);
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
