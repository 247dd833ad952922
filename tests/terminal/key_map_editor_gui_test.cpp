// The key-map editor offscreen: the keyboard picture's keys and styles, editing a
// layout through the six boxes, the tab, file and new-layout buttons with their
// questions, and what reaches the file.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <QApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <unistd.h>

#include "terminal/keyboard_emulator.h"
#include "terminal/ui/key_layout_map.h"
#include "terminal/ui/key_map_editor.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

using TKeyCap = TKeyLayoutMap::TKeyCap;

// The index of a key of the picture by its row and caption.
int KeyIndex(int row, const QString& caption, int nth = 0) {
    // nth counts only keys that match: it comes last in the && chain, so it is decremented after
    // row and caption agree. KeyIndex(2, "-", 1) passes over the first "-" of row 2 and returns
    // the second.
    const auto& keys = TKeyLayoutMap::Keys();
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i].Row == row && keys[i].Caption == caption && nth-- == 0) return int(i);
    // -1 must be caught before the result is used as an index.
    return -1;
}

// The index must lie inside Keys(): the cast turns a -1 from KeyIndex into a huge size_t.
QPoint CentreOf(const TKeyLayoutMap& map, int index) { return map.KeyRect(TKeyLayoutMap::Keys()[size_t(index)]).center(); }

// Runs `act` on the next modal widget once it shows (a question or a file or input dialog).
void WhenModal(std::function<void(QWidget*)> act) {
    // A modal dialog blocks the click that opens it, so the action has to be armed beforehand. The
    // timer then ticks inside the dialog's own event loop. It has no parent and disposes of
    // itself.
    auto* timer = new QTimer;
    // The counter is shared because the lambda's captures are const; a plain int captured by value
    // could not be incremented.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act, tries] {
        QWidget* modal = QApplication::activeModalWidget();
        // Without a modal widget it polls again, up to 1000 ticks of 5 ms or about five seconds,
        // and then gives up without calling act.
        if (!modal && ++*tries < 1000) return;
        // Stopped before act runs, so that an event loop entered by act cannot make the timer fire
        // a second time.
        timer->stop();
        // Deferred, since deleting the timer here would destroy this lambda while it is still
        // running.
        timer->deleteLater();
        if (modal) act(modal);
    });
    timer->start(5);
}

// Answers the next question with a button and keeps its text.
void AnswerQuestion(QMessageBox::StandardButton button, std::string* text = nullptr) {
    // Must be called before the step that raises the question. The string behind `text` has to
    // outlive the answer, because only its address is captured.
    WhenModal([button, text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        // Copied before the click, which closes the box.
        if (text) *text = box->text().toStdString();
        box->button(button)->click();
    });
}

// A keyboard picture on its own, with no editor around it. The last key chosen is recorded, and -1
// means that none has been chosen yet.
class KeyLayoutMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed 690 by 168 pixels, so that key rectangles and pixel checks do not depend on a
        // window's layout.
        map.resize(23 * 30, 7 * 24);
        map.show();
        map.OnKeyClick = [this](int vk, const QString& caption) {
            chosen = vk;
            chosenCaption = caption;
        };
    }
    TKeyLayoutMap map;
    int chosen = -1;
    QString chosenCaption;
};

// Checks the table behind the picture: number of keys, keys per row, and that no key leaves the
// grid or overlaps another.
TEST_F(KeyLayoutMapTest, HoldsTheHundredAndOneKeysInTheirRows) {
    const auto& keys = TKeyLayoutMap::Keys();
    ASSERT_EQ(keys.size(), 101u);
    // Indexed directly by Row, so a key's row must be 0 to 6.
    int perRow[7] = {};
    for (const TKeyCap& k : keys) {
        ++perRow[k.Row];
        // Equality is allowed: a key may end exactly at the grid's right edge.
        EXPECT_LE(k.Column + k.Span, TKeyLayoutMap::kGridColumns) << k.Caption.toStdString();
    }
    // Row 1 holds no keys. The counts add up to the 101 asserted above: 16 + 21 + 21 + 16 + 17 +
    // 10.
    const int expected[7] = {16, 0, 21, 21, 16, 17, 10};
    for (int row = 0; row < 7; ++row) EXPECT_EQ(perRow[row], expected[row]) << row;
    // No two keys share a cell.
    for (size_t i = 0; i < keys.size(); ++i)
        for (size_t j = i + 1; j < keys.size(); ++j)
            EXPECT_FALSE(map.KeyRect(keys[i]).intersects(map.KeyRect(keys[j])))
                << keys[i].Caption.toStdString() << " " << keys[j].Caption.toStdString();
}

