// What the throughput comparison with libvterm rests on: that both engines did
// the same work. Feeds one input to our engine and to libvterm at one page size
// and prints how many rows of the final pages differ; with -s it also counts, per
// kind of sequence in the input, the occurrences each engine did not execute.
//
// usage: term_check [-R rows] [-C cols] [-e emulation] [-s] [-d] [-n bytes] [-u UTF8FILE] FILE
//   -n uses the first bytes of FILE only; -d prints the rows that differ;
//   -u feeds libvterm UTF8FILE in UTF-8 instead (the same screens as CP437 FILE)
// Prints "DIFFROWS n of ROWS" and, with -s, one "SEQ" line per kind:
//   SEQ <kind> count=N ours_ignored=N ours_as_text=N libvterm_ignored=N
// Ours: a sequence is ignored when the command it ends in is one the screen
// buffer does nothing with, and shown as text when it ends in printed
// characters. libvterm: ignored when it reaches the unrecognised-sequence
// fallbacks.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <vterm.h>

#include "bench_input.h"
#include "terminal/emulator.h"
#include "terminal/screen_buffer.h"
#include "tests/terminal/libvterm_reference.h"

namespace {

constexpr uint8_t kEsc = 0x1B;

struct Token {
    size_t begin, end;  // bytes [begin, end) of the input
    std::string kind;   // empty for printable text
};

// Splits a stream into printable runs, C0 controls, CSI and ESC sequences.
std::vector<Token> Tokenize(const std::string& s) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        const size_t begin = i;
        const auto c = static_cast<uint8_t>(s[i]);
        if (c == kEsc && i + 1 < s.size() && s[i + 1] == '[') {
            i += 2;
            std::string params;
            while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) params += s[i++];
            std::string inter;
            while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) inter += s[i++];
            if (i < s.size()) ++i;
            std::string kind = "CSI ";
            if (!params.empty() && params[0] >= 0x3C) kind += params.substr(0, 1) + " ";
            // A mode set or reset is named with its modes, the rest by the final byte.
            const char final = s[i - 1];
            if (final == 'h' || final == 'l') kind += params + " ";
            else if (final == 'g' || final == 'J' || final == 'K') kind += params + " ";
            out.push_back({begin, i, kind + inter + final});
        } else if (c == kEsc) {
            ++i;
            std::string inter;
            while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) inter += s[i++];
            if (i < s.size()) ++i;
            out.push_back({begin, i, "ESC " + inter + s[i - 1]});
        } else if (c < 0x20 || c == 0x7F) {
            ++i;
            char name[12];
            std::snprintf(name, sizeof name, "C0 0x%02X", c);
            out.push_back({begin, i, c == '\r' || c == '\n' ? std::string() : std::string(name)});
        } else {
            while (i < s.size() && static_cast<uint8_t>(s[i]) >= 0x20 && s[i] != 0x7F) ++i;
            out.push_back({begin, i, {}});
        }
    }
    return out;
}

// Commands the screen buffer acts on (the others change nothing on the page).
bool BufferExecutes(uint8_t cmd) {
    switch (cmd) {
    case ecCursorPos: case ecCursorUp: case ecCursorDown: case ecCursorRight: case ecCursorLeft:
    case ecColumnAbsolute: case ecLineAbsolute: case ecNextLine: case ecPrevLine: case ecNewLine:
    case ecSaveCursor: case ecRestoreCursor: case ecScrollRegion: case ecIndex: case ecReverseIndex:
    case ecClearScreen: case ecEraseDisplay: case ecEraseLine: case ecEraseChars: case ecSetAttributes:
    case ecInsertChars: case ecDeleteChars: case ecInsertLines: case ecDeleteLines: case ecRepeat:
    case ecAlignmentFill: case ecAutowrapMode: case ecTab: case ecForwardTab: case ecBackTab:
    case ecTabJustify: case ecSetTab: case ecTabClear: case ecTabControl: case ecSetVerticalTab:
    case ecVerticalTab: case ecDeviceStatus: case ecPositionReport: case ecDeviceAttributes:
        return true;
    default: return false;
    }
}

