// The frame's helpers: the mask search, receive names, rates and estimates,
// dates, octal numbers, the file CRC and the status texts.
#include <mutex>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/data_dir.h"
#include "platform/file_mask.h"
#include "ports/core/dispatcher.h"
#include "ports/core/error_codes.h"
#include "ports/core/string_resource.h"
#include "ports/core/zidi_base.h"
#include "transfer/block_check.h"
#include "transfer/protocol_frame.h"

namespace {

// The regular files of `dir` that match `pattern`, sorted; false with errno
// when the directory cannot be read.
bool ListMatches(const std::string& dir, const std::string& pattern, std::vector<std::string>& names) {
    // An empty `dir` lists the current directory, and `full` below then is the bare entry name, so
    // both refer to the same place.
    DIR* handle = ::opendir(dir.empty() ? "." : dir.c_str());
    if (handle == nullptr) return false;
    while (dirent* entry = ::readdir(handle)) {
        if (!platform::MatchesFileMask(entry->d_name, pattern)) continue;
        std::string full = dir.empty() ? entry->d_name : dir + "/" + entry->d_name;
        struct stat info {};
        // `stat` follows symbolic links, so a link to a regular file counts as one. An entry that
        // vanished or cannot be examined is skipped without failing the search.
        if (::stat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.emplace_back(entry->d_name);
    }
    ::closedir(handle);
    // `readdir` gives no fixed order; sorting makes the order of a batch repeatable.
    std::sort(names.begin(), names.end());
    return true;
}

std::string Cut(std::string_view text) { return std::string(text.substr(0, kMaxPathLen)); }

}  // namespace

// ---- the mask search ----

void ProtocolCloseSearch(ProtocolRecord& rec) {
    rec.SearchNames.clear();
    rec.SearchNext = 0;
    rec.Searching = false;
}

// Gives one name per call. The call with FindFirst set reads the whole directory into SearchNames,
// and later ones only step SearchNext through that list, so files created meanwhile are not seen.
// False means either the end of the list or an error; only an error goes through ReportError.
bool ProtocolNextFileByMask(ProtocolRecord& rec, std::string& name) {
    name.clear();
    if (rec.SearchMask.empty()) {
        ReportError(rec, ecNoSearchMask);
        return false;
    }
    std::string mask = platform::ToForwardSlashes(rec.SearchMask);
    size_t slash = mask.find_last_of('/');
    std::string dirPart = slash == std::string::npos ? std::string() : mask.substr(0, slash);
    std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
    if (slash == 0) dirPart = "/";
    if (rec.FindFirst) {
        ProtocolCloseSearch(rec);
        rec.FindFirst = false;
        std::string dir = dirPart.empty() ? std::string() : platform::FindFileIgnoreCase(dirPart);
        if (!ListMatches(dir, pattern, rec.SearchNames)) {
            // Saved at once, because later library calls may overwrite errno.
            int err = errno;
            ReportError(rec, err == ENOENT || err == ENOTDIR ? ecDirNotFound : -SystemErrorNumber(err));
            return false;
        }
        rec.Searching = true;
        if (rec.SearchNames.empty()) {
            ReportError(rec, ecNoMatchingFiles);
            ProtocolCloseSearch(rec);
            return false;
        }
    }
    // Closing the search clears Searching, so further calls keep returning false until FindFirst
    // is set again.
    if (!rec.Searching || rec.SearchNext >= rec.SearchNames.size()) {
        ProtocolCloseSearch(rec);
        return false;
    }
    const std::string& found = rec.SearchNames[rec.SearchNext++];
    // The mask's own directory part, as the caller wrote it.
    size_t sep = rec.SearchMask.find_last_of("/\\");
    // The separator is kept: the mask "in\*.bin" and the match "a.bin" give "in\a.bin".
    std::string prefix = sep == std::string::npos ? std::string() : rec.SearchMask.substr(0, sep + 1);
    name = prefix + found;
    return true;
}

// ---- names ----

void ProtocolSetReceiveName(ProtocolRecord& rec, std::string_view name) {
    // A name with a directory part is taken as it stands; DestDir goes only before a bare name.
    if (!platform::IsBareFileName(name)) {
        rec.PathName = Cut(name);
        return;
    }
    // Each part may be kMaxPathLen long by itself, so the joined path is cut once more.
    rec.PathName = Cut(AddBackSlashZ(Cut(rec.DestDir)) + Cut(name));
}

// Kermit turns "\" as YMODEM and ZMODEM do: its peers' receivers split on
// "/" alone, so a "\" left in would become part of a file's name there.
// Only the case is each protocol's own.
std::string WireFileName(std::string_view path, bool includeDirectory, bool lowerCase) {
    std::string name = platform::ToForwardSlashes(path);
    if (!includeDirectory) {
        size_t slash = name.find_last_of('/');
        if (slash != std::string::npos) name.erase(0, slash + 1);
    }
    if (lowerCase) {
        // The cast matters: `tolower` is undefined for negative values, which a plain char above
        // 127 can be.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

// Rebuilds the name from its parts: "a/./b//c.txt" becomes "a/b/c.txt" with honorDirectory and
// "c.txt" without. A result over kMaxPathLen also returns false but leaves `out` filled, so
// callers must go by the return value.
bool ProtocolResolvePeerName(std::string_view destDir, std::string_view name, bool honorDirectory,
                             std::string& out) {
    out.clear();
    std::string path = platform::ToForwardSlashes(name);
    if (path.empty() || path.front() == '/' || (path.size() > 1 && path[1] == ':')) return false;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        // Refused wherever it stands, even in "a/../b" or when the directory part would be dropped
        // anyway.
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    // A name such as "./" leaves no parts; the erase below needs at least one.
    if (parts.empty()) return false;
    if (!honorDirectory) parts.erase(parts.begin(), parts.end() - 1);
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : "/") + part;
    std::string dir = platform::ToForwardSlashes(destDir);
    out = dir.empty() ? joined : AddBackSlashZ(dir) + joined;
    return out.size() <= kMaxPathLen;
}

// ---- rates and estimates ----

void ProtocolSetCPS(ProtocolRecord& rec, int32_t baud) {
    int32_t bits = 10;
    if (rec.Dispatcher != nullptr && rec.Dispatcher->Started()) {
        LineState line = rec.Dispatcher->CurrentLineState();
        // Data bits plus a start and a stop bit, and one more for parity: 8 bits without parity
        // make 10, so 9600 baud gives 960 characters a second.
        bits = line.ByteSize + 2 + (line.Parity != kParityNone ? 1 : 0);
    }
    rec.ActualCPS = baud / bits;
}

int64_t ProtocolActualBytes(ProtocolRecord& rec) {
    // Read from the user-interface thread while the engine runs on the dispatch thread.
    std::lock_guard guard(rec.Lock);
    int64_t waiting = rec.Dispatcher != nullptr ? rec.Dispatcher->OutBuffUsed() : 0;
    if (waiting < rec.BlockLen || rec.BlockLen <= 0) return rec.BytesTransferred;
    // Bytes still queued are not sent yet, but their framing is no file data. With 2100 waiting,
    // BlockLen 1024 and Overhead 5, two full blocks take off 10, leaving 2090 unsent.
    int64_t unsent = waiting - (waiting / rec.BlockLen) * rec.Overhead;
    return std::max<int64_t>(0, rec.BytesTransferred - unsent);
}

int64_t ProtocolBytesLeft(ProtocolRecord& rec) {
    return std::max<int64_t>(0, rec.FileSize - ProtocolActualBytes(rec));
}

int64_t ProtocolEstimateSeconds(const ProtocolRecord& rec, int64_t bytes) {
    if (bytes == 0) return 0;
    int64_t cps = rec.ActualCPS;
    // The turnaround delay is expressed as the characters the line could have carried meanwhile.
    // With 960 cps, a delay of 100, BlockLen 1024 and Overhead 5 this is 96 + 1024 + 5 = 1125.
    int64_t perBlock = int64_t(rec.TurnDelay) * cps / 1000 + rec.BlockLen + rec.Overhead;
    if (perBlock <= 0) return 0;
    // The whole-number percentage of payload scales the rate: 102400 / 1125 gives 91, so 960 cps
    // becomes 873, and 87300 bytes take 100 seconds.
    int64_t rate = cps * (int64_t(rec.BlockLen) * 100 / perBlock) / 100;
    return rate > 0 ? bytes / rate : 0;
}

std::string ProtocolStatusText(uint32_t code) {
    if (code > psHostResume) return {};
    TAdStringResource table(kProtocolStringsName);
    char buffer[80];
    return table.GetAsPChar(code, buffer, sizeof buffer);
}

// ---- dates ----

int64_t FileDateToUnix(int64_t fileDate) { return fileDate > 0 ? fileDate : 0; }

int64_t UnixToFileDate(int64_t seconds) { return seconds > 0 ? seconds : 0; }

int64_t UnixNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// ---- octal numbers ----

std::string OctalText(uint64_t value) {
    std::string text(12, '0');
    // Fills from the right and leaves leading zeros: 8 gives "000000000010".
    for (int i = 11; i >= 0 && value != 0; --i, value >>= 3) text[i] = static_cast<char>('0' + (value & 7));
    // A value beyond 12 digits keeps its higher digits in front.
    while (value != 0) {
        text.insert(text.begin(), static_cast<char>('0' + (value & 7)));
        value >>= 3;
    }
    return text;
}

uint64_t OctalValue(std::string_view text) {
    while (!text.empty() && static_cast<uint8_t>(text.back()) < 33) text.remove_suffix(1);
    // One character is always left, so "000" ends as "0" and not as an empty field.
    while (text.size() > 1 && (static_cast<uint8_t>(text.front()) < 33 || text.front() == '0')) {
        text.remove_prefix(1);
    }
    // 21 digits still fit in 64 bits below 2^63; dates need 11 or 12.
    if (text.empty() || text.size() > 21) return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return 0;
        value = value * 8 + static_cast<uint64_t>(c - '0');
    }
    // A valid zero and a rejected field both give 0; callers cannot tell them apart.
    return value;
}

// ---- the file CRC ----

uint32_t FileCrc32(ProtocolRecord& rec, std::string_view fileName, int64_t count) {
    int fd = ::open(LocalFilePath(fileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ReportError(rec, -SystemErrorNumber(errno));
        return 0;
    }
    uint32_t crc = 0xFFFFFFFFu;
    std::vector<uint8_t> piece(kFileBufferSize);
    // A count of zero or less reads to the end of the file.
    int64_t left = count > 0 ? count : INT64_MAX;
    while (left > 0) {
        ssize_t n = ::read(fd, piece.data(), static_cast<size_t>(std::min<int64_t>(left, kFileBufferSize)));
        // A read interrupted by a signal is repeated; it is not the end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) crc = UpdateCrc32(piece[i], crc);
        left -= n;
    }
    ::close(fd);
    rec.BlockCheck = crc;
    return crc;
}
