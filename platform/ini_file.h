#pragma once
// Profile (INI) files: sections of "key=value" lines, read and written the way the
// record database, the key-map file, the phonebook and the settings store expect.
//
// - Section and key names match without regard to case (ASCII and Windows-1252
//   letters); the first matching section, and in it the first matching key, wins.
// - Values are raw 8-bit bytes. Blanks around names and values are trimmed and one
//   pair of matching quotes around a value is removed on reading; a value that would
//   not survive that is written inside double quotes, so what is written reads back.
// - Comments (";"), blank lines and lines that are not "key=value" are kept as they
//   are when the file is rewritten; lines end in CR LF when written, CR LF or LF
//   when read.
// - A file is replaced by writing a temporary file next to it and renaming it, so
//   an interrupted write leaves the old file whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

// Lower-case form of one byte (ASCII and the Windows-1252 letters).
char FoldCase(char c);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Whether a name or value can be stored so that it reads back unchanged and does
// not disturb other lines: no line breaks or NULs in any; a section name has no "]";
// a key has no "=" and does not start with "[" or ";"; names are not empty and have
// no blanks at either end.
bool IsStorableSectionName(std::string_view name);
bool IsStorableKeyName(std::string_view name);
bool IsStorableValue(std::string_view value);

using IniEntry = std::pair<std::string, std::string>;  // key, value

// Not for concurrent use: one thread works on an IniFile at a time.
class IniFile {
public:
    // Files larger than this are refused as unreadable.
    static constexpr size_t kMaxFileBytes = 64u << 20;

    IniFile() = default;
    explicit IniFile(std::string path);

    const std::string& Path() const { return path_; }
    void SetPath(std::string path);

    // Reads the file. A missing file gives an empty document. False when the file
    // exists but cannot be read; LastError() says why and the document is kept.
    bool Load();
    // Loads again only when the file changed on disk since the last Load or Save.
    bool Refresh();
    // Writes the document through a temporary file and a rename. False (with
    // LastError()) when it cannot; the file on disk is then as it was.
    bool Save();
    // Whether the file existed at the last Load or Save.
    bool Exists() const { return exists_; }
    const std::string& LastError() const { return lastError_; }
    // The system's error number behind LastError().
    int LastErrno() const { return lastErrno_; }

    void Parse(std::string_view bytes);
    std::string Serialize() const;

    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // Optional sign and leading decimal digits; a value without digits reads 0, a
    // missing key reads defaultValue; out-of-range values are held to 32 bits.
    int32_t ReadInt(std::string_view section, std::string_view key, int32_t defaultValue) const;
    bool HasSection(std::string_view section) const;
    // Each name once, in file order, spelled as first found.
    std::vector<std::string> SectionNames() const;
    // The section's keys in file order, each once (the first wins).
    std::vector<IniEntry> ReadSection(std::string_view section) const;

    // Sets a key, adding the section and the key at their ends when missing. False
    // (and nothing changed) when the names or the value are not storable.
    bool Write(std::string_view section, std::string_view key, std::string_view value);
    // Removes every line of the key in the section; true when one was there.
    bool DeleteKey(std::string_view section, std::string_view key);
    // Removes every section of the name with its lines; true when one was there.
    bool DeleteSection(std::string_view section);

private:
    enum class LineKind { Other, Section, Key };
    struct Line {
        LineKind kind = LineKind::Other;
        std::string text;   // the line as read, without its line end (Other, Section)
        std::string name;   // section or key name, trimmed
        std::string value;  // key value as read back
    };
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        int64_t mtimeNs = 0;
        bool operator==(const FileStamp&) const = default;
    };

    static Line ParseLine(std::string_view text, bool inSection);
    static std::string KeyLineText(const Line& line);
    // Index of the first header of the section, or lines_.size().
    size_t FindSection(std::string_view section) const;
    // One past the last line of the section whose header is at `header`.
    size_t SectionEnd(size_t header) const;
    size_t FindKey(size_t header, std::string_view key) const;
    bool Fail(const std::string& what, int error);
    std::optional<FileStamp> StampOf() const;

    std::string path_;
    std::vector<Line> lines_;
    // First header line of each section by folded name; rebuilt after lines move.
    mutable std::unordered_map<std::string, size_t> sectionIndex_;
    mutable bool sectionIndexStale_ = true;
    std::optional<FileStamp> stamp_;
    bool exists_ = false;
    std::string lastError_;
    int lastErrno_ = 0;
};

}  // namespace platform
