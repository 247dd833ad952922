// Bytes per second from a real line to a painted terminal window, or through
// the terminal engine alone, on the same input.
//
// window: a writer thread puts the input on the master of a pty pair; the
//   serial port on the slave reads it on its dispatch thread and delivers it to
//   an offscreen TerminalView bound to the port (as the terminal component binds
//   it), whose Qt loop runs as the program's does: it takes each offer, runs it
//   through the engine and paints at most once a frame. The run ends when a
//   mark written after the input shows on the page. Painted frames are counted
//   while the data flows.
// engine: the emulator and screen buffer alone, fed in 4096-byte chunks with a
//   display flush after each.
// line: the window's line without the window: the same pty, port and dispatch
//   thread hand each offer to a message window on the Qt thread that only takes
//   the bytes, as the terminal takes them. window / line is what the engine and
//   the painting cost on top of the line.
// pty: the same writer and pty with a plain reader on the slave (poll, then a
//   64 KiB read): the most any reader takes from this line, the ceiling of the
//   window and of its line.
//
// usage: QT_QPA_PLATFORM=offscreen bench_terminal_ui [-e emulation] [-m MiB] [-r reps] window|engine|line|pty FILE
//   -m  uses the first MiB of FILE (default 4); -r feeds it that many times in one run
// Prints: RESULT mode=... bytes=N seconds=S MBps=R frames=F fps=P

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include "platform/message_window.h"
#include "platform/qt/qt_message_bridge.h"
#include "ports/core/error_codes.h"
#include "ports/serial/com_port.h"
#include "terminal/emulator.h"
#include "terminal/screen_buffer.h"
#include "terminal/ui/terminal_view.h"
#include "tests/peers/pty_pair.h"
#include "tests/support/port_on_pty.h"

namespace {

constexpr size_t kChunk = 4096;
constexpr int kCom = 46;
constexpr char kEndMark[] = "VEXA-BENCH-END";
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Outcome {
    double seconds = 0;
    int frames = 0;
};

Outcome EngineAlone(const std::string& data, int reps, TEmulatorType type) {
    CharsetSwitches() = TCharsetSwitches{};
    auto emu = CreateEmulator();
    emu->EmuType = type;
    TBuffer buf(200, 80, 25);
    buf.SetEmulator(emu.get());
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    const auto start = Clock::now();
    for (int r = 0; r < reps; ++r) {
        for (size_t off = 0; off < data.size(); off += kChunk) {
            buf.ProcessBlock(p + off, std::min(kChunk, data.size() - off));
            buf.FlushDisplay();
        }
    }
    return {Seconds(start), 0};
}

// Counts the paints of the window's viewport.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// After the input, a mark on the page's first row, the character sets and the
// region put back first so that it shows as written.
std::string EndMark(TEmulatorType type) {
    const bool vt = type == etVT100 || type == etVT220;
    return std::string(vt ? "\x0f\x1b(B\x1b[r" : "") + "\x1b[1;1H\x1b[2K" + kEndMark;
}

bool MarkShows(TerminalView& view) {
    // As painting sees it: a look must not run the bytes the window holds.
    const TBuffer& buf = std::as_const(view.Terminal()).Buffer();
    return std::memcmp(buf.RowChars(buf.PageTop()), kEndMark, sizeof kEndMark - 1) == 0;
}

// Opens the serial port on its pty pair; says so when it does not open.
bool OpenOnPty(test_support::PortOnPty& rig) {
    rig.port.SetInSize(32768);  // the input size the program's port asks for
    if (rig.Open()) return true;
    std::fprintf(stderr, "bench_terminal_ui: the port did not open on %s\n", rig.pty.SlavePath().c_str());
    return false;
}

// Puts the input on the pty's master `reps` times, then `tail`, on a thread of
// its own; `failed` tells the reading loop to give up.
class Writer {
public:
    Writer(PtyPair& pty, const std::string& data, int reps, std::string tail = {})
        : thread_([this, &pty, &data, reps, tail = std::move(tail)] {
              for (int r = 0; r < reps && !failed; ++r) failed = !pty.WriteAll(data, 30000);
              if (!failed && !tail.empty()) failed = !pty.WriteAll(tail, 30000);
          }) {}
    ~Writer() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    std::atomic<bool> failed{false};

private:
    std::thread thread_;
};

// True when every byte came; else says how many did.
bool AllCame(size_t got, size_t total) {
    if (got < total) std::fprintf(stderr, "bench_terminal_ui: %zu of %zu bytes came\n", got, total);
    return got >= total;
}

Outcome LineToWindow(const std::string& data, int reps, TEmulatorType type) {
    CharsetSwitches() = TCharsetSwitches{};
    test_support::PortOnPty rig(kCom);
    if (!OpenOnPty(rig)) return {};
    TZidiCustomComPort& port = rig.port;
    auto emu = CreateEmulator();
    emu->EmuType = type;
    TerminalView view;
    platform::Send(view.Window(), kMsgTermEmulator, 0, reinterpret_cast<platform::LParam>(emu.get()));
    view.resize(view.CellsSize(80, 25));
    view.show();
    QApplication::processEvents();
    platform::Send(view.Window(), kMsgTermBind, port.Dispatcher()->Handle());
    platform::Send(view.Window(), kMsgTermAttach);
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);