// The same caption can stand for different keys: "1" is 49 in row 2 but 97 in row 5, and the
// second "-" of row 2 is 109. Hence the cases name row, caption and occurrence.
TEST_F(KeyLayoutMapTest, AClickOnAMappableKeyChoosesItsVirtualKey) {
    struct {
        int row;
        const char* caption;
        int nth;
        int vk;
    } cases[] = {
        {0, "Esc", 0, 27},  {0, "F1", 0, 112},  {0, "F12", 0, 123}, {0, "Psn", 0, 44},
        {2, "1", 0, 49},    {2, "0", 0, 48},    {2, "Back", 0, 8},  {2, "PgUp", 0, 33},
        {2, "/", 0, 111},   {2, "-", 1, 109},   {3, "Tab", 0, 9},   {3, "Del", 0, 46},
        {3, "+", 0, 107},   {4, "5", 0, 101},   {5, "1", 0, 97},    {6, "0", 0, 96},
        {6, ".", 0, 110},
    };
    for (const auto& c : cases) {
        const int index = KeyIndex(c.row, c.caption, c.nth);
        ASSERT_GE(index, 0) << c.caption;
        // Reset so that a click which chooses nothing fails, instead of passing on the previous
        // case's value.
        chosen = -1;
        QTest::mouseClick(&map, Qt::LeftButton, {}, CentreOf(map, index));
        EXPECT_EQ(chosen, c.vk) << c.caption;
        EXPECT_EQ(chosenCaption, c.caption);
    }
    // The arrows carry the terminal font's arrow glyphs.
    const std::pair<QString, int> arrows[] = {{QChar(0x2191), 38}, {QChar(0x2190), 37}, {QChar(0x2193), 40}, {QChar(0x2192), 39}};
    // No reset is needed here: each arrow's code differs from the value chosen just before it, so
    // a click that did nothing would still show. Up sits in row 5, the other three in row 6.
    for (const auto& [caption, vk] : arrows) {
        const int index = KeyIndex(vk == 38 ? 5 : 6, caption);
        ASSERT_GE(index, 0) << vk;
        QTest::mouseClick(&map, Qt::LeftButton, {}, CentreOf(map, index));
        EXPECT_EQ(chosen, vk);
    }
}

// chosen keeps the fixture's -1 through the whole test, so one unwanted choice would also fail the
// checks after it.
TEST_F(KeyLayoutMapTest, KeysThatCannotBeMappedAndMovesOffTheKeyChooseNothing) {
    for (auto [row, caption] : {std::pair{3, "Q"}, {4, "Enter"}, {5, "Shift"}, {2, "Num"}, {2, "`"}, {6, "Space"}}) {
        const int index = KeyIndex(row, caption);
        ASSERT_GE(index, 0) << caption;
        EXPECT_EQ(map.StateOf(index), TKeyLayoutMap::ksDisabled);
        QTest::mouseClick(&map, Qt::LeftButton, {}, CentreOf(map, index));
        EXPECT_EQ(chosen, -1) << caption;
    }
    // F1 and F2 can both be mapped, so a choice made on the press alone or on the release alone
    // would be noticed.
    QTest::mousePress(&map, Qt::LeftButton, {}, CentreOf(map, KeyIndex(0, "F1")));
    QTest::mouseRelease(&map, Qt::LeftButton, {}, CentreOf(map, KeyIndex(0, "F2")));
    EXPECT_EQ(chosen, -1) << "released over another key";
}

