#pragma once
// The character trace and the dispatch log of one port: fixed-size rings
// allocated when started, so recording never allocates; and the text files they
// are written to on request.
//
// Neither class locks: the dispatcher that owns them calls them under its lock.

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kMaxTraceSize = 4000000;   // entries
constexpr uint32_t kMaxLogSize = 16000000;    // bytes

struct TraceEntry {
    char Kind = 0;  // 'R' received, 'T' transmitted, anything else special
    uint8_t Byte = 0;
};

class TraceRecord {
public:
    // An existing buffer is emptied and recording resumes (size ignored); else a
    // buffer of `size` entries is made. -1002 when size is above kMaxTraceSize.
    int Start(uint32_t size);
    void Stop();  // off, buffer freed
    void Clear();
    void Pause() { on_ = false; }
    void Resume() { on_ = !buffer_.empty(); }
    bool On() const { return on_; }
    bool Exists() const { return !buffer_.empty(); }
    void Add(char kind, uint8_t byte);
    // The entries, oldest first.
    std::vector<TraceEntry> Entries() const;
    // Writes the entries as text (appending when asked and the file exists), then
    // stops. Nothing recorded: no file. 0, or the negated I/O error number.
    int Write(const std::string& path, bool append, bool inHex);

private:
    std::vector<TraceEntry> buffer_;
    uint32_t pos_ = 0;
    bool wrapped_ = false;
    bool on_ = false;
};

struct DispatchLogEntry {
    uint8_t Type = 0;
    uint8_t SubType = 0;
    uint32_t Time = 0;       // milliseconds since the port opened
    uint32_t OtherData = 0;  // a handle, count, level or option number
    std::vector<uint8_t> Data;
};

// Entries are packed in a byte ring as a 16-byte header and the data, always as
// one unit: an entry is either wholly stored or not at all.
class DispatchLog {
public:
    static constexpr uint32_t kHeaderSize = 16;

    // An existing log is emptied and recording resumes; else a ring of `size`
    // bytes is made. -1002 when size is above kMaxLogSize.
    int Start(uint32_t size);
    void Stop();
    void Clear();
    void Pause() { on_ = false; }
    void Resume() { on_ = !ring_.empty(); }
    bool On() const { return on_; }
    bool Exists() const { return !ring_.empty(); }
    // Drops the oldest entries to make room; an entry larger than the ring is
    // not stored.
    void Add(uint8_t type, uint8_t subType, uint32_t time, uint32_t otherData, const uint8_t* data,
             uint32_t dataLen);
    // Takes the oldest entry out; false when empty.
    bool TakeOldest(DispatchLogEntry& entry);
    bool Empty() const { return used_ == 0; }
    // Writes every entry as text, then stops. Empty: no file. 0, or the negated
    // I/O error number.
    int Write(const std::string& path, bool append, bool inHex);

private:
    void Put(const uint8_t* data, uint32_t len);
    void Get(uint8_t* data, uint32_t len);
    void DropOldest();

    std::vector<uint8_t> ring_;
    uint32_t head_ = 0;  // where the next entry goes
    uint32_t tail_ = 0;  // the oldest entry
    uint32_t used_ = 0;
    bool on_ = false;
};

// ---- the text of the files (CR LF line ends) ----
std::string FormatTrace(const std::vector<TraceEntry>& oldestFirst, bool inHex);
std::string FormatLogHeader();
std::string FormatLogEntry(const DispatchLogEntry& entry, bool inHex);

// A trace or log file name: a bare name lives in the data directory, a name
// with a directory is used as given.
std::string TraceLogPath(const std::string& name);
