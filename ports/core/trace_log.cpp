/*
 * Keeps two in-memory recordings of port activity and writes them out as text: a trace of single
 * bytes with their kind, and a log of variable-length dispatch records. Both use a ring of fixed
 * size in which new data displaces the oldest. Start allocates a ring, Add fills it, and Write
 * formats what is left, oldest first, and releases the ring. An empty vector means that nothing is
 * allocated, and the methods test for that. The column titles and most names in the log come from
 * the error string table.
 */
#include "ports/core/trace_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/data_dir.h"
#include "ports/core/error_codes.h"
#include "ports/core/error_text.h"
#include "ports/core/string_resource.h"

namespace {

constexpr uint32_t kTextTypeNames = 15001;
constexpr uint32_t kTextSubTypeNames = 15100;
constexpr uint32_t kTextLogHeader1 = 15501;
constexpr uint32_t kTextLogHeader2 = 15502;
constexpr uint32_t kTextModemBitNames = 15601;
constexpr uint32_t kTextTelnetOptions = 15700;
constexpr uint32_t kLastTelnetOption = 42;
constexpr uint8_t kTypeTelnet = 10;
constexpr uint8_t kSubTypeModemStatus = 4;
constexpr uint8_t kSubTypeStatusTrigger = 15;
constexpr size_t kTraceLineLimit = 78;
// The width of the prefix built in FormatLogEntry: 8+2+8+2+12+2+8+2 = 44. Change both together, or
// continued lines no longer stand under the data.
constexpr size_t kLogPrefixWidth = 44;
constexpr size_t kLogLineLimit = 78;  // a line never reaches column 79
// Written out in full because the files are opened in binary mode, which does not translate line
// ends.
constexpr const char* kEol = "\r\n";

std::string Text(uint32_t id) { return ErrorStrings().GetString(id); }

std::string ByteText(uint8_t b, bool inHex) {
    // In hex mode a blank is shown as [20], while in decimal mode it stays a blank. Byte 27
    // becomes [1B] or [27].
    uint8_t firstPrintable = inHex ? 33 : 32;
    if (b >= firstPrintable && b <= 126) return std::string(1, static_cast<char>(b));
    char buf[8];
    std::snprintf(buf, sizeof buf, inHex ? "[%02X]" : "[%u]", b);
    return buf;
}

// Appends the bytes' texts, ending the line before one would pass `limit`;
// a continued line starts with `indent` blanks.
void AppendBytes(std::string& out, const uint8_t* data, size_t len, bool inHex, size_t& column,
                 size_t limit, size_t indent) {
    for (size_t i = 0; i < len; ++i) {
        std::string text = ByteText(data[i], inHex);
        // A byte's text is not split: at column 74 a text of 4 still fits the limit of 78, at
        // column 75 it moves to the next line.
        if (column + text.size() > limit) {
            out += kEol;
            out.append(indent, ' ');
            column = indent;
        }
        out += text;
        column += text.size();
    }
}

std::string KindHeader(char kind) {
    if (kind == 'R') return "Receive: ";
    if (kind == 'T') return "Transmit: ";
    return std::string("Special-") + kind + ": ";
}

// Opens for writing: appended to when asked and the file exists, else created.
FILE* OpenTextFile(const std::string& path, bool append, int& error) {
    FILE* f = std::fopen(path.c_str(), append ? "ab" : "wb");
    // Errors are passed on as negative I/O result numbers. errno is read at once, before another
    // library call can change it.
    error = f ? 0 : -IoResultFromErrno(errno);
    // A missing directory is "path not found", a missing file "file not found".
    if (!f && error == -2 && path.find('/') != std::string::npos) error = -3;
    if (f) std::setvbuf(f, nullptr, _IOFBF, 512);
    return f;
}

int WriteAndClose(FILE* f, const std::string& text) {
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    int err = ok ? 0 : errno;
    // fclose flushes the buffer, so a full disk may show up only here. An earlier write error is
    // kept in preference to this one, and the file is closed in either case.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    return ok ? 0 : -IoResultFromErrno(err);
}

// memcpy works at any alignment. The host's byte order is fine, as these values are read back from
// the same ring in memory.
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t GetU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

// ---- trace ----

int TraceRecord::Start(uint32_t size) {
    // A ring that already exists is emptied and keeps its size; the size argument is then not even
    // checked. Call Stop first to change the size.
    if (!buffer_.empty()) {
        Clear();
        on_ = true;
        return ecOK;
    }
    if (size > kMaxTraceSize) return ecBadArgument;
    if (size == 0) return ecBadArgument;
    buffer_.assign(size, TraceEntry{});
    pos_ = 0;
    wrapped_ = false;
    on_ = true;
    return ecOK;
}

void TraceRecord::Stop() {
    on_ = false;
    buffer_.clear();
    buffer_.shrink_to_fit();
    pos_ = 0;
    wrapped_ = false;
}

void TraceRecord::Clear() {
    pos_ = 0;
    wrapped_ = false;
}

void TraceRecord::Add(char kind, uint8_t byte) {
    // Tests for a buffer, not for on_, so callers that respect the switch have to check it
    // themselves.
    if (buffer_.empty()) return;
    buffer_[pos_] = {kind, byte};
    // Once the ring has wrapped, pos_ is both the next slot to write and the oldest entry.
    if (++pos_ == buffer_.size()) {
        pos_ = 0;
        wrapped_ = true;
    }
}

std::vector<TraceEntry> TraceRecord::Entries() const {
    if (!wrapped_) return {buffer_.begin(), buffer_.begin() + pos_};
    // With 4 slots and A to F added, the ring holds E F C D and pos_ is 2, so this takes C D and
    // the next line adds E F.
    std::vector<TraceEntry> out(buffer_.begin() + pos_, buffer_.end());
    out.insert(out.end(), buffer_.begin(), buffer_.begin() + pos_);
    return out;
}

int TraceRecord::Write(const std::string& path, bool append, bool inHex) {
    if (buffer_.empty()) return ecOK;
    std::vector<TraceEntry> entries = Entries();
    // The entries are copied before this because Stop frees the ring. The trace is therefore gone
    // even when the file cannot be opened.
    Stop();
    if (entries.empty()) return ecOK;
    int error = 0;
    FILE* f = OpenTextFile(path, append, error);
    if (!f) return error;
    return WriteAndClose(f, FormatTrace(entries, inHex));
}

std::string FormatTrace(const std::vector<TraceEntry>& entries, bool inHex) {
    std::string out;
    size_t column = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        // A new block starts whenever the kind changes, so R R T gives one Receive and one
        // Transmit block with a blank line between them.
        if (i == 0 || entries[i].Kind != entries[i - 1].Kind) {
            if (i != 0) {
                out += kEol;
                out += kEol;
            }
            // The header starts the block's first line and counts toward its width.
            std::string header = KindHeader(entries[i].Kind);
            out += header;
            column = header.size();
        }
        AppendBytes(out, &entries[i].Byte, 1, inHex, column, kTraceLineLimit, 0);
    }
    if (!entries.empty()) out += kEol;
    return out;
}

