#pragma once
// A text file read as a list of lines (the macro captions and commands) and
// written back only when the list changed, in the line ending it was read with,
// so that a file the user did not change stays byte for byte as it was.

#include <string>
#include <vector>

class TLineListFile {
public:
    // Reads the file; a missing or unreadable one gives an empty list. Lines end
    // in CR LF or LF; the first line end found is the one written back (CR LF for
    // a file without one).
    void Load(const std::string& path);

    const std::string& Path() const { return path_; }
    const std::vector<std::string>& Lines() const { return read_; }
    // Whether `lines` differ from what was read.
    bool Changed(const std::vector<std::string>& lines) const { return lines != read_; }
    // Writes `lines` when they differ from what was read (through a temporary file
    // and a rename); afterwards they count as read. False, with errno set, when
    // the file cannot be written.
    bool SaveIfChanged(const std::vector<std::string>& lines);

private:
    std::string path_;
    std::vector<std::string> read_;
    std::string ending_ = "\r\n";
    bool finalEnding_ = true;
};
