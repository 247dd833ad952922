/*
 * Keeps a text file in memory as lines and writes it back only when the lines differ. Load
 * records, besides the lines, which line end the file uses and whether its last line had one.
 * SaveIfChanged joins the new lines with both, so Load must come first; it sets the path as well.
 */
#include "app/core/line_list_file.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

void TLineListFile::Load(const std::string& path) {
    path_ = path;
    read_.clear();
    ending_ = "\r\n";
    finalEnding_ = true;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    // The first line end decides for the whole file: "a\r\nb\n" is written back with CR LF
    // throughout.
    if (size_t lf = text.find('\n'); lf != std::string::npos) ending_ = lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
    finalEnding_ = text.empty() || text.back() == '\n';
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        read_.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

bool TLineListFile::SaveIfChanged(const std::vector<std::string>& lines) {
    if (!Changed(lines)) return true;
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || finalEnding_) text += ending_;
    }
    const std::string temp = path_ + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            const int error = errno;
            std::remove(temp.c_str());
            errno = error;
            return false;
        }
    }
    if (std::rename(temp.c_str(), path_.c_str()) != 0) {
        // std::remove may overwrite errno, so the cause of the failed rename is kept for the
        // caller.
        const int error = errno;
        std::remove(temp.c_str());
        errno = error;
        return false;
    }
    read_ = lines;
    return true;
}
