/*
 * Feeds byte strings through an emulator into a screen buffer and reads the result back in 1-based
 * page coordinates, while answers the emulation sends to the host pile up in `replies`.
 */
#pragma once
// A terminal under test: a buffer driven by one emulation, fed with strings.

#include <memory>
#include <string>
#include <string_view>

#include "terminal/emulator.h"
#include "terminal/screen_buffer.h"

// `emu` is declared before `buf`, so the buffer, which is given a raw pointer to the emulator, is
// destroyed first.
struct TestTerminal {
    std::unique_ptr<TEmulator> emu;
    TBuffer buf;
    std::string replies;

    explicit TestTerminal(TEmulatorType type, int rows = 200, int cols = 80, int page = 25)
        : emu(CreateEmulator()), buf(rows, cols, page) {
        // These switches live outside the object, so they are reset here lest one test's settings
        // reach the next.
        CharsetSwitches() = TCharsetSwitches{};
        emu->EmuType = type;
        buf.SetEmulator(emu.get());
        // The sink captures `this`, so the object must stay where it was built.
        buf.ReplySink = [this](const uint8_t* p, size_t n) { replies.append(reinterpret_cast<const char*>(p), n); };
    }

    TestTerminal& operator<<(std::string_view s) {
        buf.ProcessBlock(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        return *this;
    }

    // Page row (1-based) without trailing blanks.
    std::string Line(int pageRow) const {
        // With PageTop() at 10, page row 3 is buffer row 12.
        std::string text = buf.RowText(buf.PageTop() + pageRow - 1);
        // On an all-blank row the search gives npos, and adding 1 wraps to 0, so the whole text is
        // erased.
        return text.erase(text.find_last_not_of(' ') + 1);
    }
    int Row() const { return buf.CursorRow() - buf.PageTop() + 1; }
    int Col() const { return buf.CursorCol() + 1; }
    // `col` starts at 1, so column 5 reads index 4.
    uint8_t Colour(int pageRow, int col) const { return buf.RowColours(buf.PageTop() + pageRow - 1)[col - 1]; }
    uint8_t Attrib(int pageRow, int col) const { return buf.RowAttribs(buf.PageTop() + pageRow - 1)[col - 1]; }
};
