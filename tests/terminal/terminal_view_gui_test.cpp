// The terminal window on screen: bytes from a fake line through a dispatcher to
// painted cells (checked against glyphs drawn alone), the scroll-back view,
// marking and copying, keys to bytes on the line for every default layout, and
// keys through a terminal component that took the view's window.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include "ports/serial/com_port.h"
#include "ports/core/dispatcher.h"
#include "ports/serial/fake_line.h"
#include "terminal/cp437.h"
#include "terminal/emulator.h"
#include "terminal/keyboard_emulator.h"
#include "terminal/terminal_component.h"
#include "terminal/ui/cell_graphics.h"
#include "terminal/ui/terminal_view.h"

using namespace platform;

namespace {

QApplication& App() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

QColor ColourOf(uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// A window on a dispatcher over a fake line, showing the whole 80 x 25 page.
class TerminalViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        CharsetSwitches() = TCharsetSwitches{};
        ASSERT_EQ(dispatcher.InitPort("/dev/fake", 115200, 0, 8, 1, 8192, 4096), 0);
        view = std::make_unique<TerminalView>();
        emulator->EmuType = etANSI;
        Send(view->Window(), kMsgTermEmulator, 0, reinterpret_cast<LParam>(emulator.get()));
        const TBuffer& b = view->Terminal().Buffer();
        view->resize(view->CellsSize(b.Columns(), b.PageHeight()));
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_EQ(Send(view->Window(), kMsgTermBind, dispatcher.Handle()), 1);
        Send(view->Window(), kMsgTermAttach);
    }
    void TearDown() override {
        view.reset();
        dispatcher.DonePort();
    }

    // Bytes arrive on the line; the dispatch pass delivers them to the window.
    void Feed(const std::string& bytes) {
        line->Receive(bytes);
        if (uint32_t events = line->TakeEvents()) dispatcher.HandleComEvent(events);
        QApplication::processEvents();
    }

    QImage Grab() { return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // The cell as the window must paint it: one glyph on its background.
    QImage ExpectedCell(uint8_t ch, uint8_t colour) {
        const TTerminal& t = view->Terminal();
        const TBuffer& b = t.Buffer();
        QImage cell(t.CellWidth(), t.CellHeight(), QImage::Format_RGB32);
        cell.fill(ColourOf(b.Palette[colour >> 4]));
        QPainter p(&cell);
        QFont font = TerminalView::MakeFont(t.Font());
        p.setFont(font);
        p.setPen(ColourOf(b.Palette[colour & 15]));
        if (!DrawCellGraphic(p, ch, cell.rect(), ColourOf(b.Palette[colour & 15])))
            p.drawText(0, static_cast<int>(std::ceil(QFontMetricsF(font).ascent() - 0.01)),
                       QString(QChar(Cp437ToUnicode(ch))));
        return cell;
    }

    // Share of the cell's pixels that differ from the expected cell.
    double CellMismatch(const QImage& screen, int row, int col, uint8_t ch, uint8_t colour) {
        const TTerminal& t = view->Terminal();
        const QImage actual = screen.copy(col * t.CellWidth(), row * t.CellHeight(), t.CellWidth(), t.CellHeight());
        const QImage expected = ExpectedCell(ch, colour);
        int differ = 0;
        for (int y = 0; y < actual.height(); ++y)
            for (int x = 0; x < actual.width(); ++x) {
                const QColor a = actual.pixelColor(x, y), e = expected.pixelColor(x, y);
                if (std::abs(a.red() - e.red()) + std::abs(a.green() - e.green()) + std::abs(a.blue() - e.blue()) > 96)
                    ++differ;
            }
        return double(differ) / (actual.width() * actual.height());
    }

    void ExpectCell(const QImage& screen, int row, int col, uint8_t ch, uint8_t colour) {
        EXPECT_LT(CellMismatch(screen, row, col, ch, colour), 0.05)
            << "cell " << row << "," << col << " char " << int(ch) << " colour " << std::hex << int(colour);
    }

    void Key(int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, qtKey, mods, text);
        QCoreApplication::sendEvent(view.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, mods, text);
        QCoreApplication::sendEvent(view.get(), &release);
    }

    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    TZidiBaseDispatcher dispatcher{nullptr, line};
    std::unique_ptr<TEmulator> emulator = CreateEmulator();
    std::unique_ptr<TerminalView> view;
};

