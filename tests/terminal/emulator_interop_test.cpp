// Differential test against two reference emulators, libvterm (linked) and pyte
// (/usr/bin/python3), on seeded random VT100 streams.
//
// The streams use only what our emulation and both references mean alike, so no
// result is masked afterwards. They include writes on the last column (the wrap
// waits for the next character), SO/SI with G1 as line drawing, ESC M, BS, BEL and
// DEC private modes such as ESC [ ? 2004 h. Left out by construction (our
// deliberate differences):
// - HT with no stop ahead (we stay; the references go to the last column);
// - SO before any ESC ) (our G1 starts as line drawing, libvterm's as ASCII);
// - counts of 0, moves past the page edge, and CUF/CUD that would be clamped;
// - ESC [ r without parameters (pyte keeps the old bottom margin);
// - the cursor column after IL/DL (pyte homes it): every IL/DL is followed by CUP;
// - line feeds between ESC 7 and ESC 8 (our saved cursor is a buffer row);
// - SGR (we show bold as bright and keep it after 22; only text is compared);
// - DA replies (different by design); CPR replies are compared with libvterm.
// Sequences neither terminal executes (ESC with intermediates or an unknown final,
// CSI with private markers, intermediates, ":" or an unknown final, OSC/DCS/APC/PM/
// SOS strings) are generated at random and kept when libvterm, too, ignores them
// on a probe page (no text, cursor, mode or reply changed); they must show nothing.
// pyte 0.8 disagrees with libvterm on some of the richer streams (the operation is
// not narrowed down yet), so it is compared on the basic operations only.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/terminal/libvterm_reference.h"
#include "tests/terminal/terminal_harness.h"

namespace {

constexpr int kRows = 24;
constexpr int kCols = 80;

using libvterm_ref::Screen;
using libvterm_ref::Trim;

Screen Libvterm(const std::string& stream) { return libvterm_ref::Libvterm(stream, kRows, kCols); }

// True when libvterm leaves a small page alone for SEQ: the text around the
// cursor, the cursor, insert/replace mode and the 7-bit position report.
bool LibvtermIgnores(const std::string& seq) {
    const std::string probe = "ABCDE\x1b[2;1HFGH\x1b[1;3H" + seq + "x\x1b[6n";
    const Screen s = libvterm_ref::Libvterm(probe, 3, 10);
    return s.lines == std::vector<std::string>{"ABxDE", "FGH", ""} && s.row == 1 && s.col == 4 &&
           s.replies == "\x1b[1;4R";
}

class StreamGenerator {
public:
    // `basic` keeps to text, positioning, moves, line erases and new lines.
    explicit StreamGenerator(uint32_t seed, bool basic = false) : rng_(seed), basic_(basic) {}

    std::string Make(int ops) {
        out_ = "\x1b[1;1H";
        row_ = col_ = 1;
        for (int i = 0; i < ops; ++i) Step();
        return out_;
    }

private:
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    void Csi(const std::string& s) { out_ += "\x1b[" + s; }
    void Goto(int r, int c) {
        row_ = r;
        col_ = c;
        Csi(std::to_string(r) + ";" + std::to_string(c) + "H");
    }

    void Step() {
        const int op = Pick(0, 16);
        if (basic_ && (op == 5 || op == 6 || op >= 8)) return;
        switch (op) {
        case 0:
        case 1: Text(); break;
        case 2: Goto(Pick(1, kRows), Pick(1, kCols - 1)); break;
        case 3: Move(); break;
        case 4: Csi(std::to_string(Pick(0, 2)) + "K"); break;
        case 5: Csi("0J"); break;
        case 6: LinesEdit(); break;
        case 7: NewLines(); break;
        case 8: Region(); break;
        case 9:
            if (col_ <= 72) {
                out_ += "\t";
                col_ = ((col_ - 1) / 8 + 1) * 8 + 1;
            }
            break;
        case 10: SaveRestore(); break;
        case 11: Csi("6n"); break;
        case 12: LineDrawing(); break;
        case 13: ReverseIndex(); break;
        case 14: LastColumn(); break;
        case 15: Controls(); break;
        case 16: out_ += Unknown(); break;
        }
    }

    std::string Printable(int lo, int hi, char from = ' ', char to = '~') {
        std::string s;
        for (int n = Pick(lo, hi); n > 0; --n) s += static_cast<char>(Pick(from, to));
        return s;
    }

    std::string Params() {
        std::string s;
        for (int n = Pick(0, 7); n > 0; --n) s += Pick(0, 5) ? static_cast<char>(Pick('0', '9')) : Pick(0, 4) ? ';' : ':';
        return s;
    }