// Designations and shifts change the emulator's character sets, not a command.
bool SwitchesCharset(const std::string& kind) {
    return kind == "C0 0x0E" || kind == "C0 0x0F" || kind == "ESC (0" || kind == "ESC (B" || kind == "ESC (A" ||
           kind == "ESC )0" || kind == "ESC )B" || kind == "ESC )A";
}

struct Counts {
    int count = 0, oursIgnored = 0, oursAsText = 0, libvtermIgnored = 0;
};

int g_fallbacks = 0;
bool g_showRows = false;  // -d: print the rows that differ
int ControlFallback(unsigned char, void*) { return ++g_fallbacks, 1; }
int EscapeFallback(const char*, size_t, void*) { return ++g_fallbacks, 1; }
int CsiFallback(const char*, const long[], int, const char*, char, void*) { return ++g_fallbacks, 1; }
int StringFallback(const char*, size_t, void*) { return ++g_fallbacks, 1; }

std::map<std::string, Counts> CountSequences(const std::string& data, const std::vector<Token>& tokens,
                                             TEmulatorType type, int rows, int cols) {
    std::map<std::string, Counts> counts;
    CharsetSwitches() = TCharsetSwitches{};
    auto emu = CreateEmulator();
    emu->EmuType = type;
    TEmuCommand command;
    VTerm* vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, 0);
    vterm_output_set_callback(vt, [](const char*, size_t, void*) {}, nullptr);
    VTermScreen* screen = vterm_obtain_screen(vt);
    VTermParserCallbacks fallbacks{};
    fallbacks.control = ControlFallback;
    fallbacks.escape = EscapeFallback;
    fallbacks.csi = CsiFallback;
    fallbacks.osc = StringFallback;
    fallbacks.dcs = StringFallback;
    vterm_screen_set_unrecognised_fallbacks(screen, &fallbacks, nullptr);
    vterm_screen_reset(screen, 1);
    for (const Token& t : tokens) {
        g_fallbacks = 0;
        vterm_input_write(vt, data.data() + t.begin, t.end - t.begin);
        for (size_t i = t.begin; i < t.end; ++i) {
            command.Cmd = ecNone;
            EmulatorProcessChar(*emu, static_cast<uint8_t>(data[i]), command);
        }
        if (t.kind.empty()) continue;
        Counts& c = counts[t.kind];
        ++c.count;
        c.libvtermIgnored += g_fallbacks > 0;
        const bool controlChar = t.kind.rfind("C0 ", 0) == 0;
        if (command.Cmd == ecString || command.Cmd == ecBadSequence || (command.Cmd == ecChar && !controlChar)) {
            ++c.oursAsText;
        } else if (!BufferExecutes(command.Cmd) && !SwitchesCharset(t.kind) &&
                   !(controlChar && command.Cmd == ecChar)) {
            ++c.oursIgnored;
        }
    }
    vterm_free(vt);
    return counts;
}