TEST_F(TerminalViewTest, PaintsCharactersColoursAndBoldAsBright) {
    Feed("\x1b[31;44mRed\x1b[0m plain \x1b[1;32mG\x1b[7mR");
    const QImage screen = Grab();
    const char* red = "Red";
    for (int i = 0; i < 3; ++i) ExpectCell(screen, 0, i, red[i], 0x41);
    ExpectCell(screen, 0, 4, 'p', 0x07);
    ExpectCell(screen, 0, 10, 'G', 0x0A);  // bold green is bright green
    ExpectCell(screen, 0, 11, 'R', 0xA0);  // reverse swaps the colours
    ExpectCell(screen, 1, 0, ' ', 0x00);
}

TEST_F(TerminalViewTest, DrawsTheTerminalFontsLineDrawingAndBlocks) {
    Feed("\xC9\xCD\xBB\xB0\xB1\xB2\xDB\r\n\xC8\xCD\xBC\x03\x10");
    const QImage screen = Grab();
    const std::string top = "\xC9\xCD\xBB\xB0\xB1\xB2\xDB", bottom = "\xC8\xCD\xBC\x03\x10";
    for (size_t i = 0; i < top.size(); ++i) ExpectCell(screen, 0, int(i), uint8_t(top[i]), 0x07);
    for (size_t i = 0; i < bottom.size(); ++i) ExpectCell(screen, 1, int(i), uint8_t(bottom[i]), 0x07);
    // The same cell drawn with a different glyph is told apart.
    EXPECT_GT(CellMismatch(screen, 0, 0, 0xDA, 0x07), 0.02);
}

// Every byte the page can hold paints as its glyph drawn alone, runs of any
// length and colour alike (a glyph the font lacks comes from a fallback font).
TEST_F(TerminalViewTest, EveryByteOfTheCodePagePaintsAsItsGlyph) {
    std::string bytes;
    for (int c = 1; c < 256; ++c)
        if (std::string_view("\a\b\t\n\f\r\x0e\x0f\x1b").find(char(c)) == std::string_view::npos) bytes += char(c);
    Feed(bytes.substr(0, 100) + "\x1b[33;41m" + bytes.substr(100));
    const QImage screen = Grab();
    const TBuffer& b = view->Terminal().Buffer();
    ASSERT_EQ(b.CursorRow() * b.Columns() + b.CursorCol(), int(bytes.size()));  // each byte took a cell
    for (int cell = 0; cell < int(bytes.size()); ++cell) {
        const int row = cell / b.Columns(), col = cell % b.Columns();
        ExpectCell(screen, row, col, b.RowChars(row)[col], b.RowColours(row)[col]);
    }
}

// Boxes and blocks join across cells at every font size: where a line leaves a
// cell at one edge, the next cell's line arrives at the facing edge, and a run
// of full blocks has no seam.
TEST_F(TerminalViewTest, LineAndBlockCharactersJoinAcrossCells) {
    for (int size : {6, 9, 14, 24}) {
        SCOPED_TRACE(size);
        TTerminalFont font = view->Terminal().Font();
        font.PointSize = size;
        ASSERT_NE(Send(view->Window(), kWmSetFont, reinterpret_cast<WParam>(&font)), 0);
        const TBuffer& b = view->Terminal().Buffer();
        view->resize(view->CellsSize(b.Columns(), b.PageHeight()));
        Feed("\x1b[H\x1b[2J\xC9\xCD\xD1\xBB\r\n\xBA\xDB\xB3\xBA\r\n\xCC\xCD\xCE\xB9\r\n\xC8\xCD\xCF\xBC");
        const QImage screen = Grab();
        const int w = view->Terminal().CellWidth(), h = view->Terminal().CellHeight();
        const QColor fore = ColourOf(b.Palette[7]);
        const auto lit = [&](int x, int y) { return screen.pixelColor(x, y) == fore; };
        // Lit pixels along one edge of a cell, as offsets from the cell's corner.
        const auto edge = [&](int row, int col, bool vertical, bool far) {
            std::vector<int> at;
            const int x0 = col * w, y0 = row * h;
            for (int i = 0; i < (vertical ? h : w); ++i) {
                const int x = vertical ? x0 + (far ? w - 1 : 0) : x0 + i;
                const int y = vertical ? y0 + i : y0 + (far ? h - 1 : 0);
                if (lit(x, y)) at.push_back(i);
            }
            return at;
        };
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 3; ++col) {
                if (row == 1) continue;  // the block and the single line meet no horizontal neighbour line
                EXPECT_EQ(edge(row, col, true, true), edge(row, col + 1, true, false)) << row << "," << col;
            }
        for (int col : {0, 3})
            for (int row = 0; row < 3; ++row)
                EXPECT_EQ(edge(row, col, false, true), edge(row + 1, col, false, false)) << row << "," << col;
        // Double lines show two strokes; the full block fills its cell.
        EXPECT_EQ(edge(0, 1, true, true).size(), 2 * size_t(std::max(1, std::min(w, h) / 8)));
        for (int y = h; y < 2 * h; ++y)
            for (int x = w; x < 2 * w; ++x) ASSERT_TRUE(lit(x, y)) << x << "," << y;
    }
}