TEST_F(KeyLayoutMapTest, DrawsUpPressedAndDisabledKeys) {
    const int f1 = KeyIndex(0, "F1");
    const QRect r = map.KeyRect(TKeyLayoutMap::Keys()[size_t(f1)]);
    // Taken before any press and used again at the end for the disabled key.
    QImage up = map.grab().toImage();
    EXPECT_EQ(up.pixelColor(r.topLeft()), QColor(Qt::white)) << "raised: light top-left edge";
    EXPECT_EQ(up.pixelColor(r.bottomRight()), QColor(Qt::black));

    QTest::mousePress(&map, Qt::LeftButton, {}, r.center());
    EXPECT_EQ(map.StateOf(f1), TKeyLayoutMap::ksPressed);
    QImage pressed = map.grab().toImage();
    EXPECT_EQ(pressed.pixelColor(r.topLeft()), QColor(Qt::black)) << "pressed: dark top-left edge";
    // Leaving the key with the button down shows it up again.
    QMouseEvent move(QEvent::MouseMove, QPointF(CentreOf(map, KeyIndex(0, "F5"))), QPointF(), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    // The event is built by hand to say that no button changed while the left one is still held,
    // which is what a drag off the key looks like.
    QApplication::sendEvent(&map, &move);
    EXPECT_EQ(map.StateOf(f1), TKeyLayoutMap::ksUp);
    QTest::mouseRelease(&map, Qt::LeftButton, {}, CentreOf(map, KeyIndex(0, "F5")));

    // A disabled caption: white one pixel down and right under grey.
    const QRect q = map.KeyRect(TKeyLayoutMap::Keys()[size_t(KeyIndex(3, "Q"))]);
    bool grey = false, white = false;
    // The scan stays two pixels inside the key on each side. A raised edge is itself white at the
    // top left and would otherwise satisfy the search for the caption's white.
    for (int y = q.top() + 2; y < q.bottom() - 1; ++y)
        for (int x = q.left() + 2; x < q.right() - 1; ++x) {
            const QColor c = up.pixelColor(x, y);
            grey |= c == QColor(0x80, 0x80, 0x80);
            white |= c == QColor(Qt::white);
        }
    EXPECT_TRUE(grey && white);
}

// A key-map file in a temporary directory and an editor on it.
class KeyMapEditorTest : public ::testing::Test {
protected:
    // Process id and test name keep tests running at the same time apart. A directory left behind
    // under the same name is cleared first.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vexa-kme-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "keys.ini").string();
    }
    void TearDown() override {
        // The editor goes before the directory that holds its file.
        editor.reset();
        std::error_code ignored;
        // Owner rights are restored first, as a directory without them could not be emptied. The
        // error_code overloads keep the clean-up from throwing.
        fs::permissions(dir, fs::perms::owner_all, ignored);
        fs::remove_all(dir, ignored);
    }

    static std::string Contents(const std::string& path) { return test_support::ReadFile(path); }
    // Binary mode keeps the \r\n bytes as given, and the temporary stream closes at the end of the
    // statement, so the file is complete before an editor opens it.
    void Write(const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }
    // Two layouts, "ANSI" with a few entries and an unknown line, and "VT52".
    void WriteTwoLayouts() {
        // A record reads virtual key, shift code, sequence. Key2 therefore gives Esc (27) under
        // code 12 the two bytes 27 and "x"; the hex escape ends there because x is not a hex
        // digit. ANSI fills four entries, on which the test of free entries relies.
        Write("[Index]\r\nANSI=#\r\nVT52=#\r\n\r\n[Defaults]\r\n_Entries=2\r\n\r\n"
              "[ANSI]\r\n; kept comment\r\nKey1=112,14,<H>1BOP\r\nKey2=27,12,\x1bx\r\nKey3=108,14,-x\r\n"
              "Key4=113,6,sh\r\n\r\n"
              "[VT52]\r\nKey1=112,14,<H>1BP\r\n\r\n");
    }
    // The file has to be written first. A second call replaces the editor with a fresh one that
    // reads the file again.
    void Open() {
        editor = std::make_unique<TKMEditor>();
        editor->SetMapFileName(file);
        editor->show();
    }
    // Chooses a key on the picture by row and caption.
    void Choose(int row, const char* caption, int nth = 0) {
        // Goes through a real click on the picture, not through ChooseKey. Row and caption must
        // name an existing key, as the index is not checked here.
        TKeyLayoutMap& map = *editor->KeyLayoutMap;
        QTest::mouseClick(&map, Qt::LeftButton, {}, CentreOf(map, KeyIndex(row, caption, nth)));
    }
    // Types into a box as a user does, then leaves it.
    void Type(QLineEdit* box, const QString& text, bool clearFirst = true) {
        box->setFocus();
        if (clearFirst) {
            box->selectAll();
            QTest::keyClick(box, Qt::Key_Delete);
        }
        // Key by key, as typed (also characters outside ASCII).
        for (QChar c : text) {
            // The character travels as the event's text with an unknown key code, so letters
            // without a key on the test's keyboard can be typed too.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(box, &press);
        }
        // Emitted by name in place of a real change of focus. Tests look for the stored entry only
        // after this.
        QMetaObject::invokeMethod(box, "editingFinished");
    }
    // Returns the first match, or null. The boxes show the last match instead, which matters when
    // a layout repeats a key and code. The pointer refers into the editor's own key map and is not
    // to be kept beyond it.
    const KeyMapEntry* Entry(int vk, int shift) const {
        for (const KeyMapEntry& e : editor->KeyMap()->Keys)
            if (e.VirtualKey == vk && e.ShiftCode == shift) return &e;
        return nullptr;
    }

    fs::path dir;
    std::string file;
    std::unique_ptr<TKMEditor> editor;
};

