/*
 * Shows the progress of a transfer in a window that may be fed from several threads. Each setter
 * first stores its value under mutex_, then hands the widget change to OnUiThread, which runs it
 * at once on the owning thread or queues it there. The window is built on demand by CreateForm,
 * which fills it from the stored values, so setters may be called before it exists.
 * SetTransferredBytes also derives the percentage and, for a protocol transfer, the rate. Cancel
 * leads back through CancelTrans to the script and the protocol.
 */
#include "transfer/ui/protocol_display.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QThread>

#include "platform/data_dir.h"
#include "platform/qt/ui_text.h"
#include "ports/serial/com_port.h"
#include "transfer/protocol_component.h"

namespace {

// Keep this equal to the tick length used for the status window's throughput, or the two windows
// would show different rates for one snapshot.
constexpr double kSecsPerTick = 0.0549450549;  // 1 / 18.2

QLabel* BlackPanel(QWidget* parent, const char* name, const char* hint, QRect at) {
    auto* panel = new QLabel(parent);
    panel->setObjectName(name);
    panel->setToolTip(hint);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Without the automatic fill the black Window colour set below would not be painted behind the
    // text.
    panel->setAutoFillBackground(true);
    QPalette colours = panel->palette();
    colours.setColor(QPalette::Window, Qt::black);
    colours.setColor(QPalette::WindowText, Qt::white);
    panel->setPalette(colours);
    panel->setIndent(4);
    panel->setGeometry(at);
    return panel;
}

void Label(QWidget* parent, const char* text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->move(x, y);
}


}  // namespace

