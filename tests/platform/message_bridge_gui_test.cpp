// The message queue served inside Qt's event loop, also while a modal dialog runs.
#include "platform/qt/qt_message_bridge.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/message_window.h"

using namespace platform;

namespace {

constexpr uint32_t kFromWorker = WM_USER + 10;
constexpr uint32_t kSendFromWorker = WM_USER + 11;

// The application object must exist before a test starts, since the tests here only fetch it and
// never create one.
QApplication& App() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

} // namespace

TEST(QtMessageBridge, ServesPostsSendsAndTimersWhileAModalDialogRuns) {
    App();
    QtMessageBridge bridge;
    QDialog dialog;
    int posted = 0, timers = 0;
    std::atomic<int> sent{0};
    // The handler returns w + 1 for a send, so the worker's 41 has to come back as 42. Only sent
    // is atomic, but the handler changes all three counters on the window's own thread.
    Hwnd window = CreateMessageWindow("bridge", [&](Hwnd h, uint32_t msg, WParam w, LParam) -> LResult {
        switch (msg) {
        case kFromWorker: ++posted; break;
        case kSendFromWorker: ++sent; return LResult(w + 1);
        case WM_TIMER:
            if (++timers == 3) {
                // The timer is stopped before the dialog closes, so no fourth tick can spoil the
                // count of 3.
                KillTimer(h, 1);
                dialog.done(QDialog::Accepted);
            }
            break;
        }
        return 0;
    });

    std::thread worker;
    LResult reply = 0;
    bool replied = false;
    // Once the dialog's own loop runs, a worker posts and sends to the window.
    QTimer::singleShot(0, [&] {
        worker = std::thread([&] {
            Post(window, kFromWorker);
            // The send holds the worker until the handler has answered. The timer starts after
            // that, so the ticks that close the dialog come after the post and the send were
            // served.
            replied = SendTimeout(window, kSendFromWorker, 41, 0, 3000, &reply);
            SetTimer(window, 1, 5);
        });
    });
    QTimer guard;  // ends a stuck test instead of hanging it
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dialog, &QDialog::reject);
    guard.start(5000);

    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    // The worker writes replied and reply, so it has to end before they are read.
    worker.join();
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(replied);
    EXPECT_EQ(reply, 42);
    EXPECT_EQ(timers, 3);
    DestroyMessageWindow(window);
}

TEST(QtMessageBridge, QuitMessageEndsTheQtLoopWithItsCode) {
    App();
    QtMessageBridge bridge;
    Hwnd window = CreateMessageWindow("quit", [](Hwnd, uint32_t msg, WParam, LParam) -> LResult {
        if (msg == kFromWorker) PostQuitMessage(7);
        return 0;
    });
    // The message is queued before the Qt loop starts, so the loop must also pick up work that was
    // already waiting.
    Post(window, kFromWorker);
    QTimer guard;
    guard.setSingleShot(true);
    // The guard ends the loop with -1, which cannot be mistaken for the 7 expected from the quit
    // message.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    guard.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 7);
    DestroyMessageWindow(window);
}