// Covers reading only: tabs, captions and box texts after a choice, with nothing marked as
// changed.
TEST_F(KeyMapEditorTest, OpensOnTheFilesLayoutsAndShowsAChosenKeysMappings) {
    WriteTwoLayouts();
    Open();
    ASSERT_EQ(editor->EmuTypesTab->count(), 2);
    EXPECT_EQ(editor->EmuTypesTab->tabText(0), "ANSI");
    EXPECT_EQ(editor->EmuTypesTab->tabText(1), "VT52");
    EXPECT_EQ(editor->MappingsGroupBox->title(), "Mappings");
    Choose(0, "Esc");
    EXPECT_EQ(editor->CurrentKey(), 27);
    EXPECT_EQ(editor->MappingsGroupBox->title(), "Mappings - [Esc]");
    EXPECT_EQ(editor->CtrlKeyEditBox->text(), "<ESC>x") << "the byte ESC shows as <ESC>";
    // The file maps Esc under code 12 alone, so the box for code 14 stays empty.
    EXPECT_EQ(editor->NormalEditBox->text(), "");
    Choose(0, "F1");
    EXPECT_EQ(editor->NormalEditBox->text(), "<H>1BOP") << "the file's notation passes through";
    // This box held Esc's sequence a moment ago; choosing another key must clear it.
    EXPECT_EQ(editor->CtrlKeyEditBox->text(), "");
    // An old file's 108 is keypad minus, 109.
    Choose(2, "-", 1);
    EXPECT_EQ(editor->CurrentKey(), 109);
    EXPECT_EQ(editor->NormalEditBox->text(), "-x");
    // Neither looking at keys nor reading 108 as 109 counts as an edit.
    EXPECT_FALSE(editor->Modified());
}

TEST_F(KeyMapEditorTest, EditingTheBoxesStoresEntries) {
    WriteTwoLayouts();
    Open();
    // An existing entry replaced, "<ESC>" typed as the byte 27.
    Choose(0, "F1");
    Type(editor->NormalEditBox, "<ESC>[A");
    const KeyMapEntry* f1 = Entry(112, 14);
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(f1->Sequence, "\x1b[A");
    EXPECT_EQ(f1, &editor->KeyMap()->Keys[0]) << "the entry of that key and code is reused";
    EXPECT_TRUE(editor->Modified());
    // Moving to another key and back makes the box show the stored entry, not the text left over
    // from typing.
    Choose(0, "F2");
    Choose(0, "F1");
    EXPECT_EQ(editor->NormalEditBox->text(), "<ESC>[A");

    // Each of the six boxes stores under its own shift code, in free entries.
    Choose(0, "F3");
    // The codes start from 14 for no modifier; Ctrl takes off 2, Shift 8 and Alt 4. Ctrl with
    // Shift is thus 14 - 2 - 8 = 4, and all three together give 0.
    const std::pair<QLineEdit*, int> boxes[] = {
        {editor->NormalEditBox, 14}, {editor->CtrlKeyEditBox, 12},   {editor->ShiftKeyEditBox, 6},
        {editor->CtrlShiftEditBox, 4}, {editor->CtrlAltEditBox, 8}, {editor->CtrlAltShiftEditBox, 0}};
    for (const auto& [box, code] : boxes) Type(box, QString("s%1").arg(code));
    for (const auto& [box, code] : boxes) {
        const KeyMapEntry* e = Entry(114, code);
        ASSERT_NE(e, nullptr) << code;
        EXPECT_EQ(e->Sequence, "s" + std::to_string(code));
    }
    // The file's four records occupy entries 0 to 3, so index 4 is the first free one.
    EXPECT_EQ(editor->KeyMap()->Keys[4].VirtualKey, 114) << "the first free entry is taken first";

    // A box emptied keeps its entry with an empty sequence.
    Choose(0, "F2");
    // F2 has the sequence "sh" under code 6 in the file.
    Type(editor->ShiftKeyEditBox, "");
    const KeyMapEntry* f2 = Entry(113, 6);
    ASSERT_NE(f2, nullptr);
    EXPECT_EQ(f2->Sequence, "");
}