// Our final page and libvterm's, compared row by row as text.
// `theirs` is what libvterm is fed: the same bytes, or with `utf8` the same
// screens in UTF-8 (its form of CP437 art).
int DifferingRows(const std::string& data, const std::string& theirsData, bool utf8, TEmulatorType type, int rows,
                  int cols) {
    CharsetSwitches() = TCharsetSwitches{};
    auto emu = CreateEmulator();
    emu->EmuType = type;
    TBuffer buf(std::min(500, TBuffer::kMaxCells / cols), cols, rows);
    buf.SetEmulator(emu.get());
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    for (size_t off = 0; off < data.size(); off += 4096) {  // as the benchmark feeds it
        buf.ProcessBlock(bytes + off, std::min<size_t>(4096, data.size() - off));
        buf.FlushDisplay();
    }

    VTerm* vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, utf8);
    vterm_output_set_callback(vt, [](const char*, size_t, void*) {}, nullptr);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    for (size_t off = 0; off < theirsData.size(); off += 4096)
        vterm_input_write(vt, theirsData.data() + off, std::min<size_t>(4096, theirsData.size() - off));
    int differing = 0;
    for (int r = 0; r < rows; ++r) {
        std::string theirs, ours;
        const uint8_t* chars = buf.RowChars(buf.PageTop() + r);
        for (int c = 0; c < cols; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            const uint32_t cp = cell.chars[0];
            const char mine = chars[c] == 0 ? ' ' : static_cast<char>(chars[c]);
            ours += mine;
            // With 8-bit input libvterm holds bytes 0xA0-0xFF as Latin-1 where our
            // page holds the bytes; other characters are compared as our glyphs.
            const bool sameByte = cp >= 0x80 && cp < 0x100 && static_cast<char>(cp) == mine;
            theirs += sameByte ? mine : libvterm_ref::ScreenByte(cp);
        }
        if (libvterm_ref::Trim(ours) != libvterm_ref::Trim(theirs)) {
            ++differing;
            if (g_showRows)
                std::printf("row %d ours:     |%s|\nrow %d libvterm: |%s|\n", r + 1, libvterm_ref::Trim(ours).c_str(),
                            r + 1, libvterm_ref::Trim(theirs).c_str());
        }
    }
    vterm_free(vt);
    return differing;
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 25, cols = 80, emulation = etVT100;
    bool sequences = false;
    size_t limit = SIZE_MAX;
    const char* utf8File = nullptr;
    int opt;
    while ((opt = getopt(argc, argv, "R:C:e:sn:du:")) != -1) {
        switch (opt) {
        case 'R': rows = std::atoi(optarg); break;
        case 'C': cols = std::atoi(optarg); break;
        case 'e': emulation = std::atoi(optarg); break;
        case 's': sequences = true; break;
        case 'd': g_showRows = true; break;
        case 'u': utf8File = optarg; break;
        case 'n': limit = std::strtoul(optarg, nullptr, 10); break;
        default: std::fprintf(stderr, "usage: term_check [-R rows] [-C cols] [-e 0-5] [-s] [-d] [-n bytes] [-u UTF8FILE] FILE\n"); return 2;
        }
    }
    if (optind >= argc || rows < 1 || cols < 1 || cols > TBuffer::kMaxColumns ||
        rows > std::min(500, TBuffer::kMaxCells / cols) || emulation < etNone ||
        emulation > etVT220) {
        std::fprintf(stderr, "usage: term_check [-R rows] [-C cols] [-e 0-5] [-s] [-d] [-n bytes] [-u UTF8FILE] FILE\n");
        return 2;
    }
    std::string data = ReadInput("term_check", argv[optind], limit);
    if (data.empty()) return 2;
    const auto type = static_cast<TEmulatorType>(emulation);
    std::string theirs = data;
    if (utf8File) {
        std::ifstream u(utf8File, std::ios::binary);
        theirs.assign(std::istreambuf_iterator<char>(u), {});
        if (theirs.empty()) {
            std::fprintf(stderr, "term_check: %s is empty or unreadable\n", utf8File);
            return 2;
        }
    }
    std::printf("DIFFROWS %d of %d\n", DifferingRows(data, theirs, utf8File != nullptr, type, rows, cols), rows);
    if (sequences) {
        for (const auto& [kind, c] : CountSequences(data, Tokenize(data), type, rows, cols))
            std::printf("SEQ %-12s count=%d ours_ignored=%d ours_as_text=%d libvterm_ignored=%d\n", kind.c_str(),
                        c.count, c.oursIgnored, c.oursAsText, c.libvtermIgnored);
    }
    return 0;
}
