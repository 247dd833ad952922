/*
 * Implements the byte streams over memory and over a file. ReadBuffer, WriteBuffer and CopyFrom
 * are built on the virtual Read and Write and turn a short transfer into an exception, while Read
 * and Write themselves just return the smaller count. Reading and writing share one position, so
 * data just written is read back only after a seek.
 */
#include "kit/core/byte_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "kit/core/kit_errors.h"

std::string CannotOpenFileMessage(const std::string& name) {
    std::string text = kCannotOpenFileText;
    return text.replace(text.find("%s"), 2, name);
}

void TKitByteStream::ReadBuffer(void* buffer, size_t count) {
    // A zero count never reaches Read, so the null data() of an empty vector may be passed.
    if (count != 0 && Read(buffer, count) != count) throw EReadError(kReadErrorText);
}

void TKitByteStream::WriteBuffer(const void* buffer, size_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

void TKitByteStream::CopyFrom(TKitByteStream& source, uint64_t count) {
    // Copies in chunks of at most 65536 bytes to bound memory: 150000 bytes go as 65536, 65536 and
    // 18928.
    std::vector<uint8_t> chunk(std::min<uint64_t>(count, 65536));
    while (count > 0) {
        size_t step = std::min<uint64_t>(count, chunk.size());
        source.ReadBuffer(chunk.data(), step);
        WriteBuffer(chunk.data(), step);
        count -= step;
    }
}

size_t TKitMemoryStream::Read(void* buffer, size_t count) {
    if (position_ >= bytes_.size()) return 0;
    size_t n = std::min<uint64_t>(count, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

size_t TKitMemoryStream::Write(const void* buffer, size_t count) {
    if (count == 0) return 0;
    // After a seek past the end, resize fills the gap with zeros: size 4, position 10 and 2 bytes
    // give size 12.
    if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
    std::memcpy(bytes_.data() + position_, buffer, count);
    position_ += count;
    return count;
}

TKitFileStream::TKitFileStream(const std::string& path, Mode mode) {
    file_ = std::fopen(path.c_str(), mode == Mode::Open ? "rb" : "w+b");
    if (!file_) {
        if (mode == Mode::Open) throw EFOpenError(CannotOpenFileMessage(path) + ". " + std::strerror(errno));
        throw EFCreateError("Cannot create file " + path + ". " + std::strerror(errno));
    }
}

TKitFileStream::~TKitFileStream() {
    if (file_) std::fclose(file_);
}

size_t TKitFileStream::Read(void* buffer, size_t count) { return std::fread(buffer, 1, count, file_); }

size_t TKitFileStream::Write(const void* buffer, size_t count) { return std::fwrite(buffer, 1, count, file_); }

uint64_t TKitFileStream::Position() const { return uint64_t(ftello(file_)); }

void TKitFileStream::Seek(uint64_t position) { fseeko(file_, off_t(position), SEEK_SET); }

uint64_t TKitFileStream::Size() const {
    // Writes may still sit in the stdio buffer, where fstat would not count them.
    std::fflush(file_);
    struct stat info {};
    return fstat(fileno(file_), &info) == 0 ? uint64_t(info.st_size) : 0;
}
