#pragma once
// The members of the transfer progress display that its feeders use, without
// its window: the script's binary send drives the program's TProtocolDisplay
// through them, and tests may record them. Setters may be called from any
// thread.

#include <cstdint>
#include <functional>
#include <string>

class TTransferDisplay {
public:
    virtual ~TTransferDisplay() = default;

    virtual void SetFileName(const std::string& v) = 0;
    virtual void SetFileSize(int64_t v) = 0;
    virtual void SetBytesLeft(int64_t v) = 0;
    virtual void SetTransferredBytes(int64_t v) = 0;
    virtual void SetPercent(int v) = 0;
    virtual void SetStatus(const std::string& v) = 0;
    virtual void SetBinaryTransfer(bool on) = 0;
    virtual void ShowDisplay() = 0;
    virtual void DoneDisplay() = 0;

    // The script's abort flag, raised by the display's Cancel (set by the
    // script that uses this display).
    std::function<void()> ScriptAbort;
};
