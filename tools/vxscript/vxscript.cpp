// vxscript: runs a script file on a port, printing what it displays.
//
//   vxscript [--port-fd N] [--com N] [--timeout S] SCRIPT
//
// --port-fd adopts an open descriptor (a pty end, a serial line, a socket) as
// the port, opened before the script starts; --com opens COM n (VEXA_COM<n>
// may name its device); with neither, the script opens what it needs itself
// (INITPORT, OPENCLIENT). The result goes to standard error; the exit status
// is 0 for SUCCESS (1), 1 for any other result, 2 when the script does not
// compile or cannot be read, 3 on the time-out.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "platform/message_window.h"
#include "ports/serial/win32_dispatcher.h"
#include "script/script_component.h"
#include "transfer/protocol_component.h"

namespace {

constexpr uintptr_t kTimeoutTimer = 1;
constexpr int kDrainWaitMs = 60000;

struct Options {
    int fd = -1;
    int com = 0;
    int timeoutSec = 0;
    std::string script;
};

[[noreturn]] void Usage() {
    std::fprintf(stderr, "usage: vxscript [--port-fd N] [--com N] [--timeout S] SCRIPT\n");
    std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> int {
            if (i + 1 >= argc) Usage();
            char* end = nullptr;
            long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < 0 || v > 1000000) Usage();
            return static_cast<int>(v);
        };
        if (a == "--port-fd") o.fd = value();
        else if (a == "--com") o.com = value();
        else if (a == "--timeout") o.timeoutSec = value();
        else if (!a.empty() && a[0] == '-') Usage();
        else if (o.script.empty()) o.script = a;
        else Usage();
    }
    if (o.script.empty()) Usage();
    return o;
}

// Displayed text as it was written, controls and all.
void Show(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The script's terminal: what it writes (transfer results) goes to standard output.
class StdoutTerminal : public ScriptTerminalLink {
public:
    bool Active() const override { return active_; }
    void SetActive(bool on) override { active_ = on; }
    void WriteString(const std::string& text) override { Show(text + "\n"); }
    void FlushDisplay() override {}
    void SetCapture(TCaptureMode) override {}
    void SetCaptureFile(const std::string&) override {}
    void AttachPort(TZidiCustomComPort*) override {}
    void DetachPort(TZidiCustomComPort*) override {}

private:
    bool active_ = true;
};

// Waits until the port has sent what it holds (the line's pace may be slow).
void Drain(TZidiCustomComPort& port) {
    for (int waited = 0; port.Open() && port.OutBuffUsed() > 0 && waited < kDrainWaitMs; ++waited) {
        platform::PumpPending();
        usleep(1000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o = ParseOptions(argc, argv);
    TZidiWinsockPort port;
    port.SetAutoOpen(false);
    TZidiProtocol protocol;
    protocol.SetComPort(&port);
    TZidiScript script;
    script.SetComPort(&port);
    script.SetProtocol(&protocol);
    StdoutTerminal terminal;
    script.SetTerminalLink(&terminal);
    script.SetDisplayToTerminal(false);  // DISPLAY text comes through OnScriptDisplay
    int result = -1;
    script.OnScriptDisplay = [](TZidiCustomScript*, const std::string& msg) { Show(msg); };
    script.OnScriptFinish = [&result](TZidiCustomScript*, int r) {
        result = r;
        platform::PostQuitMessage(0);
    };
    try {
        if (o.fd >= 0) {
            int own = dup(o.fd);
            if (own < 0) throw std::runtime_error("cannot use descriptor " + std::to_string(o.fd));
            port.SetComNumber(9);  // not opened by number: the factory adopts the descriptor
            port.DispatcherFactory = [own](TZidiCustomComPort& p) {
                return std::make_unique<TZidiTAPI32Dispatcher>(&p, own);
            };
            port.SetOpen(true);
        } else if (o.com > 0) {
            port.SetComNumber(o.com);
            port.SetOpen(true);
        }
        script.SetScriptFile(o.script);
        script.CompileScript();
    } catch (const Eerror&) {
        std::fprintf(stderr, "vxscript: error in line number %d - %s\n", script.ErrLineNum(), script.ErrDesc().c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vxscript: %s\n", e.what());
        return 2;
    }
    bool timedOut = false;
    platform::Hwnd watchdog = platform::CreateMessageWindow(
        "vxscriptWatchdog", [&](platform::Hwnd, uint32_t msg, platform::WParam, platform::LParam) {
            if (msg == platform::WM_TIMER) {
                timedOut = true;
                script.CancelScript();
            }
            return platform::LResult{0};
        });
    if (o.timeoutSec > 0) platform::SetTimer(watchdog, kTimeoutTimer, static_cast<uint32_t>(o.timeoutSec) * 1000u);
    try {
        script.StartScript();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vxscript: %s\n", e.what());
        return 2;
    }
    if (script.Running()) platform::RunMessageLoop();
    Drain(port);
    std::fprintf(stderr, "vxscript: result %d%s\n", result, timedOut ? " (timed out)" : "");
    int status = timedOut ? 3 : result == 1 ? 0 : 1;
    if (o.fd >= 0) {
        // Closing the port purges the line's queue, and on a pty that drops what
        // the far end has not read yet: the descriptor is left to the exit.
        tcdrain(o.fd);
        std::fflush(nullptr);
        _exit(status);
    }
    platform::DestroyMessageWindow(watchdog);
    port.SetOpen(false);
    return status;
}
