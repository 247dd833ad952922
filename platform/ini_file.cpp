/*
 * Holds an INI file in memory as a list of lines, so an edit touches only the lines it concerns
 * and the others keep their text. Load reads the bytes and Parse turns them into lines; a lookup
 * finds the section's header line and then searches the key lines below it. Save writes the text
 * of the lines to a temporary file that takes the old one's place. A name index finds the headers
 * and must be marked stale by whatever moves lines. The stamp kept from Load and Save lets Refresh
 * skip an unchanged file.
 */
#include "platform/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Gives the form under which section names are stored and looked up in the index.
std::string Folded(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = FoldCase(c);
    return folded;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// The length check matters for a value of a single quote character, which would otherwise count as
// its own partner.
bool IsQuotedPair(std::string_view text) {
    return text.size() >= 2 && IsQuote(text.front()) && text.back() == text.front();
}

// The value as the reader sees it: trimmed, one pair of matching quotes removed.
std::string ValueFromText(std::string_view text) {
    text = Trim(text);
    if (IsQuotedPair(text)) text = text.substr(1, text.size() - 2);
    return std::string(text);
}

// The text to write so that ValueFromText gives the value back.
std::string TextFromValue(std::string_view value) {
    // A value that itself looks quoted gets a second pair, because reading removes one: "x" is
    // written as ""x"" and reads back with its own quotes. An empty value needs none.
    bool needsQuotes = !value.empty() &&
                       (IsBlank(value.front()) || IsBlank(value.back()) || IsQuotedPair(value));
    if (!needsQuotes) return std::string(value);
    return "\"" + std::string(value) + "\"";
}

bool HasLineBreakOrNul(std::string_view text) {
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsStorableName(std::string_view name) {
    return !name.empty() && !HasLineBreakOrNul(name) && Trim(name).size() == name.size();
}

// Appends to out until end of file. On failure errno holds the reason, which Load passes on.
bool ReadWhole(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        // Checked before appending, so the limit holds even for a file that grows while it is
        // read.
        if (out.size() + size_t(got) > IniFile::kMaxFileBytes) {
            errno = EFBIG;
            return false;
        }
        out.append(buffer, size_t(got));
    }
}

bool WriteWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may take only part of the bytes; the loop goes on with the rest.
        ssize_t put = write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        bytes.remove_prefix(size_t(put));
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A symbolic link is followed, so the file it names is the one replaced.
std::string TargetOf(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

// Flushes the directory entry, so the rename itself survives a power loss. Failures are ignored,
// since the new file is already in place.
void SyncDirectory(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

char FoldCase(char c) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') return char(byte + 32);
    // These capitals lie 32 below their small letters, as 0xC4 and 0xE4 do; 0xD7 is the
    // multiplication sign and has no case.
    if (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7) return char(byte + 32);
    // These four pairs are not 32 apart, so each is mapped singly.
    switch (byte) {
        case 0x8A: return char(0x9A);
        case 0x8C: return char(0x9C);
        case 0x8E: return char(0x9E);
        case 0x9F: return char(0xFF);
        default: return c;
    }
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

bool IsStorableSectionName(std::string_view name) {
    return IsStorableName(name) && name.find(']') == std::string_view::npos;
}

bool IsStorableKeyName(std::string_view name) {
    // A "=" would end the key early, a leading "[" would read back as a header and a leading ";"
    // as a comment. IsStorableName comes first because front() needs a name that is not empty.
    return IsStorableName(name) && name.find('=') == std::string_view::npos &&
           name.front() != '[' && name.front() != ';';
}

bool IsStorableValue(std::string_view value) { return !HasLineBreakOrNul(value); }

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

// Drops the document and the stamp of the old file; nothing is read from the new path until Load
// or Refresh.
void IniFile::SetPath(std::string path) {
    path_ = std::move(path);
    lines_.clear();
    sectionIndexStale_ = true;
    stamp_.reset();
    exists_ = false;
}

// Returns false so that a caller can record the error and fail in one statement.
bool IniFile::Fail(const std::string& what, int error) {
    lastError_ = what + " \"" + path_ + "\": " + std::strerror(error);
    lastErrno_ = error;
    return false;
}

std::optional<IniFile::FileStamp> IniFile::StampOf() const {
    struct stat info {};
    if (stat(path_.c_str(), &info) != 0) return std::nullopt;
    return FileStamp{info.st_dev, info.st_ino, info.st_size,
                     int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The document is replaced only once the whole file has been read, so a failed read leaves the
// lines and the stamp as they were.
bool IniFile::Load() {
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) return Fail("cannot read", errno);
        lines_.clear();
        sectionIndexStale_ = true;
        stamp_.reset();
        exists_ = false;
        return true;
    }
    struct stat info {};
    std::string bytes;
    // The stamp's data is taken before the bytes, so a write during the read shows up as a changed
    // stamp at the next Refresh.
    bool ok = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode) && ReadWhole(fd, bytes);
    // A directory can be opened for reading, so errno may say nothing useful and EISDIR is
    // supplied. The value is saved before close can change errno.
    int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    close(fd);
    if (!ok) return Fail("cannot read", error);
    Parse(bytes);
    stamp_ = FileStamp{info.st_dev, info.st_ino, info.st_size,
                       int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
    exists_ = true;
    return true;
}

// Unsaved edits are lost when this loads, as the document is replaced and not merged. Without a
// stamp, after a failed Save or for a missing file, it goes straight to Load.
bool IniFile::Refresh() {
    if (stamp_ && StampOf() == stamp_) return true;
    return Load();
}

bool IniFile::Save() {
    std::string target = TargetOf(path_);
    // The temporary file goes into the target's own directory, because rename works only within
    // one file system.
    std::string tempPath = target + ".XXXXXX";
    int fd = mkstemp(tempPath.data());
    if (fd < 0) return Fail("cannot write", errno);
    struct stat old {};
    // mkstemp makes the file private to its owner, so the old file's permissions are carried over,
    // or 0644 set for a new file.
    mode_t mode = stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    // The data is flushed before the rename; otherwise a crash could leave the file's name on
    // incomplete contents.
    bool ok = fchmod(fd, mode) == 0 && WriteWhole(fd, Serialize()) && fsync(fd) == 0;
    int error = errno;
    // A write error may be reported only at close, so it too keeps the old file in place.
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(tempPath.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(tempPath.c_str());
        stamp_.reset();  // the document no longer matches the file: reload on Refresh
        return Fail("cannot write", error);
    }
    SyncDirectory(DirectoryOf(target));
    stamp_ = StampOf();
    exists_ = true;
    return true;
}

IniFile::Line IniFile::ParseLine(std::string_view text, bool inSection) {
    Line line;
    line.text = std::string(text);
    std::string_view trimmed = Trim(text);
    // Tested before the key form, so "[a=b]" is a section named a=b. The closing bracket may be
    // missing: "[abc" gives the section abc.
    if (!trimmed.empty() && trimmed.front() == '[') {
        std::string_view name = trimmed.substr(1);
        name = name.substr(0, name.find(']'));
        line.kind = LineKind::Section;
        line.name = std::string(Trim(name));
        return line;
    }
    size_t equals = trimmed.find('=');
    // A "key=value" line above the first header stays Other: it is written back but no lookup
    // finds it.
    if (!inSection || trimmed.empty() || trimmed.front() == ';' || equals == std::string_view::npos)
        return line;
    std::string_view key = Trim(trimmed.substr(0, equals));
    if (key.empty()) return line;
    line.kind = LineKind::Key;
    line.name = std::string(key);
    // Only the first "=" separates, so "a=b=c" gives the key a and the value b=c.
    line.value = ValueFromText(trimmed.substr(equals + 1));
    return line;
}

// A last line without a line end is still taken, while a final line end adds no empty line.
void IniFile::Parse(std::string_view bytes) {
    lines_.clear();
    sectionIndexStale_ = true;
    bool inSection = false;
    while (!bytes.empty()) {
        size_t end = bytes.find('\n');
        std::string_view text = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        lines_.push_back(ParseLine(text, inSection));
        inSection = inSection || lines_.back().kind == LineKind::Section;
    }
}

std::string IniFile::KeyLineText(const Line& line) {
    return line.name + "=" + TextFromValue(line.value);
}

// Writes each line's text and not its name and value, so whoever changes a value must renew the
// text with KeyLineText as well.
std::string IniFile::Serialize() const {
    std::string out;
    for (const Line& line : lines_) {
        out += line.text;
        out += "\r\n";
    }
    return out;
}

size_t IniFile::FindSection(std::string_view section) const {
    if (sectionIndexStale_) {
        sectionIndex_.clear();
        for (size_t i = 0; i < lines_.size(); ++i) {
            // emplace keeps an entry that is already there, which makes the first of several
            // sections with one name win.
            if (lines_[i].kind == LineKind::Section) sectionIndex_.emplace(Folded(lines_[i].name), i);
        }
        sectionIndexStale_ = false;
    }
    auto found = sectionIndex_.find(Folded(Trim(section)));
    return found == sectionIndex_.end() ? lines_.size() : found->second;
}

// The header must be a real index, not the lines_.size() that stands for "not found".
size_t IniFile::SectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < lines_.size() && lines_[i].kind != LineKind::Section) ++i;
    return i;
}

size_t IniFile::FindKey(size_t header, std::string_view key) const {
    key = Trim(key);
    size_t end = SectionEnd(header);
    for (size_t i = header + 1; i < end; ++i) {
        if (lines_[i].kind == LineKind::Key && EqualsIgnoreCase(lines_[i].name, key)) return i;
    }
    return lines_.size();
}

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const {
    size_t header = FindSection(section);
    if (header == lines_.size()) return std::nullopt;
    size_t at = FindKey(header, key);
    if (at == lines_.size()) return std::nullopt;
    return lines_[at].value;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    auto value = Read(section, key);
    return value ? *value : std::string(defaultValue);
}

int32_t IniFile::ReadInt(std::string_view section, std::string_view key,
                         int32_t defaultValue) const {
    auto value = Read(section, key);
    if (!value) return defaultValue;
    std::string_view text = *value;
    bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    int64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // Held at one above INT32_MAX so that both signs clamp correctly: "-99999999999" stops at
        // 2147483648 and gives INT32_MIN, while "99999999999" gives INT32_MAX. The cap also keeps
        // a long run of digits from overflowing 64 bits.
        number = std::min<int64_t>(number * 10 + (c - '0'), int64_t(INT32_MAX) + 1);
    }
    if (negative) number = -number;
    return int32_t(std::clamp<int64_t>(number, INT32_MIN, INT32_MAX));
}