TFiTrans::TFiTrans(TProtocolDisplay* owner, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setWindowTitle("FileTransfer");
    // The size is fixed because the widgets are placed at pixel positions and do not follow a
    // resize.
    setFixedSize(467, 217);
    auto* title = new QLabel("File Transfer", this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->move(8, 4);
    Label(this, "File", 8, 28);
    File1 = BlackPanel(this, "File1", "Filename", {80, 26, 379, 20});
    Label(this, "Status", 8, 52);
    Pst = BlackPanel(this, "Pst", "Current status", {80, 50, 379, 20});
    Label(this, "Size", 8, 76);
    FSize = BlackPanel(this, "FSize", "File Size", {80, 74, 140, 20});
    Label(this, "Bytes left", 236, 76);
    FLeft = BlackPanel(this, "FLeft", "Bytes Left to transfer", {319, 74, 140, 20});
    Label(this, "Transferred", 8, 100);
    FTrans = BlackPanel(this, "FTrans", "Bytes transferred", {80, 98, 140, 20});
    Label(this, "CPS", 236, 100);
    BPS2 = BlackPanel(this, "BPS2", "Bytes per second", {319, 98, 140, 20});
    for (QLabel* number : {FSize, FLeft, FTrans, BPS2}) number->setText("0");
    Gauge2 = new QProgressBar(this);
    Gauge2->setObjectName("Gauge2");
    Gauge2->setRange(0, 100);
    Gauge2->setValue(0);
    Gauge2->setGeometry(8, 126, 451, 18);
    AVI1 = new TAnimatedSymbol(this);
    AVI1->setObjectName("AVI1");
    AVI1->setGeometry(8, 156, 311, 46);
    Cancel = new QPushButton("Cancel", this);
    Cancel->setObjectName("Cancel");
    Cancel->setGeometry(369, 166, 90, 28);
    // The handler keeps a plain pointer to the owner, so the owner must outlive this window; its
    // destructor deletes the window for that reason.
    connect(Cancel, &QPushButton::clicked, this, [owner] { owner->CancelTrans(); });
}

void TFiTrans::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred at each showing, so a position the user dragged it to is not kept. On a 1920 by 1080
    // area at the origin the centre is (959, 539), less (233, 108) for half the window, which puts
    // the corner at (726, 431).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TProtocolDisplay::TProtocolDisplay(TZidiCustomProtocol* protocol, TZidiCustomComPort* comport, QWidget* formParent)
    : QObject(formParent), protocol_(protocol), comport_(comport), formParent_(formParent) {}

// The window's parent may have deleted it already. The QPointer is null then, and deleting null
// does nothing.
TProtocolDisplay::~TProtocolDisplay() { delete form_.data(); }

// An exception from the change reaches the caller when run directly, but goes to OnDisplayError
// when queued. Being the context object of the queued call, the display also makes Qt drop the
// call if it is destroyed first.
void TProtocolDisplay::OnUiThread(std::function<void()> change) {
    if (QThread::currentThread() == thread()) {
        change();
        return;
    }
    QMetaObject::invokeMethod(this, [this, change = std::move(change)] {
        // Qt does not support exceptions that leave an event handler, so they are stopped here.
        try {
            change();
        } catch (const std::exception& e) {
            if (OnDisplayError) OnDisplayError(e.what());
        }
    }, Qt::QueuedConnection);
}

// A new window shows what the setters stored before it existed.
void TProtocolDisplay::CreateForm() {
    // Makes repeated requests harmless. The pointer is also null after the window was deleted
    // elsewhere, and then a new one is built.
    if (form_ != nullptr) return;
    form_ = new TFiTrans(this, formParent_);
    // The fields are read directly because mutex_ is not recursive: calling a getter such as
    // FileSize() under this guard would deadlock.
    std::lock_guard g(mutex_);
    form_->File1->setText(FileNameText(fileName_));
    form_->Pst->setText(UiText(status_));
    form_->FSize->setText(QString::number(fileSize_));
    form_->FLeft->setText(QString::number(bytesLeft_));
    form_->FTrans->setText(QString::number(transferred_));
    form_->BPS2->setText(QString::number(bps_));
    // QProgressBar ignores a value outside its range, so without the clamp 120 would leave the bar
    // where it was.
    form_->Gauge2->setValue(std::clamp(percent_, 0, 100));
}

void TProtocolDisplay::CreateDisplay() {
    // Set on the calling thread, before the queued creation has run, so that a worker's next
    // SetTransferredBytes already passes the FormRequested test.
    formRequested_ = true;
    OnUiThread([this] { CreateForm(); });
}

void TProtocolDisplay::ShowDisplay() {
    formRequested_ = true;
    OnUiThread([this] {
        CreateForm();
        // Done before show(), so an exception from the clip's loading leaves a new window hidden.
        form_->AVI1->SetAVIName(platform::ResolveDataFile("160.avi"));
        form_->show();
        form_->AVI1->SetAutoPlay(true);
    });
}

void TProtocolDisplay::DoneDisplay() {
    OnUiThread([this] {
        // Hidden, not deleted: the next ShowDisplay reuses the window.
        if (form_ != nullptr) form_->hide();
    });
}

// Empties the widgets and leaves the stored values alone, so the getters still return the last
// figures.
void TProtocolDisplay::ClearDisplay() {
    OnUiThread([this] {
        if (form_ == nullptr) return;
        form_->Gauge2->setValue(0);
        for (QLabel* panel : {form_->Pst, form_->File1, form_->FSize, form_->FLeft, form_->FTrans, form_->BPS2})
            panel->clear();
    });
}

void TProtocolDisplay::CancelTrans() {
    // Raised before the callback, so ScriptAbort already sees Cancelled() as true.
    cancelled_ = true;
    if (ScriptAbort) ScriptAbort();
    if (binaryTransfer_) return;
    // What is still queued is dropped first, so that the cancel sequence the
    // protocol sends reaches the peer instead of being flushed with it.
    if (comport_ != nullptr && comport_->Open()) comport_->FlushOutBuffer();
    if (protocol_ != nullptr) protocol_->CancelProtocol();
}

// ---- values ----

int64_t TProtocolDisplay::FileSize() const { std::lock_guard g(mutex_); return fileSize_; }
// The getters lock because a worker may be writing; a string is copied while the lock is held.
int64_t TProtocolDisplay::BytesLeft() const { std::lock_guard g(mutex_); return bytesLeft_; }
int64_t TProtocolDisplay::TransferredBytes() const { std::lock_guard g(mutex_); return transferred_; }
int64_t TProtocolDisplay::BPS() const { std::lock_guard g(mutex_); return bps_; }
int TProtocolDisplay::Percent() const { std::lock_guard g(mutex_); return percent_; }
std::string TProtocolDisplay::FileName() const { std::lock_guard g(mutex_); return fileName_; }
std::string TProtocolDisplay::Status() const { std::lock_guard g(mutex_); return status_; }

void TProtocolDisplay::SetFileName(const std::string& v) {
    { std::lock_guard g(mutex_); fileName_ = v; }
    // The text is captured by value, since the caller's string may be gone when a queued change
    // runs.
    OnUiThread([this, v] { if (form_ != nullptr) form_->File1->setText(FileNameText(v)); });
}

void TProtocolDisplay::SetStatus(const std::string& v) {
    { std::lock_guard g(mutex_); status_ = v; }
    OnUiThread([this, v] { if (form_ != nullptr) form_->Pst->setText(UiText(v)); });
}

// An unchanged number returns early, which spares the owning thread an event for each repeated
// figure.
void TProtocolDisplay::SetFileSize(int64_t v) {
    { std::lock_guard g(mutex_); if (v == fileSize_) return; fileSize_ = v; }
    OnUiThread([this, v] { if (form_ != nullptr) form_->FSize->setText(QString::number(v)); });
}

void TProtocolDisplay::SetBytesLeft(int64_t v) {
    { std::lock_guard g(mutex_); if (v == bytesLeft_) return; bytesLeft_ = v; }
    OnUiThread([this, v] { if (form_ != nullptr) form_->FLeft->setText(QString::number(v)); });
}

void TProtocolDisplay::SetPercent(int v) {
    { std::lock_guard g(mutex_); if (v == percent_) return; percent_ = v; }
    // The stored percentage stays as given and the clamp applies to the bar alone: after
    // SetPercent(120), Percent() returns 120 and the bar shows 100.
    OnUiThread([this, v] { if (form_ != nullptr) form_->Gauge2->setValue(std::clamp(v, 0, 100)); });
}

// Unlike the other setters, a changed rate creates the window if there is none. The lock must be
// released before OnUiThread, because CreateForm takes the same mutex and may run within this
// call.
void TProtocolDisplay::SetBPS(int64_t v) {
    formRequested_ = true;
    { std::lock_guard g(mutex_); if (v == bps_) return; bps_ = v; }
    OnUiThread([this, v] {
        CreateForm();
        form_->BPS2->setText(QString::number(v));
    });
}

void TProtocolDisplay::SetTransferredBytes(int64_t v) {
    int64_t left;
    {
        std::lock_guard g(mutex_);
        if (v == transferred_) return;
        transferred_ = v;
        // The percentage rests on the bytes left as last stored, so a caller that changes both
        // figures should call SetBytesLeft first.
        left = bytesLeft_;
    }
    if (!FormRequested()) return;
    // With 300 bytes sent and 700 left this gives 30. When both are 0 there is nothing to divide
    // by, and the percentage stays as it was.
    if (v + left > 0) SetPercent(static_cast<int>(v * 100 / (left + v)));
    OnUiThread([this, v] { if (form_ != nullptr) form_->FTrans->setText(QString::number(v)); });
    // A binary send, or a display without a protocol, keeps the rate last given to SetBPS.
    if (binaryTransfer_ || protocol_ == nullptr) return;
    // The rate of the protocol's transfer, from the figures of its last status message.
    ProtocolStatusSnapshot s = protocol_->StatusSnapshot();
    // Bytes before the start position are left out, as they were not sent in this run. 5000 bytes
    // in 91 ticks, about 5 seconds, give 1000.
    SetBPS(s.ElapsedTicks > 0
               ? static_cast<int64_t>((s.BytesTransferred - s.FileStartPosition) / (s.ElapsedTicks * kSecsPerTick))
               : 0);
}
