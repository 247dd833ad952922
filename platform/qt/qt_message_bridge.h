#pragma once
// Runs the calling thread's message queue inside Qt's event loop: the queue's
// wake descriptor is watched by a QSocketNotifier and the next window timer by
// a QTimer, so posted and sent messages, timers and descriptor watches are
// served by QApplication::exec() and by every nested loop (modal dialogs) too.

#include <QObject>

class QSocketNotifier;
class QTimer;

namespace platform {

class QtMessageBridge : public QObject {
    Q_OBJECT
public:
    // Serves the queue of the thread that creates it. When the queue reaches
    // WM_QUIT, the Qt loop of that thread is told to exit with its code.
    explicit QtMessageBridge(QObject* parent = nullptr);
    ~QtMessageBridge() override;

private:
    void Pump();
    void ArmTimer();

    QSocketNotifier* notifier_;
    QTimer* timer_;
};

} // namespace platform
