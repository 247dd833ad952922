// The program's main window, offscreen, receiving a file by the ZMODEM
// auto-start: sz runs (behind socat) on the master of a pty pair whose slave
// the window opened by -OPEN. Prints the seconds that REPS transfers took, each from the start of
// sz to the window's finish with sz gone.
//
// usage: bench_window_zmodem FILE REPS WORKDIR

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "app/main_form.h"
#include "app/message_box.h"
#include "app/start_block.h"
#include "platform/qt/qt_message_bridge.h"
#include "tests/support/peer_process.h"

namespace {

// sz runs behind socat, which joins it to the master: sz's own terminal calls
// then reach a socket, not the pair. Run on the master itself, sz flushes the
// pair as it exits (TCIOFLUSH after its last "OO"), which may drop that "OO"
// before the window reads it; the window then waits its whole finish wait
// (about 20 s) for it, a stall of the harness, not of the line.
test_support::PeerProcess StartSz(int master, const std::string& file) {
    using test_support::Stdio;
    const std::filesystem::path path(file);
    return test_support::PeerProcess(
        {"socat", "-b", "65536", "-t", "0.05", "FD:" + std::to_string(master), "EXEC:sz -q " + path.filename().string()},
        {.err = Stdio::Null(), .dir = path.parent_path().string()});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_window_zmodem FILE REPS WORKDIR\n");
        return 2;
    }
    const std::string file = std::filesystem::absolute(argv[1]).string(), work = argv[3];
    const int reps = std::atoi(argv[2]);
    int master = -1, slave = -1;
    char slaveName[256] = {};
    if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) return 1;
    termios raw{};
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
    std::filesystem::create_directories(work + "/home");
    setenv("VEXA_COM1", slaveName, 1);
    setenv("VEXA_HOME", (work + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    QApplication app(argc, argv);
    platform::QtMessageBridge bridge;
    SetMessageBoxAnswerer([](QMessageBox::Icon, const QString& text, QMessageBox::StandardButtons) {
        std::fprintf(stderr, "box: %s\n", text.toLocal8Bit().constData());
        return QMessageBox::Ok;
    });
    TProgramForms forms = CreateProgramForms({"-OPEN", "1", "115200"});
    TMainform& w = *forms.Mainform;
    w.show();
    while (!w.Started()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!w.Comport.Open()) return 1;
    const std::string received = w.Settings.Download + "/" + std::filesystem::path(file).filename().string();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) {
        // A file already there could be skipped by the sender's choice.
        std::filesystem::remove(received);
        test_support::PeerProcess sz = StartSz(master, file);
        bool started = false, exited = false;
        // The program's own loop runs the transfer; a timer looks for its end.
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            started = started || w.Protocol.InProgress();
            exited = exited || sz.Poll().has_value();
            if ((started && !w.Protocol.InProgress() && w.Terminal.Active() && exited) || (exited && !started))
                loop.quit();
        });
        check.start(5);
        loop.exec();
        if (!started || sz.Poll() != 0) return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f\n", seconds);
    FreeProgramForms(forms);
    close(slave);
    close(master);
    return 0;
}