TEST_F(KeyMapEditorTest, BoxesRefuseWhatTheFileCannotHold) {
    WriteTwoLayouts();
    Open();
    Choose(0, "F1");  // "112,14," leaves 13 bytes
    // Key, code and sequence share 20 bytes: "112,14," takes 7 and leaves 13, while "8,0," takes 4
    // and leaves 16.
    EXPECT_EQ(TKMEditor::SequenceRoom(112, 14), 13);
    EXPECT_EQ(TKMEditor::SequenceRoom(8, 0), 16);
    // One byte for <ESC> and twelve for a to l make 13, so m and n are dropped.
    Type(editor->NormalEditBox, "<ESC>abcdefghijklmn");
    EXPECT_EQ(editor->NormalEditBox->text(), "<ESC>abcdefghijkl") << "<ESC> counts one byte; the 14th is refused";
    Type(editor->CtrlKeyEditBox, QString::fromUtf8("a\u0436b\u00e9"));
    EXPECT_EQ(editor->CtrlKeyEditBox->text(), QString::fromUtf8("ab\u00e9")) << "no Windows-1252 byte: refused";
    ASSERT_NE(Entry(112, 12), nullptr);
    // The accented letter is stored as the single byte 0xE9, not as its two UTF-8 bytes. The
    // refused character before it does not stop later ones.
    EXPECT_EQ(Entry(112, 12)->Sequence, "ab\xe9");
    editor->SaveFileButton->click();
    // What was shown is what was saved.
    TKMEditor again;
    // A second editor reads the file from disk, so its boxes prove what was written and not what
    // the first one remembers.
    again.SetMapFileName(file);
    again.ChooseKey(112, "F1");
    EXPECT_EQ(again.NormalEditBox->text(), "<ESC>abcdefghijkl");
    EXPECT_EQ(again.CtrlKeyEditBox->text(), QString::fromUtf8("ab\u00e9"));
}

TEST_F(KeyMapEditorTest, AFullLayoutIgnoresANewMappingButIsMarkedModified) {
    std::string text = "[Index]\r\nFull=#\r\n\r\n[Defaults]\r\n_Entries=1\r\n\r\n[Full]\r\n";
    // All hundred records are for key 27 and code 14. That leaves no free entry and none for F1,
    // while the numbered sequences reveal which duplicate is shown.
    for (int n = 1; n <= 100; ++n) text += "Key" + std::to_string(n) + "=27,14,k" + std::to_string(n) + "\r\n";
    Write(text);
    Open();
    Choose(0, "F1");
    // Three bytes fit easily, so the mapping is lost for want of an entry and not for its length.
    Type(editor->NormalEditBox, "new");
    EXPECT_EQ(Entry(112, 14), nullptr);
    EXPECT_TRUE(editor->Modified());
    Choose(0, "Esc");
    EXPECT_EQ(editor->NormalEditBox->text(), "k100") << "the last matching entry is shown";
}