    // A sequence that neither terminal executes; empty when none was found.
    std::string Unknown() {
        static const std::string csiFinals = "EFGINOQSTUVWYZ[\\]^_`abdejkostuvwxyz{|}~";
        static const std::string escFinals = "0123456:;<?@ABCFGIJKLNOQRSTUVWY`abdefghijklmnopqrstuvwxyz{|}~";
        for (int tries = 0; tries < 20; ++tries) {
            std::string seq;
            switch (Pick(0, 5)) {
            case 0:  // ESC, intermediates, final
                seq = "\x1b" + Printable(1, 2, ' ', '/') + static_cast<char>(Pick('0', '~'));
                break;
            case 1: seq = std::string("\x1b") + escFinals[Pick(0, static_cast<int>(escFinals.size()) - 1)]; break;
            case 2: {  // CSI with a private marker, maybe intermediates
                const std::string markers = "<=>?";
                seq = "\x1b[" + std::string(1, markers[Pick(0, 3)]) + Params() + Printable(0, 1, ' ', '/');
                char f = static_cast<char>(Pick('@', '~'));
                if (f == 'h' || f == 'l') f = 'k';  // DEC private modes are generated elsewhere
                seq += f;
                break;
            }
            case 3:  // CSI with intermediates, or an unknown final
                seq = "\x1b[" + Params() + Printable(Pick(0, 1), 2, ' ', '/');
                seq += csiFinals[Pick(0, static_cast<int>(csiFinals.size()) - 1)];
                break;
            case 4:  // OSC, ended by BEL or ST
                seq = "\x1b]" + std::to_string(Pick(0, 52)) + ";" + Printable(0, 30) + (Pick(0, 1) ? "\a" : "\x1b\\");
                break;
            default: {  // DCS, APC, PM, SOS, ended by ST
                const std::string opens = "P_^X";
                seq = std::string("\x1b") + opens[Pick(0, 3)] + Printable(0, 30) + "\x1b\\";
                break;
            }
            }
            if (seq.find('p') != std::string::npos && seq[1] == '[') continue;  // soft resets and mode requests
            // Line size (libvterm halves the line later on) and character-set
            // designations, which are not unknown sequences.
            if (std::string("#()*+-./").find(seq[1]) != std::string::npos) continue;
            if (LibvtermIgnores(seq)) return seq;
        }
        return {};
    }

    // SO shows G1, designated as line drawing or ASCII, SI goes back to G0.
    void LineDrawing() {
        out_ += Pick(0, 2) ? "\x1b)0" : "\x1b)B";
        out_ += "\x0e";
        const std::string glyphs = "jklmnqtuvwx";
        const int room = kCols - 1 - col_;
        const int n = room > 0 ? Pick(1, std::min(room, 10)) : 0;
        for (int i = 0; i < n; ++i) out_ += glyphs[Pick(0, static_cast<int>(glyphs.size()) - 1)];
        col_ += n;
        out_ += "\x0f";
    }

    // Up a row, or on the top row a scroll down.
    void ReverseIndex() {
        out_ += "\x1b" "M";
        row_ = std::max(row_ - 1, 1);
        Text();
    }

    // Text up to the last column, then what comes next decides the wrap.
    void LastColumn() {
        const int k = Pick(1, 6);
        Goto(Pick(1, kRows), kCols - k + 1);
        for (int i = 0; i < k; ++i) out_ += static_cast<char>(Pick('!', '~'));
        switch (Pick(0, 6)) {
        case 0:  // the next character wraps first
            out_ += "z";
            row_ = std::min(row_ + 1, kRows);
            col_ = 2;
            break;
        case 1:
            out_ += "\r\n";
            row_ = std::min(row_ + 1, kRows);
            col_ = 1;
            break;
        case 2: {  // BS leaves the last column
            const int n = Pick(1, 3);
            out_ += std::string(static_cast<size_t>(n), '\b');
            col_ = kCols - n;
            break;
        }
        case 3: Goto(row_, Pick(1, kCols - 1)); break;
        case 4:  // a DEC private mode, a bell or an unknown sequence keeps the wrap waiting
            out_ += Pick(0, 2) == 0 ? "\x1b[?2004hz" : Pick(0, 1) ? "\az" : Unknown() + "z";
            row_ = std::min(row_ + 1, kRows);
            col_ = 2;
            break;
        case 5:
            Csi(std::to_string(Pick(0, 2)) + "K");
            Goto(row_, Pick(1, kCols - 1));
            break;
        default:  // stays on the last column: the next op positions first
            Goto(row_, kCols - 1);
            break;
        }
    }

    void Controls() {
        static const char* const kinds[] = {"\a", "\x1b[?2004h", "\x1b[?2004l", "\x1b[?25l", "\x1b[?1;7h", "\x01\x7f"};
        out_ += kinds[Pick(0, 5)];
        if (col_ > 1 && Pick(0, 1)) {
            out_ += "\b";
            --col_;
        }
    }

    void Text() {
        const int room = kCols - 1 - col_;
        if (room <= 0) return;
        const int n = Pick(1, room);
        for (int i = 0; i < n; ++i) out_ += static_cast<char>(Pick('!', '~'));
        col_ += n;
    }

