#pragma once
// Sends a file as it is over an open port, 1024 bytes at a time: each time the
// port reports room for a block (on the owner's thread) the next block is
// read, and a worker thread puts it to the line and re-arms the report, so at
// most one block is in flight. Progress and the "NN% complete" title are
// posted from the worker to the owner's thread, which alone touches the
// display. One send runs at a time in the program.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "ports/serial/com_port.h"
#include "script/simple_thread.h"

class TTransferDisplay;

constexpr uint32_t kBinaryBlockSize = 1024;

class BinarySend {
public:
    BinarySend();
    ~BinarySend();
    BinarySend(const BinarySend&) = delete;
    BinarySend& operator=(const BinarySend&) = delete;

    TTransferDisplay* Display() const { return display_; }
    void SetDisplay(TTransferDisplay* display) { display_ = display; }
    void SetTitleHooks(std::function<std::string()> read, std::function<void(const std::string&)> write) {
        readTitle_ = std::move(read);
        writeTitle_ = std::move(write);
    }

    // Starts sending the file over the open port; `onEnd` runs on this thread
    // once the send is over (end of file, cancel, or the port closing). Raises
    // std::runtime_error when another send runs or the file cannot be read.
    void Start(TZidiCustomComPort& port, const std::string& path, const std::string& shownName,
               std::function<void()> onEnd);
    // The send stops at the next report.
    void Cancel() { abort_ = true; }
    bool Sending() const { return sending_; }

private:
    void BlockReady();
    void PutBlock();
    void CloseFile();
    void PutBackPort();
    void Finish(bool hideDisplay);
    void PortClosing();
    platform::LResult WindowProc(uint32_t msg, platform::WParam wParam, platform::LParam lParam);

    TTransferDisplay* display_ = nullptr;
    std::function<std::string()> readTitle_;
    std::function<void(const std::string&)> writeTitle_;
    std::string savedTitle_;
    platform::Hwnd window_ = 0;
    TZidiCustomComPort* port_ = nullptr;
    uint32_t outbuffFreeToken_ = 0;
    std::function<void()> onEnd_;
    std::FILE* file_ = nullptr;
    int64_t size_ = 0;
    int64_t position_ = 0;
    uint32_t bytesInBuffer_ = 0;
    std::vector<uint8_t> buffer_;
    uint32_t statusTrigger_ = 0;
    std::atomic<bool> sending_{false};
    std::atomic<bool> abort_{false};
    bool endPosted_ = false;
    TSimpleThread worker_;
};