// The three shades dither the colour over what lies beneath (left as it was
// where the dither has no dot), continuing one pattern from the surface's
// origin across cells of any size and place, and across many colours.
TEST(CellGraphicsTest, ShadesDitherTheColourOverWhatIsBeneath) {
    App();
    const auto beneath = [](int x, int y) { return QColor((x * 37) & 255, (y * 53) & 255, (x ^ y) & 255); };
    const auto dot = [](uint8_t shade, int x, int y) {
        const bool ox = x % 2 == 1, oy = y % 2 == 1;
        return (!ox && !oy) || (shade >= 0xB1 && ox && oy) || (shade == 0xB2 && ox && !oy);
    };
    QImage image(97, 61, QImage::Format_RGB32);
    for (int colour = 0; colour < 300; colour += 7) {
        const QColor fore(colour % 256, (colour * 3) % 256, 255 - colour % 256);
        for (uint8_t shade : {uint8_t(0xB0), uint8_t(0xB1), uint8_t(0xB2)}) {
            SCOPED_TRACE(testing::Message() << int(shade) << " colour " << colour);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) image.setPixelColor(x, y, beneath(x, y));
            const std::vector<QRect> cells = {{0, 0, 8, 16}, {9, 3, 7, 13}, {17, 20, 45, 9}, {70, 31, 27, 30}};
            {
                QPainter painter(&image);
                for (const QRect& cell : cells) ASSERT_TRUE(DrawCellGraphic(painter, shade, cell, fore));
            }
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    bool inside = false;
                    for (const QRect& cell : cells) inside = inside || cell.contains(x, y);
                    const QColor want = inside && dot(shade, x, y) ? fore : beneath(x, y);
                    ASSERT_EQ(image.pixelColor(x, y), want) << x << "," << y;
                }
        }
    }
}

TEST_F(TerminalViewTest, VtGraphicsSetShowsAsLineDrawing) {
    emulator->EmuType = etVT100;
    Feed("\x1b(0lqk\x1b(Bx");
    const QImage screen = Grab();
    ExpectCell(screen, 0, 0, 0xDA, 0x07);
    ExpectCell(screen, 0, 1, 0xC4, 0x07);
    ExpectCell(screen, 0, 2, 0xBF, 0x07);
    ExpectCell(screen, 0, 3, 'x', 0x07);
}

