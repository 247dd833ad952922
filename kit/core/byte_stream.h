#pragma once
// A small positioned byte stream (memory or file) for the kit's stream formats.
//
// Reads and writes move the position; ReadBuffer and WriteBuffer raise
// EReadError / EWriteError when fewer bytes than asked could be moved.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

class TKitByteStream {
public:
    virtual ~TKitByteStream() = default;
    // Moves up to `count` bytes; returns how many.
    virtual size_t Read(void* buffer, size_t count) = 0;
    virtual size_t Write(const void* buffer, size_t count) = 0;
    virtual uint64_t Position() const = 0;
    virtual void Seek(uint64_t position) = 0;
    virtual uint64_t Size() const = 0;

    void ReadBuffer(void* buffer, size_t count);
    void WriteBuffer(const void* buffer, size_t count);
    uint64_t Remaining() const { return Size() > Position() ? Size() - Position() : 0; }
    // Copies `count` bytes from `source` at its position to this stream.
    void CopyFrom(TKitByteStream& source, uint64_t count);
};

// A stream over a growable byte vector it owns.
class TKitMemoryStream : public TKitByteStream {
public:
    TKitMemoryStream() = default;
    explicit TKitMemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    uint64_t Position() const override { return position_; }
    void Seek(uint64_t position) override { position_ = position; }
    uint64_t Size() const override { return bytes_.size(); }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::vector<uint8_t>& Bytes() { return bytes_; }
    void SetSize(size_t size) { bytes_.resize(size); if (position_ > size) position_ = size; }
    void Clear() { bytes_.clear(); position_ = 0; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t position_ = 0;
};

// A stream over a file. Open raises EFOpenError, Create EFCreateError.
class TKitFileStream : public TKitByteStream {
public:
    enum class Mode { Open, Create };
    TKitFileStream(const std::string& path, Mode mode);
    ~TKitFileStream() override;
    TKitFileStream(const TKitFileStream&) = delete;
    TKitFileStream& operator=(const TKitFileStream&) = delete;

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    uint64_t Position() const override;
    void Seek(uint64_t position) override;
    uint64_t Size() const override;

private:
    std::FILE* file_ = nullptr;
};
