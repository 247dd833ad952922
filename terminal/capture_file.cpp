/*
 * Buffers captured bytes in block_ and writes them to the descriptor a full block at a time, with
 * Close writing the remainder. A failed write drops the block and closes the file through Release,
 * so fd_ below 0 means both never opened and failed. Append returns errors as positive numbers,
 * while Open and Close negate them.
 */
#include "terminal/capture_file.h"

#include "ports/core/error_text.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

TCaptureFile::~TCaptureFile() { Close(); }

int TCaptureFile::Open(bool append, const std::string& fileName) {
    Close();
    name_ = fileName.empty() ? std::string("CAPTURE.CAP") : fileName;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    fd_ = ::open(name_.c_str(), flags, 0644);
    if (fd_ < 0) return -IoResultFromErrno(errno);
    block_.clear();
    block_.reserve(kBlockSize);
    return 0;
}

int TCaptureFile::Close() {
    if (fd_ < 0) return 0;
    const int result = block_.empty() ? 0 : WriteBlock();
    if (fd_ < 0) return -result;  // the write failed and released the file
    const int closed = ::close(fd_);
    const int err = closed == 0 ? 0 : IoResultFromErrno(errno);
    fd_ = -1;
    block_.clear();
    return -err;
}

int TCaptureFile::Append(const uint8_t* data, size_t n) {
    while (n > 0) {
        // With 8190 bytes pending and 5 to add, 2 fill the block, it is written, and the other 3
        // start the next one.
        const size_t room = kBlockSize - block_.size();
        const size_t take = n < room ? n : room;
        block_.insert(block_.end(), data, data + take);
        data += take;
        n -= take;
        if (block_.size() >= kBlockSize) {
            const int err = WriteBlock();
            if (err != 0) return err;
        }
    }
    return 0;
}

int TCaptureFile::WriteBlock() {
    size_t done = 0;
    int err = 0;
    while (done < block_.size()) {
        const ssize_t n = ::write(fd_, block_.data() + done, block_.size() - done);
        // An interrupted write is retried from the same offset, and a partial one continues after
        // the bytes already taken.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = IoResultFromErrno(errno);
            break;
        }
        if (n == 0) {
            err = kShortWrite;
            break;
        }
        done += static_cast<size_t>(n);
    }
    block_.clear();
    if (err != 0) Release();
    return err;
}

void TCaptureFile::Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    block_.clear();
}