bool IniFile::HasSection(std::string_view section) const {
    return FindSection(section) != lines_.size();
}

// Goes through the lines because the index holds folded names in no particular order.
std::vector<std::string> IniFile::SectionNames() const {
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        if (line.kind != LineKind::Section) continue;
        bool seen = false;
        for (const std::string& name : names) seen = seen || EqualsIgnoreCase(name, line.name);
        if (!seen) names.push_back(line.name);
    }
    return names;
}

std::vector<IniEntry> IniFile::ReadSection(std::string_view section) const {
    std::vector<IniEntry> entries;
    size_t header = FindSection(section);
    if (header == lines_.size()) return entries;
    size_t end = SectionEnd(header);
    for (size_t i = header + 1; i < end; ++i) {
        // A key is listed only when a lookup of its name lands on this very line, so the list
        // agrees with Read.
        if (lines_[i].kind == LineKind::Key && FindKey(header, lines_[i].name) == i)
            entries.emplace_back(lines_[i].name, lines_[i].value);
    }
    return entries;
}

bool IniFile::Write(std::string_view section, std::string_view key, std::string_view value) {
    if (!IsStorableSectionName(section) || !IsStorableKeyName(key) || !IsStorableValue(value))
        return false;
    Line line;
    line.kind = LineKind::Key;
    line.name = std::string(key);
    line.value = std::string(value);
    size_t header = FindSection(section);
    if (header == lines_.size()) {
        sectionIndexStale_ = true;
        // A blank line sets the new section off, unless the document is empty or already ends in
        // one.
        if (!lines_.empty() && !Trim(lines_.back().text).empty()) lines_.push_back(Line{});
        lines_.push_back(ParseLine("[" + std::string(section) + "]", false));
        line.text = KeyLineText(line);
        lines_.push_back(std::move(line));
        return true;
    }
    size_t at = FindKey(header, key);
    if (at != lines_.size()) {
        // The key keeps the spelling found in the file, but blanks around "=" go: "Port = 22" set
        // to 23 becomes "Port=23". No line moves, so the index stays good.
        lines_[at].value = std::string(value);
        lines_[at].text = KeyLineText(lines_[at]);
        return true;
    }
    // The new key goes behind the section's last line that is not blank, so the blank lines before
    // the next header stay there.
    size_t insertAt = SectionEnd(header);
    while (insertAt > header + 1 && Trim(lines_[insertAt - 1].text).empty()) --insertAt;
    line.text = KeyLineText(line);
    lines_.insert(lines_.begin() + std::ptrdiff_t(insertAt), std::move(line));
    sectionIndexStale_ = true;
    return true;
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
    size_t header = FindSection(section);
    if (header == lines_.size()) return false;
    bool removed = false;
    // Erasing below the header leaves the header's index valid, so only the key is searched for
    // again.
    for (size_t at = FindKey(header, key); at != lines_.size(); at = FindKey(header, key)) {
        lines_.erase(lines_.begin() + std::ptrdiff_t(at));
        sectionIndexStale_ = true;
        removed = true;
    }
    return removed;
}

bool IniFile::DeleteSection(std::string_view section) {
    bool removed = false;
    // The header is looked up anew each round because the erase shifts the lines behind it.
    for (size_t header = FindSection(section); header != lines_.size();
         header = FindSection(section)) {
        lines_.erase(lines_.begin() + std::ptrdiff_t(header),
                     lines_.begin() + std::ptrdiff_t(SectionEnd(header)));
        sectionIndexStale_ = true;
        removed = true;
    }
    return removed;
}

}  // namespace platform
