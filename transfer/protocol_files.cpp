// The default file hooks: files are read through one 8192-byte buffer per
// transfer and written through one of kWriteBufferSize bytes, at explicit offsets.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/data_dir.h"
#include "ports/core/error_codes.h"
#include "ports/core/error_text.h"
#include "transfer/protocol_frame.h"

namespace {

constexpr uint8_t kCtrlZ = 0x1A;

void ReportErrno(ProtocolRecord& rec, int err) { ReportError(rec, -SystemErrorNumber(err)); }

void CloseWorkFile(ProtocolRecord& rec) {
    if (rec.WorkFile >= 0) ::close(rec.WorkFile);
    rec.WorkFile = -1;
}

void FreeFileBuffer(ProtocolRecord& rec) {
    rec.FileBuffer.clear();
    rec.FileBuffer.shrink_to_fit();
}

// Writes all of [data, data + count) at `pos`; false (reported) on failure.
bool WriteAt(ProtocolRecord& rec, const uint8_t* data, int64_t count, int64_t pos) {
    while (count > 0) {
        ssize_t n = ::pwrite(rec.WorkFile, data, static_cast<size_t>(count), pos);
        if (n < 0) {
            if (errno == EINTR) continue;
            ReportErrno(rec, errno);
            return false;
        }
        if (n == 0) {
            ReportError(rec, ecDiskFull);
            return false;
        }
        data += n;
        count -= n;
        pos += n;
    }
    return true;
}

// Reads up to `count` bytes at `pos`; the count read, or -1 (errno set).
ssize_t ReadAt(int fd, uint8_t* data, size_t count, int64_t pos) {
    size_t total = 0;
    while (total < count) {
        ssize_t n = ::pread(fd, data + total, count - total, pos + static_cast<int64_t>(total));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(total);
}

// Flushes the buffered bytes [BufferStart, upTo).
// Bytes past LastPos were never written and stay out of the file.
bool FlushBuffer(ProtocolRecord& rec, int64_t upTo) {
    upTo = std::min(upTo, rec.LastPos);
    int64_t count = std::clamp<int64_t>(upTo - rec.BufferStart, 0, static_cast<int64_t>(rec.FileBuffer.size()));
    return WriteAt(rec, rec.FileBuffer.data(), count, rec.BufferStart);
}

void RestartBuffer(ProtocolRecord& rec, int64_t pos) {
    rec.BufferStart = pos;
    rec.BufferEnd = pos + static_cast<int64_t>(rec.FileBuffer.size());
    rec.LastPos = pos;
}

// The name part of a path starts after the last separator.
size_t NameStart(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

int SystemErrorNumber(int err) {
    // As every file operation reads it, but a file the transfer may not touch
    // is "access denied", and what stays general there (162) is the
    // transfers' disk read error (100).
    switch (err) {
    case EROFS:
    case ETXTBSY: return 5;
    case EBADF: return 100;
    default: break;
    }
    const int number = IoResultFromErrno(err);
    return number == 162 ? 100 : number;
}

std::string LocalFilePath(std::string_view name) { return platform::FindFileIgnoreCase(name); }

// ---- reading ----

void ReadPrepare(ProtocolRecord& rec) {
    if (rec.PathName.empty()) {
        ReportError(rec, ecFileNotFound);
        return;
    }
    // A hook that opens a file twice (a batch engine announcing it first) keeps one handle.
    if (rec.FileOpen) ReadFinish(rec);
    rec.FileBuffer.assign(kFileBufferSize, 0);
    std::string path = LocalFilePath(rec.PathName);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
        int err = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        fd = -1;
        errno = err;
    }
    if (fd < 0) {
        ReportErrno(rec, errno);
        FreeFileBuffer(rec);
        return;
    }
    rec.WorkFile = fd;
    rec.FileSize = info.st_size;
    rec.BytesRemaining = rec.FileSize;
    rec.ShowStatus(rec, 0);
    rec.FileDate = info.st_mtime;
    rec.FilePos = rec.BufferStart = rec.BufferEnd = rec.LastPos = 0;
    rec.AtEOF = false;
    rec.FileOpen = true;
}

bool ReadBlock(ProtocolRecord& rec, uint8_t* dest, int32_t& count) {
    const int64_t pos = rec.FilePos;
    if (pos >= rec.FileSize || rec.FileBuffer.size() < kFileBufferSize || rec.WorkFile < 0) {
        count = 0;
        return true;
    }
    count = std::clamp<int32_t>(count, 0, kFileBufferSize);
    if (rec.BufferEnd < pos || pos < rec.LastPos || pos < rec.BufferStart) rec.BufferEnd = pos;
    if (rec.AtEOF && rec.EOFPos <= rec.BufferEnd) {
        // The buffer already holds the end of the file; what follows it there
        // is padding, never bytes to keep for a longer block.
        const int32_t real = static_cast<int32_t>(std::min<int64_t>(count, rec.EOFPos - pos));
        std::memcpy(dest, rec.FileBuffer.data() + (pos - rec.BufferStart), real);
        std::fill(dest + real, dest + count, kCtrlZ);
        rec.LastPos = pos;
        const bool atEnd = pos + count >= rec.EOFPos;
        count = real;
        return atEnd;
    }
    if (pos + count > rec.BufferEnd) {
        int64_t kept = rec.BufferEnd - pos;
        std::memmove(rec.FileBuffer.data(), rec.FileBuffer.data() + (pos - rec.BufferStart), kept);
        ssize_t got = ReadAt(rec.WorkFile, rec.FileBuffer.data() + kept, kFileBufferSize - kept, rec.BufferEnd);
        if (got < 0) {
            ReportErrno(rec, errno);
            count = 0;
            return true;
        }
        if (kept + got < kFileBufferSize) {
            rec.EOFPos = pos + kept + got;
            std::fill(rec.FileBuffer.begin() + kept + got, rec.FileBuffer.end(), kCtrlZ);
            rec.AtEOF = true;
        } else {
            rec.AtEOF = false;
        }
        rec.BufferStart = pos;
        rec.BufferEnd = pos + kFileBufferSize;
    }
    std::memcpy(dest, rec.FileBuffer.data() + (pos - rec.BufferStart), count);
    rec.LastPos = pos;
    if (rec.AtEOF && pos + count >= rec.EOFPos) {
        count = static_cast<int32_t>(rec.EOFPos - pos);
        return true;
    }
    return false;
}

void ReadFinish(ProtocolRecord& rec) {
    if (!rec.FileOpen) return;
    CloseWorkFile(rec);
    FreeFileBuffer(rec);
    rec.FileOpen = false;
}

// ---- writing ----

void WritePrepare(ProtocolRecord& rec) {
    rec.WorkFileCreated = false;
    if (rec.PathName.empty()) {
        ReportError(rec, ecFileNotFound);
        return;
    }
    rec.FileBuffer.assign(kWriteBufferSize, 0);
    std::string path = LocalFilePath(rec.PathName);
    struct stat info {};
    bool exists = ::stat(path.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) {
        ReportErrno(rec, errno);
        FreeFileBuffer(rec);
        return;
    }
    if (exists && rec.WriteFailAction == wfWriteFail) {
        rec.ProtocolStatus = psCantWriteFile;
        rec.ForceStatus = true;
        FreeFileBuffer(rec);
        return;
    }
    if (exists && rec.WriteFailAction == wfWriteRename) {
        size_t at = NameStart(path);
        if (at < path.size()) path[at] = '$';
        size_t atName = NameStart(rec.PathName);
        if (atName < rec.PathName.size()) rec.PathName[atName] = '$';
    }
    rec.ShowStatus(rec, 0);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        ReportErrno(rec, errno);
        FreeFileBuffer(rec);
        return;
    }
    rec.WorkFile = fd;
    rec.WorkFileCreated = true;
    rec.BufferStart = 0;
    rec.LastPos = 0;
    rec.BufferEnd = kWriteBufferSize;
    rec.FileOpen = true;
}

bool WriteBlock(ProtocolRecord& rec, const uint8_t* src, int32_t count) {
    if (!rec.FileOpen || rec.WorkFile < 0) {
        ReportError(rec, ecNotOpen);
        return true;
    }
    const int64_t pos = rec.FilePos;
    if (count <= 0) return false;
    if (pos < rec.LastPos || pos < rec.BufferStart) {
        // The engine went back: keep what lies before the new position, restart there.
        if (rec.BufferStart < pos && !FlushBuffer(rec, pos)) return true;
        RestartBuffer(rec, pos);
    }
    if (pos + count > rec.BufferEnd) {
        if (!FlushBuffer(rec, pos)) return true;
        RestartBuffer(rec, pos);
    }
    if (count > static_cast<int64_t>(rec.FileBuffer.size())) {
        // Larger than the buffer: straight to the file.
        if (!WriteAt(rec, src, count, pos)) return true;
        RestartBuffer(rec, pos + count);
        return false;
    }
    std::memcpy(rec.FileBuffer.data() + (pos - rec.BufferStart), src, count);
    rec.LastPos = pos + count;
    return false;
}

void WriteFinish(ProtocolRecord& rec) {
    if (!rec.FileOpen) return;
    if (rec.WorkFile >= 0 && !rec.FileBuffer.empty()) FlushBuffer(rec, rec.FilePos);
    struct stat info {};
    if (rec.WorkFile >= 0 && ::fstat(rec.WorkFile, &info) == 0) {
        rec.FileSize = info.st_size;
        rec.FileDate = info.st_mtime;
    }
    if (rec.WorkFile >= 0 && ::close(rec.WorkFile) != 0) ReportErrno(rec, errno);
    rec.WorkFile = -1;
    FreeFileBuffer(rec);
    rec.FileOpen = false;
}
