// vxfer: sends or receives files with the protocol component over one port,
// for benchmarks, tests against other programs and use at a shell.
//
//   vxfer send|recv PROTOCOL [--8k] [--timeout S] (--port-fd N | --com N | --tcp HOST:PORT [--raw])
//         FILE... | [DIR] | FILE
//
// PROTOCOL is one of the flags of kProtocols below. A batch protocol sends
// every FILE and receives into DIR (default "."); the others send one FILE
// and receive into FILE (an ASCII receive ends at a Ctrl-Z or after 20 s of
// quiet).
//
// --port-fd adopts an open descriptor (a tty, a pty end, a socket) as a
// serial line; the descriptor is duplicated, so 0 works when it is also 1.
// --tcp connects to HOST:PORT through the socket port (--raw: telnet off).
// --timeout cancels a transfer that has not ended after S seconds.
//
// With --kermit, --long offers long packets of N bytes (95-1024; check type 1
// then becomes 2), --windows offers N sliding windows (2-27), --check the
// block check type (1, 2 or 3).
//
// With --bplus the host starts the transfer: vxfer answers it as the B+
// terminal does and serves the upload or download the host asks for, with
// files under DIR (--2k: upload in blocks of the agreed size).
//
// One line per file goes to stderr (stdout may be the line itself): sent,
// received, skipped or failed, with the reason. Exit status: 0 when every
// file went through, 1 when a file was skipped or failed or the transfer
// failed, 2 on a usage error.
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <string>

#include "platform/data_dir.h"
#include "platform/message_window.h"
#include "ports/core/error_codes.h"
#include "ports/core/error_text.h"
#include "ports/core/exceptions.h"
#include "ports/serial/com_port.h"
#include "ports/serial/win32_dispatcher.h"
#include "ports/telnet/winsock_port.h"
#include "tools/vxfer/bplus_start.h"
#include "transfer/kermit.h"
#include "transfer/protocol_component.h"
#include "transfer/zmodem.h"

namespace {

constexpr int kConnectWaitMs = 10000;
constexpr int kInSize = 64 * 1024;
constexpr int kOutSize = 1024 * 1024;
// The receiver's wait for the sender's last "OO": a sender that exits right
// after writing it may take the line down before it arrives.
constexpr int32_t kFinishWaitTicks = 36;
constexpr int32_t kFinishRetries = 3;
constexpr uintptr_t kTimeoutTimer = 1;

struct Options;

// A protocol vxfer offers: its flag, its type, whether it carries a batch
// of named files, what it sets on the record beyond the component, and how a
// transfer starts when not by the component's StartTransmit/StartReceive (a
// transfer the far end starts): a window to destroy after the run, or 0.
struct ProtocolChoice {
    const char* flag;
    TProtocolType type;
    bool batch;
    void (*configure)(ProtocolRecord& rec, const Options& o);
    platform::Hwnd (*start)(TZidiProtocol& protocol, TZidiCustomComPort& port, const Options& o) = nullptr;
};

struct Options {
    bool send = false;
    const ProtocolChoice* protocol = nullptr;
    bool use8k = false;
    bool bp2k = false;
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

void ConfigureZmodem(ProtocolRecord& rec, const Options& o) {
    ZmodemSet8K(rec, o.use8k);
    ZmodemSetFinishRetry(rec, kFinishWaitTicks, kFinishRetries);
}

void ConfigureBPlus(ProtocolRecord& rec, const Options& o) {
    if (o.bp2k) rec.Options |= apBP2KTransmit;
}

// The host starts a B+ transfer: its requests are answered as the terminal does.
platform::Hwnd StartBPlus(TZidiProtocol& protocol, TZidiCustomComPort& port, const Options& o) {
    protocol.SetDestinationDirectory((o.files.empty() ? std::string(".") : o.files.front()) + "/");
    return StartBPlusWatch(protocol, port);
}

constexpr ProtocolChoice kProtocols[] = {
    {"--xmodem", ptXmodem, false, nullptr},
    {"--xmodem-crc", ptXmodemCRC, false, nullptr},
    {"--xmodem-1k", ptXmodem1K, false, nullptr},
    {"--xmodem-1kg", ptXmodem1KG, false, nullptr},
    {"--ymodem", ptYmodem, true, nullptr},
    {"--ymodem-g", ptYmodemG, true, nullptr},
    {"--zmodem", ptZmodem, true, ConfigureZmodem},
    {"--kermit", ptKermit, true, nullptr},
    {"--ascii", ptAscii, false, nullptr},
    {"--bplus", ptBPlus, true, ConfigureBPlus, StartBPlus},
};

void PrintUsage(FILE* to) {
    std::string flags;
    for (const auto& p : kProtocols) flags += (flags.empty() ? "" : "|") + std::string(p.flag);
    std::fprintf(to,
                 "usage: vxfer send|recv %s [--8k] [--2k] [--long N] [--windows N] [--check 1|2|3] [--timeout S] (--port-fd N | --com N | --tcp HOST:PORT [--raw]) "
                 "FILE... | [DIR] | FILE\n",
                 flags.c_str());
}

int Usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "vxfer: %s\n", why.c_str());
    PrintUsage(stderr);
    return 2;
}

bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

bool ParseNumber(const char* text, int& out) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 1'000'000'000) return false;
    out = static_cast<int>(v);
    return true;
}

// A Kermit option's value, checked against the range the engine takes.
bool ParseKermitOption(const std::string& name, const char* text, Options& o) {
    int v = 0;
    if (!ParseNumber(text, v)) return false;
    if (name == "--long" && v >= 95 && v <= 1024) o.kermitLong = v;
    else if (name == "--windows" && v >= 2 && v <= 27) o.kermitWindows = v;
    else if (name == "--check" && v >= 1 && v <= 3) o.kermitCheck = v;
    else return false;
    return true;
}

void SetKermitOptions(TZidiProtocol& protocol, const Options& o) {
    if (o.kermitLong != 0) protocol.SetKermitMaxLen(o.kermitLong);
    if (o.kermitWindows != 0) protocol.SetKermitMaxWindows(o.kermitWindows);
    static constexpr TBlockCheckMethod kChecks[] = {bcmNone, bcmChecksum, bcmChecksum2, bcmCrcK};
    if (o.kermitCheck != 0) protocol.SetBlockCheckMethod(kChecks[o.kermitCheck]);
}

// The options, or an empty text naming what is wrong with them.
std::string ParseArgs(int argc, char** argv, Options& o) {
    if (argc < 2) return "no command";
    std::string verb = argv[1];
    if (verb != "send" && verb != "recv") return "the command is send or recv, not \"" + verb + "\"";
    o.send = verb == "send";
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        const ProtocolChoice* choice = nullptr;
        for (const auto& p : kProtocols) {
            if (a == p.flag) choice = &p;
        }
        if (choice != nullptr) {
            if (o.protocol != nullptr && o.protocol != choice) return "more than one protocol given";
            o.protocol = choice;
        } else if (a == "--8k") {
            o.use8k = true;
        } else if (a == "--2k") {
            o.bp2k = true;
        } else if (a == "--raw") {
            o.raw = true;
        } else if (a == "--long" || a == "--windows" || a == "--check") {
            if (i + 1 >= argc) return a + " needs a value";
            const char* v = argv[++i];
            if (!ParseKermitOption(a, v, o)) return a + " is out of its range: \"" + v + "\"";
        } else if (a == "--port-fd" || a == "--com" || a == "--tcp" || a == "--timeout") {
            if (i + 1 >= argc) return a + " needs a value";
            const char* v = argv[++i];
            bool ok = true;
            if (a == "--port-fd") ok = ParseNumber(v, o.fd);
            else if (a == "--com") ok = ParseNumber(v, o.com) && o.com > 0;
            else if (a == "--timeout") ok = ParseNumber(v, o.timeoutSec);
            else o.tcp = v;
            if (!ok) return a + " takes a number, not \"" + v + "\"";
        } else if (a.rfind("--", 0) == 0) {
            return "unknown option " + a;
        } else {
            o.files.push_back(a);
        }
    }
    if (o.protocol == nullptr) return "no protocol given";
    if (o.protocol->type != ptKermit && (o.kermitLong != 0 || o.kermitWindows != 0 || o.kermitCheck != 0))
        return "--long, --windows and --check go with --kermit";
    if ((o.fd >= 0) + (o.com > 0) + !o.tcp.empty() != 1) return "give exactly one of --port-fd, --com, --tcp";
    if (!o.tcp.empty() && o.tcp.rfind(':') == std::string::npos) return "--tcp wants HOST:PORT";
    if (o.send && o.files.empty() && o.protocol->start == nullptr) return "nothing to send";
    if (!o.protocol->batch && o.files.size() != 1) return std::string(o.protocol->flag) + " moves exactly one FILE";
    if (o.protocol->batch && !o.send && o.files.size() > 1) return "receive into one DIR";
    return "";
}

