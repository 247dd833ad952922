#pragma once
// libvterm as a reference terminal: a stream in, its page, cursor and replies out,
// each cell given as the screen byte our page would hold for its character.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <vterm.h>

#include "terminal/cp437.h"

namespace libvterm_ref {

struct Screen {
    std::vector<std::string> lines;
    int row = 0;  // 1-based
    int col = 0;
    std::string replies;
};

inline std::string Trim(std::string s) { return s.erase(s.find_last_not_of(' ') + 1); }

// A reference's Unicode character as the screen byte our page holds for it.
inline char ScreenByte(uint32_t cp) {
    static const auto table = [] {
        std::vector<std::pair<uint32_t, char>> t;
        for (int b = 255; b >= 0; --b) t.emplace_back(Cp437ToUnicode(static_cast<uint8_t>(b)), static_cast<char>(b));
        return t;
    }();
    if (cp == 0) return ' ';
    if (cp >= 0x20 && cp < 0x7F) return static_cast<char>(cp);
    for (const auto& [u, b] : table)
        if (u == cp) return b;
    return '?';
}

inline void CollectOutput(const char* bytes, size_t len, void* user) {
    static_cast<std::string*>(user)->append(bytes, len);
}

inline Screen Libvterm(const std::string& stream, int kRows, int kCols) {
    VTerm* vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, 0);
    Screen s;
    vterm_output_set_callback(vt, CollectOutput, &s.replies);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, stream.data(), stream.size());
    for (int r = 0; r < kRows; ++r) {
        std::string line;
        for (int c = 0; c < kCols; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            line += ScreenByte(cell.chars[0]);
        }
        s.lines.push_back(Trim(line));
    }
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    s.row = pos.row + 1;
    s.col = pos.col + 1;
    vterm_free(vt);
    return s;
}

}  // namespace libvterm_ref