// ---- dispatch log ----

int DispatchLog::Start(uint32_t size) {
    if (!ring_.empty()) {
        Clear();
        on_ = true;
        return ecOK;
    }
    if (size > kMaxLogSize || size == 0) return ecBadArgument;
    ring_.assign(size, 0);
    Clear();
    on_ = true;
    return ecOK;
}

void DispatchLog::Stop() {
    on_ = false;
    ring_.clear();
    ring_.shrink_to_fit();
    // used_ is needed beside the two positions because head_ equals tail_ both when the ring is
    // empty and when it is full.
    head_ = tail_ = used_ = 0;
}

void DispatchLog::Clear() { head_ = tail_ = used_ = 0; }

void DispatchLog::Put(const uint8_t* data, uint32_t len) {
    uint32_t size = static_cast<uint32_t>(ring_.size());
    // The caller must have made room for len bytes. In a ring of 10 with head_ at 8, 5 bytes are
    // split into 2 at the end and 3 at the start, and head_ becomes 3.
    uint32_t first = std::min(len, size - head_);
    std::memcpy(&ring_[head_], data, first);
    std::memcpy(&ring_[0], data + first, len - first);
    head_ = (head_ + len) % size;
    used_ += len;
}

void DispatchLog::Get(uint8_t* data, uint32_t len) {
    uint32_t size = static_cast<uint32_t>(ring_.size());
    uint32_t first = std::min(len, size - tail_);
    // A null target skips the bytes without copying them, which is how DropOldest discards data.
    if (data) {
        std::memcpy(data, &ring_[tail_], first);
        std::memcpy(data + first, &ring_[0], len - first);
    }
    tail_ = (tail_ + len) % size;
    used_ -= len;
}

void DispatchLog::DropOldest() {
    // tail_ must stand at the start of a record, as the data length is read from its header.
    // Adding and taking whole records keeps it there.
    uint8_t header[kHeaderSize];
    Get(header, kHeaderSize);
    Get(nullptr, GetU32(header + 12));
}

