#include "script/binary_send.h"

#include <stdexcept>

#include "platform/data_dir.h"
#include "ports/core/dispatcher.h"
#include "transfer/transfer_display.h"

namespace {

constexpr uint32_t kMsgSendProgress = platform::WM_USER + 0x60;  // wParam: bytes put before this block
constexpr uint32_t kMsgSendEnd = platform::WM_USER + 0x61;
constexpr uint32_t kMsgStartWorker = platform::WM_USER + 0x62;

// One send at a time in the program.
std::atomic<bool> anySendRunning{false};

int Percent(int64_t part, int64_t whole) {
    return whole <= 0 ? 100 : static_cast<int>((part * 100 + whole / 2) / whole);
}

}  // namespace

BinarySend::BinarySend() {
    window_ = platform::CreateMessageWindow(
        "awBinarySend",
        [this](platform::Hwnd, uint32_t msg, platform::WParam w, platform::LParam l) { return WindowProc(msg, w, l); });
    worker_.OnExecute = [this](TSimpleThread*) { PutBlock(); };
}

BinarySend::~BinarySend() {
    worker_.SetActive(false);
    if (sending_) {
        PutBackPort();
        CloseFile();
        anySendRunning = false;
    }
    platform::DestroyMessageWindow(window_);
}

void BinarySend::Start(TZidiCustomComPort& port, const std::string& path, const std::string& shownName,
                       std::function<void()> onEnd) {
    if (anySendRunning.exchange(true)) throw std::runtime_error("A binary send is already in progress");
    std::FILE* file = std::fopen(platform::FindFileIgnoreCase(path).c_str(), "rb");
    if (!file || std::fseek(file, 0, SEEK_END) != 0) {
        if (file) std::fclose(file);
        anySendRunning = false;
        throw std::runtime_error("Cannot open file \"" + shownName + "\"");
    }
    size_ = std::ftell(file);
    std::rewind(file);
    file_ = file;
    port_ = &port;
    onEnd_ = std::move(onEnd);
    outbuffFreeToken_ = port.BorrowTriggerOutbuffFree([this](TZidiCustomComPort*) { BlockReady(); });
    port.RegisterUserCallback(this, [this](TZidiCustomComPort*, bool opening) {
        if (!opening) PortClosing();
    });
    sending_ = true;
    abort_ = false;
    endPosted_ = false;
    position_ = 0;
    bytesInBuffer_ = 0;
    buffer_.assign(kBinaryBlockSize, 0);
    savedTitle_ = readTitle_ ? readTitle_() : std::string();
    try {
        if (display_) {
            display_->SetFileName(shownName);
            display_->SetFileSize(size_);
            display_->SetBinaryTransfer(true);
            display_->SetStatus("Binary Transfer in progress");
            display_->ShowDisplay();
        }
        statusTrigger_ = port.AddStatusTrigger(kStatusOutFree);
        port.SetStatusTrigger(statusTrigger_, kBinaryBlockSize, true);
    } catch (...) {
        Finish(true);
        throw;
    }
}

// The port has room for a block (owner's thread).
void BinarySend::BlockReady() {
    if (!sending_) return;
    worker_.SetActive(false);
    if (abort_) {
        if (port_->Open()) port_->FlushOutBuffer();
        Finish(true);
        return;
    }
    position_ += bytesInBuffer_;
    if (position_ < size_) {
        bytesInBuffer_ = static_cast<uint32_t>(std::fread(buffer_.data(), 1, kBinaryBlockSize, file_));
        if (bytesInBuffer_ == 0) {  // the file shrank or cannot be read
            Finish(true);
            return;
        }
    } else {
        bytesInBuffer_ = 0;
    }
    // The worker starts once this report's delivery is over: a trigger re-armed
    // during a delivery is looked at only on the dispatcher's next wake-up.
    platform::Post(window_, kMsgStartWorker);
}

// The worker: one block to the line, progress to the owner, the report re-armed.
void BinarySend::PutBlock() {
    TZidiBaseDispatcher* dispatcher = port_->Dispatcher();
    if (position_ >= size_ || !dispatcher) {
        platform::Post(window_, kMsgSendEnd);
        return;
    }
    dispatcher->PutBlock(buffer_.data(), bytesInBuffer_);
    platform::Post(window_, kMsgSendProgress, static_cast<platform::WParam>(position_));
    dispatcher->SetStatusTrigger(statusTrigger_, kBinaryBlockSize, true);
}

platform::LResult BinarySend::WindowProc(uint32_t msg, platform::WParam wParam, platform::LParam) {
    if (msg == kMsgStartWorker && sending_) {
        worker_.SetActive(true);
    } else if (msg == kMsgSendProgress && sending_) {
        int64_t sent = static_cast<int64_t>(wParam);
        int percent = Percent(sent, size_);
        if (display_) {
            display_->SetBytesLeft(size_ - sent);
            display_->SetTransferredBytes(sent);
            display_->SetPercent(percent);
        }
        if (writeTitle_) writeTitle_(std::to_string(percent) + "% complete");
    } else if (msg == kMsgSendEnd && sending_) {
        worker_.SetActive(false);
        Finish(true);
    }
    return 0;
}

void BinarySend::CloseFile() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    buffer_.clear();
    buffer_.shrink_to_fit();
}

void BinarySend::PutBackPort() {
    if (!port_) return;
    if (statusTrigger_ != 0 && port_->Dispatcher()) {
        try {
            port_->RemoveTrigger(statusTrigger_);
        } catch (...) {
        }
    }
    statusTrigger_ = 0;
    port_->ReturnTriggerOutbuffFree(outbuffFreeToken_);
    outbuffFreeToken_ = 0;
    port_->DeregisterUserCallback(this);
}

// Every end: the port given back, the display hidden and the title the send
// found put back, then the owner told.
void BinarySend::Finish(bool hideDisplay) {
    PutBackPort();
    CloseFile();
    sending_ = false;
    anySendRunning = false;
    if (hideDisplay && display_) display_->DoneDisplay();
    if (writeTitle_) writeTitle_(savedTitle_);
    port_ = nullptr;
    if (auto onEnd = std::move(onEnd_)) onEnd();
}

// The port is closing under the send: it ends as a cancel does.
void BinarySend::PortClosing() {
    if (!sending_) return;
    worker_.SetActive(false);
    Finish(true);
}