TEST_F(TerminalViewTest, FocusedWindowShowsTheCaretAsAnInvertedCell) {
    QFocusEvent focusIn(QEvent::FocusIn, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(view.get(), &focusIn);
    Feed("ab");
    const QImage screen = Grab();
    ExpectCell(screen, 0, 1, 'b', 0x07);
    ExpectCell(screen, 0, 2, ' ', 0xF0);  // black under the caret turns white
}

TEST_F(TerminalViewTest, PageThatScrolledKeepsEarlierLinesInScrollback) {
    std::string text;
    for (int i = 1; i <= 40; ++i) text += "line " + std::to_string(i) + "\r\n";
    Feed(text);
    QImage screen = Grab();
    ExpectCell(screen, 0, 5, '1', 0x07);  // "line 17" tops the page
    ExpectCell(screen, 0, 6, '7', 0x07);

    Send(view->Window(), kMsgTermScrollback);
    view->Terminal().VScroll(sbTop);
    Feed("held\r\n");  // held back while browsing
    QApplication::processEvents();
    screen = Grab();
    ExpectCell(screen, 0, 5, '1', 0x07);
    ExpectCell(screen, 0, 6, ' ', 0x00);
    ExpectCell(screen, 1, 5, '2', 0x07);

    Send(view->Window(), kMsgTermScrollback);
    PumpPending();  // the window reads what it held back
    QApplication::processEvents();
    EXPECT_EQ(view->Terminal().Buffer().RowText(view->Terminal().Buffer().CursorRow() - 1).substr(0, 4), "held");
}

// The vertical bar follows the view: over the rows written while browsing,
// moved by a line step, and back to the page (no range) when browsing ends.
TEST_F(TerminalViewTest, VerticalBarFollowsTheScrollbackView) {
    view->Terminal().SetStyle(view->Terminal().Style() | kTermStyleVScroll);
    std::string text;
    for (int i = 1; i <= 60; ++i) text += "row " + std::to_string(i) + "\r\n";
    Feed(text);
    QScrollBar* bar = view->verticalScrollBar();
    EXPECT_FALSE(bar->isEnabled());  // the page fits the window
    Send(view->Window(), kMsgTermScrollback);
    const TBuffer& b = view->Terminal().Buffer();
    EXPECT_TRUE(bar->isEnabled());
    EXPECT_EQ(bar->maximum(), b.MaxRow() - b.DisplayRows() + 1);
    EXPECT_EQ(bar->value(), b.PageTop());
    Key(Qt::Key_Up);
    EXPECT_EQ(bar->value(), b.PageTop());
    Send(view->Window(), kMsgTermScrollback);
    EXPECT_FALSE(bar->isEnabled());
    EXPECT_EQ(bar->maximum(), 0);
}

TEST_F(TerminalViewTest, MarkingTwoRowsCopiesFromStartToEndColumn) {
    Feed("first line\r\nsecond line");
    const TTerminal& t = view->Terminal();
    const QPoint from(6 * t.CellWidth() + 1, 1), to(3 * t.CellWidth() + 1, t.CellHeight() + 1);
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(view->viewport(), to);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, to);
    Send(view->Window(), kWmCopy);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "line" + std::string(70, ' ') + "\r\nsec\r\n");
    // Marked cells show in the marking colours.
    ExpectCell(Grab(), 1, 0, 's', 0x70);
}

TEST_F(TerminalViewTest, CopiedScreenTextBecomesUnicodeThroughTheTerminalFont) {
    Feed("\xC4\xB3\x82");
    const TTerminal& t = view->Terminal();
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    QTest::mouseMove(view->viewport(), QPoint(3 * t.CellWidth() + 1, 1));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(3 * t.CellWidth() + 1, 1));
    Send(view->Window(), kWmCopy);
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8("─│é\r\n"));
}

