// Bytes per second from the line to a painted terminal window, beside the
// terminal engine alone, in one run on the same input. The line is the
// in-memory fake line under a dispatcher; each 4096-byte read is delivered to
// the window (data-available message), which runs it through the engine and
// repaints what changed; the Qt loop, serving the window's message queue as the
// program does, then runs once before the next read (paints come at most once a
// frame).
//
// usage: QT_QPA_PLATFORM=offscreen bench_terminal_ui [-e emulation] [-r reps] [-m MiB] FILE...
//   -m  use the first MiB of each input (default 4)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

#include <QApplication>

#include "ports/core/dispatcher.h"
#include "platform/qt/qt_message_bridge.h"
#include "ports/serial/fake_line.h"
#include "terminal/emulator.h"
#include "terminal/screen_buffer.h"
#include "terminal/ui/terminal_view.h"

namespace {

constexpr size_t kChunk = 4096;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double EngineAlone(const std::string& data, TEmulatorType type) {
    CharsetSwitches() = TCharsetSwitches{};
    auto emu = CreateEmulator();
    emu->EmuType = type;
    TBuffer buf(200, 80, 25);
    buf.SetEmulator(emu.get());
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    const auto start = Clock::now();
    for (size_t off = 0; off < data.size(); off += kChunk) {
        buf.ProcessBlock(p + off, std::min(kChunk, data.size() - off));
        buf.FlushDisplay();
    }
    return data.size() / Seconds(start);
}

double LineToWindow(const std::string& data, TEmulatorType type) {
    CharsetSwitches() = TCharsetSwitches{};
    auto line = std::make_shared<FakeLine>();
    TZidiBaseDispatcher dispatcher(nullptr, line);
    if (dispatcher.InitPort("/dev/fake", 115200, 0, 8, 1, 8192, 4096) != 0) return 0;
    auto emu = CreateEmulator();
    emu->EmuType = type;
    TerminalView view;
    platform::Send(view.Window(), kMsgTermEmulator, 0, reinterpret_cast<platform::LParam>(emu.get()));
    view.resize(view.CellsSize(80, 25));
    view.show();
    QApplication::processEvents();
    platform::Send(view.Window(), kMsgTermBind, dispatcher.Handle());
    platform::Send(view.Window(), kMsgTermAttach);
    const auto start = Clock::now();
    for (size_t off = 0; off < data.size(); off += kChunk) {
        line->Receive(std::string_view(data).substr(off, kChunk));
        if (uint32_t events = line->TakeEvents()) dispatcher.HandleComEvent(events);
        QApplication::processEvents();  // paints what the read changed
    }
    const double rate = data.size() / Seconds(start);
    view.hide();
    dispatcher.DonePort();
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::QtMessageBridge bridge;
    int reps = 3, emulation = etANSI;
    size_t limit = 4u << 20;
    int opt;
    while ((opt = getopt(argc, argv, "e:r:m:")) != -1) {
        if (opt == 'e') emulation = std::atoi(optarg);
        else if (opt == 'm') limit = std::strtoul(optarg, nullptr, 10) << 20;
        else if (opt == 'r') reps = std::max(1, std::atoi(optarg));
        else return 2;
    }
    std::printf("%-12s %14s %14s %7s\n", "input", "engine B/s", "window B/s", "ratio");
    for (int i = optind; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string data(limit, '\0');
        in.read(data.data(), static_cast<std::streamsize>(limit));
        data.resize(static_cast<size_t>(in.gcount()));
        if (data.empty()) continue;
        double engine = 0, window = 0;
        for (int r = 0; r < reps; ++r) {
            engine = std::max(engine, EngineAlone(data, TEmulatorType(emulation)));
            window = std::max(window, LineToWindow(data, TEmulatorType(emulation)));
        }
        const char* name = std::strrchr(argv[i], '/') ? std::strrchr(argv[i], '/') + 1 : argv[i];
        std::printf("%-12s %14.0f %14.0f %6.1f%%\n", name, engine, window, 100.0 * window / engine);
    }
    return 0;
}