void DispatchLog::Add(uint8_t type, uint8_t subType, uint32_t time, uint32_t otherData,
                      const uint8_t* data, uint32_t dataLen) {
    // 64-bit, so that a huge dataLen cannot wrap to a small total.
    uint64_t total = uint64_t{kHeaderSize} + dataLen;
    // A record larger than the whole ring is refused before older ones are dropped for it. This
    // also ensures that the dropping loop ends.
    if (ring_.empty() || total > ring_.size()) return;
    while (ring_.size() - used_ < total) DropOldest();
    uint8_t header[kHeaderSize] = {type, subType, 0, 0};
    PutU32(header + 4, time);
    PutU32(header + 8, otherData);
    PutU32(header + 12, dataLen);
    Put(header, kHeaderSize);
    if (dataLen > 0) Put(data, dataLen);
}

bool DispatchLog::TakeOldest(DispatchLogEntry& entry) {
    if (used_ == 0) return false;
    uint8_t header[kHeaderSize];
    Get(header, kHeaderSize);
    entry.Type = header[0];
    entry.SubType = header[1];
    entry.Time = GetU32(header + 4);
    entry.OtherData = GetU32(header + 8);
    // Sized from the entry itself, whatever the port's buffer sizes.
    entry.Data.resize(GetU32(header + 12));
    // For a record without data the pointer may be null and the length is 0, so nothing is copied.
    Get(entry.Data.data(), static_cast<uint32_t>(entry.Data.size()));
    return true;
}

int DispatchLog::Write(const std::string& path, bool append, bool inHex) {
    if (ring_.empty() || used_ == 0) {
        // With nothing logged the ring is released and no file is created.
        Stop();
        return ecOK;
    }
    on_ = false;
    int error = 0;
    FILE* f = OpenTextFile(path, append, error);
    // Unlike the trace, the log survives a failed open: the records stay in the ring, though
    // logging is now off, and Write can be called again.
    if (!f) return error;
    std::string text = FormatLogHeader();
    DispatchLogEntry entry;
    while (TakeOldest(entry)) text += FormatLogEntry(entry, inHex);
    Stop();
    return WriteAndClose(f, text);
}

std::string FormatLogHeader() { return Text(kTextLogHeader1) + kEol + Text(kTextLogHeader2) + kEol; }

namespace {

std::string StatusKindText(uint8_t kind) {
    static const char* const kNames[] = {"(Not active)",         "(Modem status)",
                                         "(Line status)",        "(Output buffer free)",
                                         "(Output buffer used)", "(Output sent)"};
    return kind < std::size(kNames) ? kNames[kind] : "";
}

std::string ModemBitNames(uint32_t status) {
    std::string names;
    for (uint32_t i = 0; i < 8; ++i) {
        if (status & (1u << i)) names += Text(kTextModemBitNames + i);
    }
    while (!names.empty() && names.back() == ' ') names.pop_back();
    // The names are joined without an added separator, and a status with none of the low eight
    // bits set gives " ()".
    return " (" + names + ")";
}

} // namespace

std::string FormatLogEntry(const DispatchLogEntry& e, bool inHex) {
    char prefix[96];
    std::string subName = e.SubType == 0 ? "" : Text(kTextSubTypeNames + e.SubType);
    // The precisions cut long names and the widths pad short ones, so the columns stay aligned.
    std::snprintf(prefix, sizeof prefix, "%08u  %-8.8s  %-12.12s  %08X  ", e.Time,
                  Text(kTextTypeNames + e.Type).c_str(), subName.c_str(), e.OtherData);
    std::string out = prefix;
    if (e.Data.empty()) {
        if (e.Type == kTypeTelnet && e.OtherData <= kLastTelnetOption) {
            out += "[" + Text(kTextTelnetOptions + e.OtherData) + "]";
        }
    } else if (e.SubType == kSubTypeStatusTrigger && (e.Type == 5 || e.Type == 6)) {
        // The first data byte selects the text; further bytes are not shown.
        out += StatusKindText(e.Data[0]);
    } else {
        size_t column = kLogPrefixWidth;
        AppendBytes(out, e.Data.data(), e.Data.size(), inHex, column, kLogLineLimit, kLogPrefixWidth);
    }
    // Depends on the subtype alone, so it follows whatever was printed above.
    if (e.SubType == kSubTypeModemStatus) out += ModemBitNames(e.OtherData);
    return out + kEol;
}

std::string TraceLogPath(const std::string& name) {
    if (platform::IsBareFileName(name)) return platform::ResolveDataFile(name);
    // Forward slashes matter later: OpenTextFile looks for '/' to tell a missing directory from a
    // missing file.
    return platform::ToForwardSlashes(name);
}
