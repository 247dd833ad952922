// Keys typed into the terminal reach the far end of the line as the session's
// key map says: cursor keys and F1 for each emulation, on a dialled serial
// session and after the command line's -OPEN, on a pty pair.

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include "roads_fixture.h"
#include "terminal/keyboard_emulator.h"
#include "terminal/ui/terminal_view.h"
#include "tests/peers/pty_pair.h"

namespace {

constexpr int kVkHome = 36, kVkUp = 38, kVkF1 = 112;

struct TypedKey {
    Qt::Key key;
    int virtualKey;
};
constexpr TypedKey kKeys[] = {{Qt::Key_Up, kVkUp}, {Qt::Key_F1, kVkF1}, {Qt::Key_Home, kVkHome}};

// What the program's own layout `layout` sends for the unshifted key (empty: not mapped).
std::string MappedBytes(const std::string& layout, int virtualKey) {
    for (const DefaultKeyLayout& l : DefaultKeyLayouts()) {
        if (layout != l.Name) continue;
        for (const DefaultKeyMapping& m : l.Mappings)
            if (m.VirtualKey == virtualKey && m.ShiftCode == kShiftNone) return ExpandKeySequence(m.Sequence);
    }
    return {};
}

std::string Printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += c < 0x20 ? "<" + std::to_string(c) + ">" : std::string(1, char(c));
    return out;
}

class RoadsKeysTest : public RoadsFixture {
protected:
    // Types each key into the terminal view and checks the bytes on the line.
    void TypeAndExpect(TMainform& w, PtyPair& pty, const std::string& layout) {
        for (const TypedKey& k : kKeys) {
            const std::string want = MappedBytes(layout, k.virtualKey);
            QKeyEvent press(QEvent::KeyPress, k.key, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, k.key, Qt::NoModifier);
            QApplication::sendEvent(w.TermView, &press);
            QApplication::sendEvent(w.TermView, &release);
            // An unmapped key sends nothing: a short wait shows no byte comes.
            const std::string got = want.empty() ? pty.ReadCount(1, 300) : pty.ReadCount(want.size(), 2000);
            EXPECT_EQ(Printable(got), Printable(want))
                << layout << ": key " << k.virtualKey << " did not reach the line as its key map says";
        }
    }
};

TEST_F(RoadsKeysTest, KeysOfEachEmulationReachTheLineOnADialledSession) {
    PtyPair pty;
    pty.MapComNumber(3);
    TMainform& w = Start();
    w.Settings.MapF = false;  // the function keys to the key map, not the macros
    for (const std::string layout : {"ANSI", "VT52", "VT100N", "VT220N"}) {
        SCOPED_TRACE(layout);
        PhoneRecord r = SerialSession("Keys " + layout, 3, "", "");
        r["Key"] = layout;
        Dial(w, r);
        ASSERT_TRUE(w.Comport.Open()) << FirstBox();
        TypeAndExpect(w, pty, layout);
        w.Hangup1Click();
        ServeUntil([&] { return !w.Comport.Open(); }, 5000);
        ASSERT_FALSE(w.Comport.Open());
        pty.ReadCount(64, 300);  // the modem's hang-up command
    }
}

TEST_F(RoadsKeysTest, KeysReachTheLineAfterTheCommandLineOpensAPort) {
    PtyPair pty;
    pty.MapComNumber(1);
    TMainform& w = Start({"-OPEN", "1"});
    ASSERT_TRUE(ServeUntil([&] { return w.Comport.Open(); }));
    w.Settings.MapF = false;
    // The key emulation of the settings ("ANSI" on a first start).
    TypeAndExpect(w, pty, w.Settings.KeyEmu);
}

TEST_F(RoadsKeysTest, AKeyEditedInTheKeyMapSendsItsNewSequenceAfterKeyboardSetup) {
    PtyPair pty;
    pty.MapComNumber(3);
    TMainform& w = Start();
    w.Settings.MapF = false;  // the function keys to the key map, not the macros
    PhoneRecord r = SerialSession("Edited keys", 3, "", "");
    r["Key"] = "ANSI";
    Dial(w, r);
    ASSERT_TRUE(w.Comport.Open()) << FirstBox();
    // F1 edited and saved, as the key-map editor stores it.
    {
        std::unique_ptr<KeyMapRecord> map;
        ASSERT_GE(InitKeyMap(map, w.KeyEmu.MapFileName()), 0);
        KeyMapSetLayoutName(*map, "ANSI");
        ASSERT_GE(KeyMapLoadLayout(*map), 0);
        bool edited = false;
        for (KeyMapEntry& entry : map->Keys)
            if (entry.VirtualKey == kVkF1 && entry.ShiftCode == kShiftNone) {
                entry.Sequence = "<H>1B[11~";
                edited = true;
            }
        ASSERT_TRUE(edited);
        ASSERT_GE(KeyMapSaveLayout(*map), 0);
        DoneKeyMap(map);
    }
    // Setup > Keyboard > Setup, its editor closed at once.
    QAction* setup = MenuAction("&Keyboard", "&Setup");
    ASSERT_NE(setup, nullptr);
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    setup->trigger();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(w.TermView, &press);
    EXPECT_EQ(Printable(pty.ReadCount(5, 2000)), Printable("\x1b[11~")) << "the edited F1 did not reach the line: after Keyboard Setup the terminal must be linked to the "
           "emulator's newly read map";
    // The keys not edited are as they were.
    QKeyEvent upPress(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(w.TermView, &upPress);
    EXPECT_EQ(Printable(pty.ReadCount(3, 2000)), Printable(MappedBytes("ANSI", kVkUp)));
}

}  // namespace