TEST_F(KeyMapEditorTest, SwitchingTabsAfterAChangeAsksFirst) {
    struct {
        QMessageBox::StandardButton answer;
        int tabAfter;
        bool saved;
    } cases[] = {{QMessageBox::Yes, 1, true}, {QMessageBox::No, 1, false}, {QMessageBox::Cancel, 0, false}};
    for (const auto& c : cases) {
        // Written anew in each round, because the round answered with Yes alters the file.
        WriteTwoLayouts();
        const std::string before = Contents(file);
        Open();
        Choose(0, "F1");
        Type(editor->NormalEditBox, "changed");
        std::string question;
        // Armed before the tab changes: setCurrentIndex does not return until the question has
        // been answered.
        AnswerQuestion(c.answer, &question);
        editor->EmuTypesTab->setCurrentIndex(1);
        EXPECT_EQ(question, "The current Key Map has been modified.  Save?");
        EXPECT_EQ(editor->EmuTypesTab->currentIndex(), c.tabAfter) << c.answer;
        EXPECT_EQ(Contents(file).find("112,14,changed") != std::string::npos, c.saved) << c.answer;
        if (!c.saved) {
            // Compared as a whole, so neither No nor Cancel may touch a byte.
            EXPECT_EQ(Contents(file), before);
        }
        if (c.tabAfter == 1) {
            EXPECT_EQ(editor->KeyMap()->LayoutName, "VT52");
            EXPECT_EQ(editor->CurrentKey(), 0);
            EXPECT_EQ(editor->NormalEditBox->text(), "");
            EXPECT_FALSE(editor->Modified());
        } else {
            EXPECT_EQ(editor->KeyMap()->LayoutName, "ANSI");
            EXPECT_EQ(editor->CurrentKey(), 112) << "Cancel keeps the key and its boxes";
            EXPECT_EQ(editor->NormalEditBox->text(), "changed");
            EXPECT_TRUE(editor->Modified());
        }
        editor.reset();
    }
}

