#include "platform/qt/qt_message_bridge.h"

#include <chrono>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/clock.h"
#include "platform/message_window.h"

namespace platform {
namespace {
// Messages served per wake-up before Qt gets its turn again (painting, input),
// and the time they may take: a line read by this thread itself keeps a
// message ready for as long as bytes come.
constexpr int kPumpBudget = 256;
constexpr auto kPumpTimeBudget = std::chrono::milliseconds(1);
} // namespace

QtMessageBridge::QtMessageBridge(QObject* parent)
    : QObject(parent),
      notifier_(new QSocketNotifier(QueueWakeFd(), QSocketNotifier::Read, this)),
      timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(notifier_, &QSocketNotifier::activated, this, &QtMessageBridge::Pump);
    connect(timer_, &QTimer::timeout, this, &QtMessageBridge::Pump);
    // Work queued before the bridge existed is served on the first turn of the loop.
    QTimer::singleShot(0, this, &QtMessageBridge::Pump);
}

QtMessageBridge::~QtMessageBridge() = default;

// Re-entrant: a handler may open a modal dialog whose loop calls Pump again.
void QtMessageBridge::Pump() {
    Message message;
    const auto until = std::chrono::steady_clock::now() + kPumpTimeBudget;
    // Ended by the budget, the queue may still hold work; found empty, it
    // holds none (a look just made), and what comes later wakes the notifier.
    bool mayHoldMore = true;
    for (int served = 0; served < kPumpBudget && std::chrono::steady_clock::now() < until; ++served) {
        if (!PeekOneMessage(&message)) {
            mayHoldMore = false;
            break;
        }
        if (message.msg == WM_QUIT) {
            QCoreApplication::exit(int(message.wParam));
            break;
        }
        DispatchMessage(message);
    }
    if (mayHoldMore && WaitForMessage(0)) QTimer::singleShot(0, this, &QtMessageBridge::Pump);
    ArmTimer();
}

void QtMessageBridge::ArmTimer() {
    const int64_t deadline = NextTimerDeadline();
    if (deadline < 0) {
        timer_->stop();
        return;
    }
    const int64_t wait = WaitSliceMs(deadline);
    timer_->start(int(std::min<int64_t>(wait < 0 ? 0 : wait, 1 << 30)));
}

} // namespace platform
