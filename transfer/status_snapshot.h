#pragma once
// What a status or log message shows of a transfer: a copy of the record's
// figures that the engine takes under its lock when it sends the message, so
// the user interface never reads a record another thread is changing.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct ProtocolRecord;

struct ProtocolStatusSnapshot {
    uint8_t ProtocolType = 0;
    uint8_t BlockCheckMethod = 0;
    std::string FileName;
    int64_t FileLength = 0;
    int32_t BlockLength = 0;
    int64_t BytesTransferred = 0;
    int64_t BytesRemaining = 0;
    int64_t FileStartPosition = 0;
    int32_t BlockErrors = 0;
    int32_t TotalErrors = 0;
    int64_t ElapsedTicks = 0;
    int32_t ActualBPS = 0;
    int32_t KermitWindowsInUse = 0;
    int32_t StatusCode = 0;
    int32_t ProtocolError = 0;
    int64_t EstimatedSecs = 0;   // of the whole file
    int64_t RemainingSecs = 0;   // of the bytes still to go
    bool WorkFileCreated = false;
};

// The latest snapshot of one record, shared between the engine's thread and
// the thread of the protocol component.
class StatusSnapshotSlot {
public:
    void Publish(std::shared_ptr<const ProtocolStatusSnapshot> snapshot) {
        std::lock_guard guard(mutex_);
        latest_ = std::move(snapshot);
    }
    std::shared_ptr<const ProtocolStatusSnapshot> Latest() const {
        std::lock_guard guard(mutex_);
        return latest_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const ProtocolStatusSnapshot> latest_;
};

// Takes the record's figures under its lock and publishes them in its slot.
void PublishStatusSnapshot(ProtocolRecord& rec);