// Two dialogs can follow one click here: the question about unsaved edits, then the file dialog if
// the answer allows it.
TEST_F(KeyMapEditorTest, LoadFileAsksTheSameQuestionThenOpensTheChosenFile) {
    WriteTwoLayouts();
    const std::string other = (dir / "OTHER.Ini").string();
    std::ofstream(other, std::ios::binary) << "[Index]\r\nX=#\r\n\r\n[Defaults]\r\n_Entries=1\r\n\r\n[X]\r\n";
    Open();
    Choose(0, "F1");
    Type(editor->NormalEditBox, "kept");

    // Cancel stops before the file dialog.
    AnswerQuestion(QMessageBox::Cancel);
    editor->LoadFileButton->click();
    EXPECT_EQ(editor->MapFileName(), file);
    EXPECT_TRUE(editor->Modified());

    // Yes saves, then the dialog picks the other file (".INI" in any case).
    AnswerQuestion(QMessageBox::Yes);
    bool sawDialog = false;
    // The zero timer can fire only once an event loop runs inside the click below. The poll for
    // the file dialog is thus started after the poll that answers the question.
    QTimer::singleShot(0, [&] {
        WhenModal([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            sawDialog = true;
            EXPECT_EQ(dialog->windowTitle(), "Select File");
            EXPECT_EQ(dialog->nameFilters().front(), "Keyboard DBase Files (*.INI)");
            // Without case sensitivity the filter *.INI also lists OTHER.Ini.
            EXPECT_FALSE(dialog->filter() & QDir::CaseSensitive);
            EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
            dialog->selectFile(QString::fromStdString(other));
            // accept is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        });
    });
    editor->LoadFileButton->click();
    EXPECT_TRUE(sawDialog);
    // The edit went to the old file before the editor moved on to the other one.
    EXPECT_NE(Contents(file).find("112,14,kept"), std::string::npos);
    EXPECT_EQ(editor->MapFileName(), other);
    ASSERT_EQ(editor->EmuTypesTab->count(), 1);
    EXPECT_EQ(editor->EmuTypesTab->tabText(0), "X");
}

// Adding a layout writes its name to the file at once, yet neither switches to it nor saves or
// discards the edits in progress.
TEST_F(KeyMapEditorTest, NewTypeAddsAnEmptyLayoutAndKeepsTheLoadedOnesEdits) {
    WriteTwoLayouts();
    Open();
    Choose(0, "F1");
    Type(editor->NormalEditBox, "unsaved");
    WhenModal([](QWidget* w) {
        auto* input = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->windowTitle(), "New Key Map Name");
        EXPECT_EQ(input->labelText(), "Name");
        input->setTextValue("Mine");
        input->accept();
    });
    editor->NewTypeButton->click();
    ASSERT_EQ(editor->EmuTypesTab->count(), 3);
    EXPECT_EQ(editor->EmuTypesTab->tabText(2), "Mine");
    // The new tab is appended, but ANSI remains the loaded layout.
    EXPECT_EQ(editor->KeyMap()->LayoutName, "ANSI");
    ASSERT_NE(Entry(112, 14), nullptr);
    EXPECT_EQ(Entry(112, 14)->Sequence, "unsaved") << "the loaded layout's edits stay";
    EXPECT_TRUE(editor->Modified());
    const std::string text = Contents(file);
    EXPECT_NE(text.find("Mine=#"), std::string::npos) << text;
    EXPECT_EQ(text.find("unsaved"), std::string::npos) << "nothing saved under either name";

    // The new layout is empty.
    std::unique_ptr<KeyMapRecord> map;
    // Read through the key-map functions instead of the editor, to see the file as another user of
    // it would. The layout name is set before loading, since it selects what is loaded.
    ASSERT_EQ(InitKeyMap(map, file), 0);
    KeyMapSetLayoutName(*map, "Mine");
    ASSERT_EQ(KeyMapLoadLayout(*map), 0);
    // A virtual key of 0 marks an unused entry.
    for (const KeyMapEntry& e : map->Keys) EXPECT_EQ(e.VirtualKey, 0);
}

TEST_F(KeyMapEditorTest, OkSavesAndCancelWritesNothingMore) {
    WriteTwoLayouts();
    const std::string before = Contents(file);
    Open();
    Choose(0, "F1");
    Type(editor->NormalEditBox, "dropped");
    editor->CancelButton->click();
    EXPECT_EQ(editor->result(), TKMEditor::mrCancel);
    EXPECT_EQ(Contents(file), before);
    editor.reset();

    // Starts again from the file that Cancel left untouched.
    Open();
    Choose(0, "F1");
    Type(editor->NormalEditBox, "<ESC>OP");
    editor->OkButton->click();
    EXPECT_EQ(editor->result(), TKMEditor::mrOk);
    const std::string after = Contents(file);
    // The typed <ESC> reaches the file as the raw byte 27, in the record's old place as Key1.
    EXPECT_NE(after.find("Key1=112,14,\x1bOP\r\n"), std::string::npos);
    // Everything outside the changed record stays as it was; 108 is saved as 109.
    EXPECT_NE(after.find("; kept comment\r\n"), std::string::npos);
    // This record was not edited; saving the layout rewrites its key number all the same.
    EXPECT_NE(after.find("Key3=109,14,-x"), std::string::npos);
    EXPECT_NE(after.find("[VT52]\r\nKey1=112,14,<H>1BP\r\n"), std::string::npos);

    // The keyboard emulator reads the saved layout: F1 sends ESC O P.
    std::unique_ptr<KeyMapRecord> map;
    ASSERT_EQ(InitKeyMap(map, file), 0);
    map->ProcessExtended = true;
    KeyMapSetLayoutName(*map, "ANSI");
    ASSERT_EQ(KeyMapLoadLayout(*map), 0);
    KeyResult result;
    KeyMapProcessKey(*map, 112, result);
    EXPECT_TRUE(result.Mapped);
    EXPECT_EQ(result.Sequence, "\x1bOP");
}

// Two ways to fail: the path is a directory, or its parent folder does not exist. The editor must
// get through choosing, typing, saving and OK in both.
TEST_F(KeyMapEditorTest, AFileThatCannotBeOpenedLeavesNoTabsAndStoresNothing) {
    for (const std::string& bad : {(dir / "a-directory").string(), (dir / "no" / "such.ini").string()}) {
        fs::create_directories(dir / "a-directory");
        editor = std::make_unique<TKMEditor>();
        editor->SetMapFileName(bad);
        EXPECT_EQ(editor->EmuTypesTab->count(), 0) << bad;
        // Called directly, so a key is chosen although there is no layout to take its mappings
        // from.
        editor->ChooseKey(112, "F1");
        Type(editor->NormalEditBox, "x");
        editor->SaveFileButton->click();
        editor->OkButton->click();
        // False for a directory as well as for a missing path, so one check serves both cases.
        EXPECT_FALSE(fs::is_regular_file(bad)) << bad;
        editor.reset();
    }
}

}  // namespace