// Typed text leaves as the bytes the screen shows it with: é is 0x82 both ways;
// a character the code page lacks (the euro sign) is not sent.
TEST_F(TerminalViewTest, TypedTextGoesToTheLineInTheScreensCodePage) {
    Key(Qt::Key_A, Qt::NoModifier, "a");
    Key(Qt::Key_C, Qt::ControlModifier, "\x03");
    Key(Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("é"));
    Key(Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("€"));
    Key(Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("░"));
    Key(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(line->Written(), "a\x03\x82\xB0\r");
}

TEST_F(TerminalViewTest, HalfDuplexShowsATypedCharacterOnceAndSendsItOnce) {
    Send(view->Window(), kMsgTermHalfDuplex, 1);
    Key(Qt::Key_X, Qt::NoModifier, "x");
    EXPECT_EQ(line->Written(), "x");
    EXPECT_EQ(view->Terminal().Buffer().RowText(0).substr(0, 2), "x ");
}

TEST_F(TerminalViewTest, VariablePitchFontIsRefused) {
    const TTerminalFont before = view->Terminal().Font();
    TTerminalFont proportional{"DejaVu Sans", 10, false, false};
    EXPECT_EQ(Send(view->Window(), kWmSetFont, reinterpret_cast<WParam>(&proportional)), 0);
    EXPECT_EQ(view->Terminal().Font(), before);
}

// Every layout that comes with the program: each mapped key with no modifier
// sends its sequence once. Keys that type nothing (Insert, Delete) included.
TEST_F(TerminalViewTest, KeysSendEachLayoutsSequences) {
    struct QtKey {
        int vk;
        int key;
        Qt::KeyboardModifiers mods;
        const char* text;
    };
    const std::vector<QtKey> keys = {
        {33, Qt::Key_PageUp, {}, ""},   {34, Qt::Key_PageDown, {}, ""}, {35, Qt::Key_End, {}, ""},
        {36, Qt::Key_Home, {}, ""},     {37, Qt::Key_Left, {}, ""},     {38, Qt::Key_Up, {}, ""},
        {39, Qt::Key_Right, {}, ""},    {40, Qt::Key_Down, {}, ""},     {45, Qt::Key_Insert, {}, ""},
        {46, Qt::Key_Delete, {}, ""},   {112, Qt::Key_F1, {}, ""},      {113, Qt::Key_F2, {}, ""},
        {117, Qt::Key_F6, {}, ""},      {123, Qt::Key_F12, {}, ""},     {96, Qt::Key_0, Qt::KeypadModifier, "0"},
        {101, Qt::Key_5, Qt::KeypadModifier, "5"}, {109, Qt::Key_Minus, Qt::KeypadModifier, "-"},
        {110, Qt::Key_Period, Qt::KeypadModifier, "."},
    };
    const std::string file = (std::filesystem::temp_directory_path() / ("vexa_gui_keys-" + std::to_string(::getpid()) + ".ini")).string();
    std::remove(file.c_str());
    ASSERT_EQ(AddDefaultKeyLayouts(file), 0);
    std::unique_ptr<KeyMapRecord> keyMap;
    ASSERT_EQ(InitKeyMap(keyMap, file), 0);
    keyMap->ProcessExtended = true;
    const TKeyRoutine routine = [](KeyMapRecord* map, int vk, KeyResult& r) { KeyMapProcessKey(*map, vk, r); };
    Send(view->Window(), kMsgTermKeyEmu, 0, reinterpret_cast<LParam>(keyMap.get()));
    Send(view->Window(), kMsgTermKeyRoutine, 0, reinterpret_cast<LParam>(&routine));
    int checked = 0;
    for (const DefaultKeyLayout& layout : DefaultKeyLayouts()) {
        KeyMapSetLayoutName(*keyMap, layout.Name);
        ASSERT_EQ(KeyMapLoadLayout(*keyMap), 0) << layout.Name;
        for (const DefaultKeyMapping& m : layout.Mappings) {
            if (m.ShiftCode != kShiftNone) continue;
            for (const QtKey& k : keys) {
                if (k.vk != m.VirtualKey) continue;
                const std::string before = line->Written();
                Key(k.key, k.mods, k.text);
                EXPECT_EQ(line->Written().substr(before.size()), ExpandKeySequence(m.Sequence))
                    << layout.Name << " vk " << m.VirtualKey;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 40);
    Send(view->Window(), kMsgTermKeyEmu, 0, 0);
    Send(view->Window(), kMsgTermKeyRoutine, 0, 0);
    std::remove(file.c_str());
}

TEST_F(TerminalViewTest, ScrollbackViewBrowsesWithKeysAndSendsNothing) {
    std::string text;
    for (int i = 1; i <= 60; ++i) text += "row " + std::to_string(i) + "\r\n";
    Feed(text);
    Send(view->Window(), kMsgTermScrollback);
    const int top = view->Terminal().Buffer().PageTop();
    Key(Qt::Key_PageUp);
    EXPECT_EQ(view->Terminal().Buffer().PageTop(), top - 25);
    Key(Qt::Key_Down);
    EXPECT_EQ(view->Terminal().Buffer().PageTop(), top - 24);
    EXPECT_EQ(line->Written(), "");
    EXPECT_TRUE(view->Terminal().VerticalRange().Shown);
}

// A terminal component on the view's window, over a port on a fake line, with
// the default key layouts ("ANSI" selected, navigation keys mapped).
class TerminalComponentViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        CharsetSwitches() = TCharsetSwitches{};
        std::remove(keyFile.c_str());
        ASSERT_EQ(AddDefaultKeyLayouts(keyFile), 0);
        keys.SetMapFileName(keyFile);
        keys.SetEnabled(true);
        keys.SetProcessExtended(true);
        port.SetComNumber(1);
        port.SetAutoOpen(false);
        port.DispatcherFactory = [this](TZidiCustomComPort& p) {
            return std::make_unique<TZidiBaseDispatcher>(&p, line);
        };
        view = std::make_unique<TerminalView>();
        terminal.SetComPort(&port);
        terminal.SetEmulator(&emulator);
        terminal.SetKeyBoardEmu(&keys);
        terminal.CreateWnd(&view->Terminal());
        port.SetOpen(true);
        terminal.SetActive(true);
    }
    void TearDown() override {
        terminal.DestroyWnd();
        view.reset();
        port.SetOpen(false);
        std::remove(keyFile.c_str());
    }

    // What one press and release of a key put on the line.
    std::string Press(int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        const size_t before = line->Written().size();
        QKeyEvent press(QEvent::KeyPress, qtKey, mods, text);
        QCoreApplication::sendEvent(view.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, mods, text);
        QCoreApplication::sendEvent(view.get(), &release);
        return line->Written().substr(before);
    }
    bool ShortcutsGoToTheTerminal() {
        QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_F, Qt::AltModifier, "f");
        override.ignore();
        QCoreApplication::sendEvent(view.get(), &override);
        return override.isAccepted();
    }

    const std::string keyFile = (std::filesystem::temp_directory_path() / ("vexa_gui_doorway-" + std::to_string(::getpid()) + ".ini")).string();
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    TZidiCustomComPort port;
    TZidiEmulator emulator;
    TZidiKeyboardEmulator keys;
    TZidiTerminal terminal;
    std::unique_ptr<TerminalView> view;
};

