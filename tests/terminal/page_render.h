#pragma once
// A page as golden files hold it, for the tests that replay recorded sessions.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "terminal/cp437.h"
#include "tests/terminal/terminal_harness.h"
#include "tests/support/files.h"

namespace page_render {

using test_support::ReadFile;

inline void AppendUtf8(std::string& out, char16_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

inline std::string Escaped(const std::string& bytes) {
    std::string out;
    char hex[8];
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

inline std::string AttributeNames(uint8_t attr) {
    static const std::pair<uint8_t, const char*> names[] = {
        {atBold, "bold"}, {atUnderline, "underline"}, {atBlink, "blink"},
        {atReverse, "reverse"}, {atInvisible, "invisible"}};
    std::string out;
    for (const auto& [bit, name] : names) {
        if (attr & bit) out += std::string(out.empty() ? "" : "+") + name;
    }
    return out.empty() ? "none" : out;
}

// The page as the golden file holds it: each row's characters (as the terminal font
// shows them, trailing blanks dropped), the cursor, the replies the screen drew, and
// a map of the cells whose colour or attributes differ from plain white on black,
// one letter per distinct (colour, attributes) pair.
inline std::string RenderPage(const TestTerminal& term, const std::string& title, const std::string& replies) {
    constexpr uint8_t kPlainColour = 0x07;
    const int kRows = term.buf.PageHeight();
    const int kCols = term.buf.Columns();
    std::ostringstream out;
    out << title << "\n";
    for (int row = 1; row <= kRows; ++row) {
        const uint8_t* chars = term.buf.RowChars(term.buf.PageTop() + row - 1);
        int used = kCols;
        while (used > 0 && (chars[used - 1] == ' ' || chars[used - 1] == 0)) --used;
        std::string text;
        for (int col = 0; col < used; ++col) AppendUtf8(text, Cp437ToUnicode(chars[col]));
        char label[16];
        std::snprintf(label, sizeof label, "%2d|", row);
        out << label << text << "\n";
    }
    out << "cursor row " << term.Row() << " column " << term.Col() << "\n";
    out << "replies " << (replies.empty() ? "none" : Escaped(replies)) << "\n";

    std::map<std::pair<uint8_t, uint8_t>, char> letters;
    std::ostringstream rows;
    for (int row = 1; row <= kRows; ++row) {
        std::string map;
        bool plain = true;
        for (int col = 1; col <= kCols; ++col) {
            auto cell = std::make_pair(term.Colour(row, col), term.Attrib(row, col));
            if (cell == std::make_pair(kPlainColour, uint8_t{0})) {
                map += '.';
                continue;
            }
            plain = false;
            auto found = letters.find(cell);
            if (found == letters.end()) {
                found = letters.emplace(cell, static_cast<char>('A' + letters.size())).first;
            }
            map += found->second;
        }
        if (plain) continue;
        map.erase(map.find_last_not_of('.') + 1);
        char label[16];
        std::snprintf(label, sizeof label, "%2d|", row);
        rows << label << map << "\n";
    }
    if (letters.empty()) {
        out << "attributes: every cell white on black, plain\n";
        return out.str();
    }
    std::vector<std::pair<char, std::pair<uint8_t, uint8_t>>> legend;
    for (const auto& [cell, letter] : letters) legend.emplace_back(letter, cell);
    std::sort(legend.begin(), legend.end());
    out << "attributes: . white on black, plain (colour 07, background then foreground)\n";
    for (const auto& [letter, cell] : legend) {
        char line[64];
        std::snprintf(line, sizeof line, "  %c colour %02X, %s\n", letter, cell.first,
                      AttributeNames(cell.second).c_str());
        out << line;
    }
    out << rows.str();
    return out.str();
}

// The stems of the files in `dir` whose extension is `extension`, sorted; none
// when the folder cannot be read.
inline std::vector<std::string> FileStems(const std::filesystem::path& dir, const std::string& extension) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().extension() == extension) names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// VEXA_UPDATE_GOLDEN set (and not "0"): the golden tests write their files anew.
inline bool UpdatingGoldens() {
    const char* value = std::getenv("VEXA_UPDATE_GOLDEN");
    return value && *value && std::string(value) != "0";
}

// `page` against its reviewed golden file; when updating, writes the file and
// skips the test instead.
inline void ExpectGolden(const std::filesystem::path& golden, const std::string& page, const std::string& name) {
    if (UpdatingGoldens()) {
        std::filesystem::create_directories(golden.parent_path());
        std::ofstream(golden, std::ios::binary) << page;
        GTEST_SKIP() << "rewrote " << golden;
    }
    ASSERT_TRUE(std::filesystem::exists(golden)) << "no golden for " << name
                                                 << "; run with VEXA_UPDATE_GOLDEN=1 and review it";
    EXPECT_EQ(ReadFile(golden), page) << name;
}

}  // namespace page_render