    void Move() {
        const int kind = Pick(0, 3);
        if (kind == 0 && row_ > 1) {
            const int n = Pick(1, row_ - 1);
            Csi(std::to_string(n) + "A");
            row_ -= n;
        } else if (kind == 1 && row_ < kRows) {
            const int n = Pick(1, kRows - row_);
            Csi(std::to_string(n) + "B");
            row_ += n;
        } else if (kind == 2 && col_ < kCols - 1) {
            const int n = Pick(1, kCols - 1 - col_);
            Csi(std::to_string(n) + "C");
            col_ += n;
        } else if (kind == 3 && col_ > 1) {
            const int n = Pick(1, col_ - 1);
            Csi(std::to_string(n) + "D");
            col_ -= n;
        }
    }

    void LinesEdit() {
        const int n = Pick(1, kRows - row_ + 1);
        Csi(std::to_string(n) + (Pick(0, 1) ? "L" : "M"));
        Goto(row_, col_);
    }

    void NewLines() {
        for (int i = Pick(1, 3); i > 0; --i) {
            out_ += "\r\n";
            row_ = std::min(row_ + 1, kRows);
            col_ = 1;
        }
    }

    void Region() {
        const int top = Pick(1, kRows - 1);
        const int bottom = Pick(top + 1, kRows);
        Csi(std::to_string(top) + ";" + std::to_string(bottom) + "r");
        Goto(bottom, 1);
        for (int i = Pick(1, 4); i > 0; --i) {
            out_ += "\n";
            Text();
            out_ += "\r";
            col_ = 1;
        }
        Csi("1;" + std::to_string(kRows) + "r");
        row_ = col_ = 1;
    }

    void SaveRestore() {
        out_ += "\x1b" "7";
        const int r = row_, c = col_;
        Goto(Pick(1, kRows), Pick(1, kCols - 1));
        Text();
        out_ += "\x1b" "8";
        row_ = r;
        col_ = c;
    }

    std::mt19937 rng_;
    bool basic_;
    std::string out_;
    int row_ = 1, col_ = 1;
};

Screen Ours(const std::string& stream, TEmulatorType emu = etVT100) {
    TestTerminal t(emu, 200, kCols, kRows);
    t << stream;
    Screen s;
    for (int r = 1; r <= kRows; ++r) s.lines.push_back(t.Line(r));
    s.row = t.Row();
    s.col = t.Col();
    s.replies = t.replies;
    return s;
}

constexpr const char* kPyteScript = R"(
import sys, pyte
screen = pyte.Screen(80, 24)
stream = pyte.Stream(screen)
stream.feed(open(sys.argv[1], 'rb').read().decode('latin-1'))
for line in screen.display:
    print('|' + line.rstrip())
print('cursor %d %d' % (screen.cursor.y + 1, screen.cursor.x + 1))
)";

bool PyteAvailable() { return std::system("/usr/bin/python3 -c 'import pyte' >/dev/null 2>&1") == 0; }

Screen Pyte(const std::string& stream, const std::filesystem::path& dir) {
    const auto input = dir / "stream.bin";
    const auto script = dir / "pyte_screen.py";
    std::ofstream(input, std::ios::binary) << stream;
    std::ofstream(script) << kPyteScript;
    const std::string cmd = "/usr/bin/python3 " + script.string() + " " + input.string();
    Screen s;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return s;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.rfind("|", 0) == 0) s.lines.push_back(line.substr(1));
        else std::sscanf(line.c_str(), "cursor %d %d", &s.row, &s.col);
    }
    ::pclose(p);
    return s;
}

void ExpectSame(const Screen& ours, const Screen& ref, const char* refName, uint32_t seed) {
    ASSERT_EQ(ref.lines.size(), ours.lines.size()) << refName << " seed " << seed;
    for (size_t r = 0; r < ours.lines.size(); ++r)
        EXPECT_EQ(ours.lines[r], ref.lines[r]) << refName << " seed " << seed << " row " << r + 1;
    EXPECT_EQ(ours.row, ref.row) << refName << " seed " << seed;
    EXPECT_EQ(ours.col, ref.col) << refName << " seed " << seed;
}

TEST(EmulatorInteropTest, AgreesWithLibvterm) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const std::string stream = StreamGenerator(seed).Make(60);
        const Screen ref = Libvterm(stream);
        for (TEmulatorType emu : {etVT100, etVT220}) {
            const Screen ours = Ours(stream, emu);
            ExpectSame(ours, ref, emu == etVT100 ? "libvterm, VT100" : "libvterm, VT220", seed);
            EXPECT_EQ(ours.replies, ref.replies) << "seed " << seed;
        }
        if (HasFailure()) return;
    }
}

TEST(EmulatorInteropTest, AgreesWithPyte) {
    if (!PyteAvailable()) GTEST_SKIP() << "python3-pyte is not installed";
    const auto dir = std::filesystem::temp_directory_path() / ("vexa-pyte-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const std::string stream = StreamGenerator(seed, true).Make(60);
        ExpectSame(Ours(stream), Pyte(stream, dir), "pyte", seed);
        if (HasFailure()) break;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
