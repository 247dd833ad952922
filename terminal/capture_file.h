#pragma once
// The capture file: displayed characters gathered in an 8192-byte block and
// written to a file. Results are negated I/O result numbers (0 = success).

#include <cstdint>
#include <string>
#include <vector>

class TCaptureFile {
public:
    static constexpr size_t kBlockSize = 8192;
    static constexpr int kShortWrite = 101;  // I/O result of a write the file took only in part

    TCaptureFile() = default;
    ~TCaptureFile();
    TCaptureFile(const TCaptureFile&) = delete;
    TCaptureFile& operator=(const TCaptureFile&) = delete;

    // Opens FileName ("CAPTURE.CAP" when empty); with append the file is extended
    // and created when missing, otherwise created or truncated.
    int Open(bool append, const std::string& fileName);
    // Writes the pending bytes and closes; 0 when nothing was open.
    int Close();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Name() const { return name_; }

    // Appends one byte; a full block is written at once. Returns 0, or the positive
    // I/O result of a failed write, after which the capture is closed.
    int Put(uint8_t c) {
        block_.push_back(c);
        return block_.size() >= kBlockSize ? WriteBlock() : 0;
    }
    int Append(const uint8_t* data, size_t n);

private:
    int WriteBlock();
    void Release();

    int fd_ = -1;
    std::string name_;
    std::vector<uint8_t> block_;
};

