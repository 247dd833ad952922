#pragma once
// The program's own transfer progress window: file, status, sizes, rate, a
// progress bar, an animation and Cancel. It is fed by protocol transfers on
// the user-interface thread and by the script's binary send from its worker
// thread: setters may be called from any thread, and every change of a widget
// is carried out on the thread that owns the display.

#include <QDialog>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "platform/qt/animated_symbol.h"
#include "transfer/transfer_display.h"

class TZidiCustomProtocol;
class TZidiCustomComPort;
class TProtocolDisplay;

class TFiTrans : public QDialog {
public:
    explicit TFiTrans(TProtocolDisplay* owner, QWidget* parent = nullptr);

    QLabel* File1;
    QLabel* Pst;
    QLabel* FSize;
    QLabel* FLeft;
    QLabel* FTrans;
    QLabel* BPS2;
    QProgressBar* Gauge2;
    TAnimatedSymbol* AVI1;
    QPushButton* Cancel;

protected:
    void showEvent(QShowEvent* event) override;
};

class TProtocolDisplay : public QObject, public TTransferDisplay {
public:
    // The protocol and port it serves (either may be null; the program passes its
    // Winsock port); the parent of the window, which also owns the display.
    TProtocolDisplay(TZidiCustomProtocol* protocol, TZidiCustomComPort* comport, QWidget* formParent = nullptr);
    ~TProtocolDisplay() override;

    int64_t FileSize() const;
    void SetFileSize(int64_t v) override;
    int64_t BytesLeft() const;
    void SetBytesLeft(int64_t v) override;
    int64_t TransferredBytes() const;
    void SetTransferredBytes(int64_t v) override;
    int64_t BPS() const;
    void SetBPS(int64_t v);
    int Percent() const;
    void SetPercent(int v) override;
    std::string FileName() const;
    void SetFileName(const std::string& v) override;
    std::string Status() const;
    void SetStatus(const std::string& v) override;
    bool BinaryTransfer() const { return binaryTransfer_; }
    void SetBinaryTransfer(bool on) override { binaryTransfer_ = on; }
    TZidiCustomProtocol* Protocol() const { return protocol_; }
    void SetProtocol(TZidiCustomProtocol* p) { protocol_ = p; }
    TZidiCustomComPort* Comport() const { return comport_; }
    void SetComport(TZidiCustomComPort* p) { comport_ = p; }

    void CreateDisplay();
    // Shows the window playing "160.avi" of the data directory. On the owning
    // thread a clip that cannot be played raises EAnimateError; from another
    // thread the error goes to OnDisplayError.
    void ShowDisplay() override;
    void DoneDisplay() override;
    void ClearDisplay();
    // The user's cancel: the script's abort, and unless this is a binary send,
    // the port's output flushed and the protocol cancelled.
    void CancelTrans();
    bool Cancelled() const { return cancelled_; }

    // Errors of work carried over from another thread.
    std::function<void(const std::string&)> OnDisplayError;

    // The window, once created (owning thread only).
    TFiTrans* Form() const { return form_; }

private:
    // Runs `change` on the owning thread: now when called there, else queued.
    void OnUiThread(std::function<void()> change);
    bool FormRequested() const { return formRequested_; }
    void CreateForm();

    TZidiCustomProtocol* protocol_;
    TZidiCustomComPort* comport_;
    QWidget* formParent_;
    QPointer<TFiTrans> form_;
    std::atomic<bool> formRequested_{false};
    std::atomic<bool> binaryTransfer_{false};
    std::atomic<bool> cancelled_{false};

    mutable std::mutex mutex_;
    int64_t fileSize_ = 0, bytesLeft_ = 0, transferred_ = 0, bps_ = 0;
    int percent_ = 0;
    std::string fileName_, status_;
};
