// The change pattern, the settings holder's rules, log-file names and the
// one-instance error.

#include <gtest/gtest.h>

#include "kit/core/ini_ctrl.h"
#include "kit/core/kit_object.h"
#include "kit/core/kit_strings.h"

namespace {

// The handler captures this, so the count belongs to the object at this address.
struct Counted : TKitObject {
    int changes = 0;
    Counted() { OnChange = [this](TKitObject&) { ++changes; }; }
};

TEST(KitObject, UpdateBracketGivesOneChange) {
    Counted object;
    object.BeginUpdate();
    object.Change();
    object.Change();
    object.Change();
    EXPECT_EQ(object.changes, 0);
    // Three held changes collapse into one notification, raised here because the argument is true.
    object.EndUpdate(true);
    EXPECT_EQ(object.changes, 1);
    object.BeginUpdate();
    object.Change();
    // With false the held change is dropped, so the count stays at 1.
    object.EndUpdate(false);
    EXPECT_EQ(object.changes, 1);
    // The lock does not nest: the inner EndUpdate unlocks.
    object.BeginUpdate();
    object.BeginUpdate();
    object.EndUpdate(false);
    // Goes through at once although BeginUpdate ran twice and EndUpdate once, taking the count
    // from 1 to 2.
    object.Change();
    EXPECT_EQ(object.changes, 2);
}

TEST(KitObject, SubObjectChangesPropagateUpward) {
    Counted owner;
    TKitObject child;
    // Watch links the child to the owner, so a change made on the child alone reaches the owner's
    // handler.
    owner.Watch(child);
    child.Change();
    EXPECT_EQ(owner.changes, 1);
}

struct FixedUserIni : TKitIniCtrl {
    // A fixed name makes the result of SetNetUser(true) predictable on any machine.
    std::string GetUserName() const override { return "alice"; }
};

TEST(KitIniCtrl, SetterRules) {
    FixedUserIni ini;
    EXPECT_EQ(ini.EffectiveTarget(), TKitIniTarget::itRegistry);
    EXPECT_EQ(ini.IniPrefix(), TKitPathPrefix::ppWindows);
    // A name without an extension gets .INI, while one that has its own, as my.cfg below, is kept.
    ini.SetIniFile("settings");
    EXPECT_EQ(ini.IniFile(), "settings.INI");
    ini.SetIniFile("my.cfg");
    EXPECT_EQ(ini.IniFile(), "my.cfg");
    ini.SetNetUser(true);
    EXPECT_EQ(ini.User, "alice");
    ini.SetMaxEntries(40);
    // Switching the alpha counter on cuts the 40 already set to 26. Later settings are capped too:
    // 27 becomes 26, and 5 stays.
    ini.SetAlphaCounter(true);
    EXPECT_EQ(ini.MaxEntries(), 26);
    ini.SetMaxEntries(27);
    EXPECT_EQ(ini.MaxEntries(), 26);
    ini.SetMaxEntries(5);
    EXPECT_EQ(ini.MaxEntries(), 5);
}

TEST(KitIniCtrl, LogFileNames) {
    std::string programDir = GetPrefixDir(2, true);
    EXPECT_EQ(KitLogFileName("", "vexa", TKitPathPrefix::ppProgram), programDir + "vexa.LOG");
    // A name of blanks counts as empty, and the fallback program name loses its .bin before .LOG
    // is added.
    EXPECT_EQ(KitLogFileName("   ", "vexa.bin", TKitPathPrefix::ppProgram), programDir + "vexa.LOG");
    EXPECT_EQ(KitLogFileName("session", "vexa", TKitPathPrefix::ppProgram), programDir + "session.LOG");
    // ppProgram replaces the directory given but keeps the extension, whereas ppFixed below keeps
    // the whole path.
    EXPECT_EQ(KitLogFileName("/var/x/run.txt", "vexa", TKitPathPrefix::ppProgram), programDir + "run.txt");
    EXPECT_EQ(KitLogFileName("/var/x/run", "vexa", TKitPathPrefix::ppFixed), "/var/x/run.LOG");
    // The dot in the directory part must not be taken for an extension.
    EXPECT_EQ(KitLogFileName("a.dir/run", "vexa", TKitPathPrefix::ppFixed), "a.dir/run.LOG");
}

TEST(KitStrings, OneInstanceMessages) {
    EXPECT_EQ(KitString(kKitAboutInfoText), "Info ");
    EXPECT_EQ(KitString(kKitFreeText), "free");
    EXPECT_STREQ(KitEOneInstError("TKitFormStyler", 0).what(),
                 "Invalid owner (<>TForm) or second instance on a form:\rTKitFormStyler");
    EXPECT_STREQ(KitEOneInstError("TKitFormStyler", 1).what(),
                 "TKitFormStyler:\rAlready one TKitFormStyler control in this project!");
}

} // namespace