// Keys on the view reach the line through the component: the layout's sequences
// with doorway off; with it on, doorway codes instead (the key is taken), and
// the arrows' codes on key up beside their sequences.
TEST_F(TerminalComponentViewTest, KeysOnTheViewReachTheLineThroughTheComponent) {
    ASSERT_EQ(keys.EmulatorType(), "ANSI");
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        const char* text;
        std::string off, on;
    };
    const std::string nul(1, '\0');
    const Case cases[] = {
        {Qt::Key_PageUp, {}, "", "\x1b[V", nul + "\x49"},
        {Qt::Key_F1, {}, "", "\x1bOP", nul + "\x3B"},
        {Qt::Key_F12, Qt::ShiftModifier, "", "", nul + "\x56"},
        {Qt::Key_Delete, {}, "", "\x7f", nul + "\x53"},
        {Qt::Key_Up, {}, "", "\x1b[A", "\x1b[A" + nul + "\x48"},
        {Qt::Key_Q, Qt::AltModifier, "q", "", nul + "\x10"},
        {Qt::Key_0, Qt::AltModifier, "0", "", nul + "\x81"},
        {Qt::Key_X, {}, "x", "x", "x"},
        {Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier, "", "", ""},
    };
    EXPECT_FALSE(ShortcutsGoToTheTerminal());
    for (const Case& c : cases) {
        if (c.mods & Qt::AltModifier) continue;  // Alt keys: see doorway on
        EXPECT_EQ(Press(c.key, c.mods, c.text), c.off) << "doorway off, key " << std::hex << c.key;
    }
    terminal.SetDoorway(true);
    EXPECT_TRUE(ShortcutsGoToTheTerminal());
    for (const Case& c : cases)
        EXPECT_EQ(Press(c.key, c.mods, c.text), c.on) << "doorway on, key " << std::hex << c.key;
    port.SetOpen(false);  // no port: no doorway
    EXPECT_FALSE(ShortcutsGoToTheTerminal());
}

// The view freed before the component: the component lets the window go and
// releases its emulator.
TEST_F(TerminalComponentViewTest, ViewFreedFirstReleasesTheComponentsWindow) {
    EXPECT_TRUE(emulator.InUse());
    view.reset();
    EXPECT_EQ(terminal.Window(), nullptr);
    EXPECT_FALSE(emulator.InUse());
    EXPECT_FALSE(port.Dispatcher() == nullptr);  // the port stays open
}

}  // namespace