// A descriptor that can be a line: a terminal (a pty end, a serial line) or
// a socket. Empty when it can, else what it is.
std::string LineDescriptorProblem(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return std::strerror(errno);
    if (S_ISSOCK(info.st_mode) || isatty(fd)) return "";
    if (S_ISFIFO(info.st_mode)) return "a pipe, not a terminal or socket";
    if (S_ISREG(info.st_mode)) return "a regular file, not a terminal or socket";
    if (S_ISCHR(info.st_mode)) return "a device that is not a terminal";
    return "not a terminal or socket";
}

// " (path)" of what the descriptor is open on, when the system says.
std::string DescriptorName(int fd) {
    char target[512];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return n > 0 ? " (" + std::string(target, static_cast<size_t>(n)) + ")" : "";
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

std::string CodeText(int code) { return ErrorCodeText(code) + " (" + std::to_string(code) + ")"; }

struct Connection {
    bool connected = true;
    int error = 0;
};

std::unique_ptr<TZidiCustomComPort> MakePort(const Options& o, Connection& link) {
    if (!o.tcp.empty()) {
        auto colon = o.tcp.rfind(':');
        auto ws = std::make_unique<TZidiWinsockPort>();
        ws->SetDeviceLayer(dlWinsock);
        ws->SetWsMode(wsClient);
        ws->SetWsAddress(o.tcp.substr(0, colon));
        ws->SetWsPort(o.tcp.substr(colon + 1));
        ws->SetTelnet(!o.raw);
        link.connected = false;
        ws->OnWsConnect = [&link](TZidiCustomComPort*) { link.connected = true; };
        ws->OnWsError = [&link](TZidiCustomComPort*, int code) {
            if (!link.connected) link.error = code;
        };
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

// Serves the loop until the socket port reports its connection or its failure.
bool WaitConnected(TZidiCustomComPort& port, const Connection& link) {
    for (int waited = 0; !link.connected && link.error == 0 && waited < kConnectWaitMs; ++waited) {
        if (!port.Open()) return false;
        platform::PumpPending();
        usleep(1000);
    }
    return link.connected;
}

// One line per file, and the count of files that did not go through.
class FileReport {
public:
    explicit FileReport(TZidiProtocol& protocol) : protocol_(protocol) {}

    void Error(int code) { lastError_ = code; }
    void Log(uint16_t code) {
        std::string path = platform::ToForwardSlashes(protocol_.FileName());
        // A failure logged after the engine let go of its name is the last started file's.
        if (path.empty()) path = started_.empty() ? "(no file had started)" : started_;
        switch (code) {
        case lfReceiveStart:
        case lfTransmitStart:
            lastError_ = 0;
            started_ = path;
            inFile_ = true;
            return;
        case lfReceiveOk: Line("received", path, Size()); inFile_ = false; return;
        case lfTransmitOk: Line("sent", path, Size()); inFile_ = false; return;
        case lfReceiveSkip:
        case lfTransmitSkip: Line("skipped", path, Reason()); break;
        default: Line("failed", path, Reason()); break;
        }
        ++failures_;
    }
    // A file passed over before the engine saw it.
    void Skipped(const std::string& path, const std::string& why) {
        Line("skipped", path, why);
        ++failures_;
    }
    int Failures() const { return failures_; }
    // Where the transfer stood when it ended: at a file that did not go
    // through, after the last one that did, or before any.
    std::string Position() const {
        if (started_.empty()) return " before any file started";
        return inFile_ ? " at " + started_ : " after " + started_ + ", before the transfer's end";
    }

private:
    std::string Size() const { return std::to_string(protocol_.FileLength()) + " bytes"; }
    // The failure's own text: its error, else the engine's status when that
    // is not "OK" (a status set after the log, such as a cancel's).
    std::string Reason() const {
        if (lastError_ != 0) return CodeText(lastError_);
        int status = protocol_.ProtocolStatusCode();
        if (status != psOK) return protocol_.StatusMessage(static_cast<uint32_t>(status));
        return "stopped before its end";
    }
    static void Line(const char* what, const std::string& path, const std::string& detail) {
        std::fprintf(stderr, "vxfer: %s %s: %s\n", what, path.c_str(), detail.c_str());
    }

    TZidiProtocol& protocol_;
    std::string started_;
    bool inFile_ = false;
    int lastError_ = 0;
    int failures_ = 0;
};

// A window whose timer cancels a transfer that has run for --timeout seconds.
platform::Hwnd StartWatchdog(const Options& o, TZidiProtocol& protocol, FileReport& report, int& result) {
    platform::Hwnd watchdog = platform::CreateMessageWindow(
        "vxferWatchdog", [&o, &protocol, &report, &result](platform::Hwnd, uint32_t msg, platform::WParam, platform::LParam) {
            if (msg != platform::WM_TIMER) return platform::LResult{0};
            std::fprintf(stderr, "vxfer: no end after %d s\n", o.timeoutSec);
            report.Error(ecTimeout);
            protocol.CancelProtocol();
            result = ecTimeout;
            platform::PostQuitMessage(1);
            return platform::LResult{0};
        });
    if (o.timeoutSec > 0) platform::SetTimer(watchdog, kTimeoutTimer, static_cast<uint32_t>(o.timeoutSec) * 1000u);
    return watchdog;
}

// The next file that can be read; those that cannot are reported and passed
// over, so a batch goes on without them.
std::string NextReadableFile(Options& o, FileReport& report) {
    while (!o.files.empty()) {
        std::string name = o.files.front();
        o.files.pop_front();
        struct stat info {};
        if (stat(name.c_str(), &info) != 0) {
            report.Skipped(name, std::strerror(errno));
        } else if (S_ISDIR(info.st_mode)) {
            report.Skipped(name, "a directory");
        } else if (access(name.c_str(), R_OK) != 0) {
            report.Skipped(name, std::strerror(errno));
        } else {
            return name;
        }
    }
    return "";
}

struct Outcome {
    int finish = -1;  // the component's finish code (0: success)
    int failures = 0;
    std::string position;
};

Outcome Transfer(TZidiCustomComPort& port, Options& o) {
    TZidiProtocol protocol;
    protocol.SetComPort(&port);
    protocol.SetProtocolType(o.protocol->type);
    if (o.protocol->configure != nullptr) o.protocol->configure(protocol.Record(), o);
    if (o.protocol->type == ptKermit) SetKermitOptions(protocol, o);
    FileReport report(protocol);
    Outcome out;
    protocol.OnProtocolFinish = [&out](TZidiCustomProtocol*, int code) {
        if (out.finish != ecTimeout) out.finish = code;  // a --timeout's cancel stays a time-out
        platform::PostQuitMessage(0);
    };
    protocol.OnProtocolError = [&report](TZidiCustomProtocol*, int code) { report.Error(code); };
    protocol.OnProtocolLog = [&report](TZidiCustomProtocol*, uint16_t code) { report.Log(code); };
    protocol.OnProtocolNextFile = [&o, &report](TZidiCustomProtocol*, std::string& name) {
        name = NextReadableFile(o, report);
    };
    platform::Hwnd started = 0;
    if (o.protocol->start != nullptr) {
        started = o.protocol->start(protocol, port, o);
    } else if (o.send) {
        protocol.StartTransmit();
    } else if (o.protocol->batch) {
        protocol.SetDestinationDirectory(o.files.empty() ? "." : o.files.front());
        protocol.StartReceive();
    } else {
        protocol.SetFileName(o.files.front());
        protocol.StartReceive();
    }
    platform::Hwnd watchdog = StartWatchdog(o, protocol, report, out.finish);
    platform::RunMessageLoop();
    platform::DestroyMessageWindow(watchdog);
    if (started != 0) platform::DestroyMessageWindow(started);
    out.failures = report.Failures();
    out.position = report.Position();
    if (KermitPart* k = KermitPartOf(protocol.Record()); k != nullptr && !k->PeerError.empty())
        std::fprintf(stderr, "vxfer: the peer reported: %s\n", k->PeerError.c_str());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (AsksForHelp(argc, argv)) {
        PrintUsage(stdout);
        return 0;
    }
    Options o;
    if (std::string why = ParseArgs(argc, argv, o); !why.empty()) return Usage(why);
    if (o.fd >= 0) {
        if (std::string problem = LineDescriptorProblem(o.fd); !problem.empty()) {
            std::fprintf(stderr, "vxfer: --port-fd %d%s: %s\n", o.fd, DescriptorName(o.fd).c_str(), problem.c_str());
            return 1;
        }
    }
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
    Outcome outcome;
    std::string stage = !o.tcp.empty() ? "cannot connect to " + o.tcp
                        : o.com > 0    ? "cannot open COM" + std::to_string(o.com)
                                       : "cannot use descriptor " + std::to_string(o.fd);
    try {
        Connection link;
        port = MakePort(o, link);
        // Room for several 8K subpackets in flight each way. The output buffer
        // is larger than a socket's kernel buffer (about 200 KiB): when the
        // line is what limits, the engine then fills it while the output
        // thread waits for the line, and each write is large. With a smaller
        // buffer the output thread empties it as fast as the kernel takes
        // bytes, and the two threads wake each other for every subpacket.
        port->SetInSize(kInSize);
        port->SetOutSize(kOutSize);
        port->SetOpen(true);
        if (!WaitConnected(*port, link)) {
            std::string why = link.error != 0 ? CodeText(link.error) : "no answer";
            std::fprintf(stderr, "vxfer: %s: %s\n", stage.c_str(), why.c_str());
            return 1;
        }
        stage = "transfer stopped";
        outcome = Transfer(*port, o);
        // A terminal line keeps what the port wrote until the far end reads
        // it; closing earlier would hang up on it (an ASCII send has no
        // acknowledgement that waits for that).
        if (o.fd >= 0 && isatty(o.fd)) tcdrain(o.fd);
        port->SetOpen(false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vxfer: %s: %s\n", stage.c_str(), Describe(e).c_str());
        return 1;
    }
    if (!loopError.empty()) {
        std::fprintf(stderr, "vxfer: transfer stopped: %s\n", loopError.c_str());
        return 1;
    }
    if (outcome.finish != 0) {
        std::fprintf(stderr, "vxfer: transfer failed%s: %s\n", outcome.position.c_str(), CodeText(outcome.finish).c_str());
        return 1;
    }
    return outcome.failures == 0 ? 0 : 1;
}