    const auto start = Clock::now();
    Writer writer(rig.pty, data, reps, EndMark(type));
    // The page is looked at after each turn of the loop, which sleeps until an
    // event comes as the program's loop does (processEvents with a time limit
    // would poll without sleeping and take a CPU from the line). A slow timer
    // wakes it to see a failed writer or the bound that ends a stuck run.
    const auto deadline = start + std::chrono::seconds(300);
    QTimer wake;
    wake.start(50);
    while (!MarkShows(view) && !writer.failed && Clock::now() < deadline)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    wake.stop();
    Outcome out{Seconds(start), counter.paints};
    writer.Join();
    view.viewport()->removeEventFilter(&counter);
    if (!MarkShows(view)) {
        std::fprintf(stderr, "bench_terminal_ui: the input did not all reach the page\n");
        out.seconds = 0;
    }
    platform::Send(view.Window(), kMsgTermBind, 0);
    view.hide();
    port.SetOpen(false);
    return out;
}

Outcome LineAlone(const std::string& data, int reps) {
    test_support::PortOnPty rig(kCom);
    if (!OpenOnPty(rig)) return {};
    TZidiBaseDispatcher* dispatcher = rig.port.Dispatcher();
    const size_t total = data.size() * static_cast<size_t>(reps);
    size_t got = 0;
    std::vector<uint8_t> block;
    const platform::Hwnd taker =
        platform::CreateMessageWindow("BenchLineTaker", [&](platform::Hwnd, uint32_t msg, platform::WParam w,
                                                            platform::LParam) -> platform::LResult {
            if (msg != kMsgTriggerAvail) return 0;
            const uint32_t n = std::min(static_cast<uint32_t>(w), dispatcher->InBuffUsed());
            if (block.size() < n) block.resize(n);
            if (n > 0 && dispatcher->GetBlock(block.data(), n) == ecOK) got += n;
            return 0;
        });
    dispatcher->RegisterWndTriggerHandler(taker);
    dispatcher->SetAvailTriggerLevel(1);

    const auto start = Clock::now();
    Writer writer(rig.pty, data, reps);
    const auto deadline = start + std::chrono::seconds(300);
    QTimer wake;
    wake.start(50);
    while (got < total && !writer.failed && Clock::now() < deadline)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    wake.stop();
    Outcome out{Seconds(start), 0};
    writer.Join();
    dispatcher->DeregisterWndTriggerHandler(taker);
    platform::DestroyMessageWindow(taker);
    if (!AllCame(got, total)) out.seconds = 0;
    rig.port.SetOpen(false);
    return out;
}

Outcome PtyAlone(const std::string& data, int reps) {
    PtyPair pty;
    const int slave = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) {
        std::fprintf(stderr, "bench_terminal_ui: %s did not open\n", pty.SlavePath().c_str());
        return {};
    }
    const size_t total = data.size() * static_cast<size_t>(reps);
    size_t got = 0;
    std::vector<char> buf(64 * 1024);
    const auto start = Clock::now();
    Writer writer(pty, data, reps);
    const auto deadline = start + std::chrono::seconds(300);
    while (got < total && !writer.failed && Clock::now() < deadline) {
        pollfd p{slave, POLLIN, 0};
        poll(&p, 1, 50);
        const ssize_t n = read(slave, buf.data(), buf.size());
        if (n > 0) got += static_cast<size_t>(n);
    }
    Outcome out{Seconds(start), 0};
    writer.Join();
    close(slave);
    if (!AllCame(got, total)) out.seconds = 0;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::QtMessageBridge bridge;
    int reps = 1, emulation = etANSI;
    size_t limit = 4u << 20;
    int opt;
    while ((opt = getopt(argc, argv, "e:r:m:")) != -1) {
        if (opt == 'e') emulation = std::atoi(optarg);
        else if (opt == 'm') limit = std::strtoul(optarg, nullptr, 10) << 20;
        else if (opt == 'r') reps = std::max(1, std::atoi(optarg));
        else return 2;
    }
    const std::string mode = argc - optind == 2 ? argv[optind] : "";
    if (mode != "window" && mode != "engine" && mode != "line" && mode != "pty") {
        std::fprintf(stderr, "usage: bench_terminal_ui [-e emulation] [-m MiB] [-r reps] window|engine|line|pty FILE\n");
        return 2;
    }
    std::ifstream in(argv[optind + 1], std::ios::binary);
    std::string data(limit, '\0');
    in.read(data.data(), static_cast<std::streamsize>(limit));
    data.resize(static_cast<size_t>(in.gcount()));
    if (data.empty()) {
        std::fprintf(stderr, "bench_terminal_ui: %s is empty or unreadable\n", argv[optind + 1]);
        return 2;
    }
    const auto type = static_cast<TEmulatorType>(emulation);
    const Outcome out = mode == "window" ? LineToWindow(data, reps, type)
                        : mode == "line"   ? LineAlone(data, reps)
                        : mode == "pty"    ? PtyAlone(data, reps)
                                           : EngineAlone(data, reps, type);
    if (out.seconds <= 0) return 1;
    const double bytes = static_cast<double>(data.size()) * reps;
    std::printf("RESULT mode=%s bytes=%.0f seconds=%.6f MBps=%.1f frames=%d fps=%.1f\n", mode.c_str(),
                bytes, out.seconds, bytes / out.seconds / 1e6, out.frames, out.frames / out.seconds);
    return 0;
}
