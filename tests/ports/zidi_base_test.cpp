/*
 * Checks the path, string and flag helpers against tables of small cases, and then how components
 * tell each other of their coming and going. Two small component types serve the second part: one
 * writes down what it is told, the other announces itself once built. Scopes and resets decide the
 * order of destruction, which is what these tests are really about, so moving a declaration can
 * change what a test proves.
 */
#include "ports/core/zidi_base.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <unistd.h>

namespace {

TEST(PathHelpers, ExtractPathAndName) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
    };
    // A separator before the name is dropped, except where it is the root itself:
    // "C:\DIR\FILE.TXT" gives "C:\DIR", but "C:\FILE.TXT" keeps "C:\". A trailing separator means
    // an empty name.
    for (Case c : {Case{"C:\\DIR\\FILE.TXT", "C:\\DIR", "FILE.TXT"}, Case{"C:\\FILE.TXT", "C:\\", "FILE.TXT"},
                   Case{"C:FILE.TXT", "C:", "FILE.TXT"}, Case{"\\FILE.TXT", "\\", "FILE.TXT"},
                   Case{"FILE.TXT", "", "FILE.TXT"}, Case{"DIR\\SUB\\", "DIR\\SUB", ""},
                   Case{"/home/user/file.txt", "/home/user", "file.txt"}, Case{"/file", "/", "file"},
                   Case{"", "", ""}}) {
        EXPECT_EQ(ExtractPathZ(c.path), c.dir) << c.path;
        EXPECT_EQ(ExtractNameZ(c.path), c.name) << c.path;
    }
    // A name of 300 characters is cut to 255.
    EXPECT_EQ(ExtractNameZ("D:\\" + std::string(300, 'n')).size(), 255u);
}

TEST(PathHelpers, AddBackSlashKeepsThePathsStyle) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // An empty path and a bare "C:" stay as they are, because a separator would turn them into a
    // root. Otherwise the added one follows the kind already in the path, with a backslash when
    // there is none.
    for (Case c : {Case{"", ""}, Case{"C:", "C:"}, Case{"C:\\DIR", "C:\\DIR\\"}, Case{"C:\\DIR\\", "C:\\DIR\\"},
                   Case{"DIR", "DIR\\"}, Case{"/tmp/dir", "/tmp/dir/"}, Case{"/tmp/dir/", "/tmp/dir/"}})
        EXPECT_EQ(AddBackSlashZ(c.path), c.expected) << c.path;
}

TEST(StringHelpers, CopySubstrAndNumbers) {
    // Positions count from 0. A length past the end is cut to what is there, and a start at or
    // past the end gives an empty string.
    EXPECT_EQ(CopySubstrZ("abcdef", 2, 3), "cde");
    EXPECT_EQ(CopySubstrZ("abcdef", 4, 10), "ef");
    EXPECT_EQ(CopySubstrZ("abcdef", 6, 1), "");
    EXPECT_EQ(CopySubstrZ("abcdef", 100, 1), "");
    EXPECT_EQ(IntToPChar(-42), "-42");
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // The whole text must be a number: one sign is allowed, while spaces, trailing letters and
    // values too large for an int fail. The value is not compared after a failure.
    for (Case c : {Case{"123", true, 123}, Case{"-7", true, -7}, Case{"+7", true, 7}, Case{"", false, 0},
                   Case{"12a", false, 0}, Case{" 1", false, 0}, Case{"+-1", false, 0},
                   Case{"99999999999", false, 0}}) {
        int value = 0;
        EXPECT_EQ(PCharToInt(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(StringHelpers, FileExistsTakesFilesOnly) {
    // The process id keeps runs at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("vexa_exists_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string file = (dir / "f.txt").string();
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fclose(out);
    EXPECT_TRUE(FileExistsZ(file));
    EXPECT_FALSE(FileExistsZ(dir.string()));
    EXPECT_FALSE(FileExistsZ(file + ".no"));
    EXPECT_FALSE(FileExistsZ(""));
    std::filesystem::remove_all(dir);
}

TEST(Flags, TestSetAndClearByMask) {
    uint32_t word = 0x10;
    // One shared bit is enough: 0x10 and 0x11 have 0x10 in common.
    EXPECT_TRUE(FlagIsSet(word, 0x11));
    EXPECT_FALSE(FlagIsSet(word, 0x01));
    // 0x10 with 0x81 set is 0x91, and clearing 0x10 leaves 0x81.
    SetFlag(word, 0x81);
    ClearFlag(word, 0x10);
    EXPECT_EQ(word, 0x81u);
    uint8_t byte = 0;
    SetByteFlag(byte, 0x0C);
    ClearByteFlag(byte, 0x04);
    EXPECT_EQ(byte, 0x08);
    EXPECT_TRUE(ByteFlagIsSet(byte, 0x08));
}

TEST(ZidiBaseComponent, VersionIsReadOnly) {
    TZidiBaseComponent owner;
    TZidiBaseComponent component(&owner);
    // The setter is accepted but has no effect on the value read back.
    component.SetZidiVersion("v9");
    EXPECT_EQ(component.ZidiVersion(), "v2.54");
    EXPECT_EQ(component.Owner(), &owner);
}

} // namespace

namespace {

// Writes down every notification it gets, and can hold a link cleared on removal.
struct Listener : TZidiBaseComponent {
    std::vector<std::string> heard;
    TZidiBaseComponent* link = nullptr;
    // Sets its name without announcing itself, so no "+nested" or "+first" is expected in the
    // tests.
    explicit Listener(TZidiBaseComponent* owner, std::string name = "listener") : TZidiBaseComponent(owner) {
        SetName(std::move(name));
    }
    void Notification(TZidiBaseComponent* c, TOperation op) override {
        // `nested` hears of the port although `first` is the one its owner tells, so the base
        // class must get its turn to pass the news on.
        TZidiBaseComponent::Notification(c, op);
        // The name is read on removal too, so it must still exist when a dying component sends its
        // notice.
        heard.push_back((op == TOperation::opInsert ? "+" : "-") + c->Name());
        if (op == TOperation::opRemove && c == link) link = nullptr;
    }
};

// A component that announces itself, as ports and modems do.
struct Announced : TZidiBaseComponent {
    Announced(TZidiBaseComponent* owner, std::string name) : TZidiBaseComponent(owner) {
        SetName(std::move(name));
        // Comes after the name is set, since listeners write the name down at this moment.
        AnnounceInsertion();
    }
};

} // namespace

TEST(ComponentNotification, TheOwnerTellsItsComponentsOfInsertionAndRemoval) {
    TZidiBaseComponent owner;
    Listener first(&owner, "first");
    {
        Listener nested(&first, "nested");  // told through its own owner
        {
            Announced port(&owner, "port");
            // The count covers `first` and `port`; `nested` belongs to `first`.
            EXPECT_EQ(owner.Components().size(), 2u);
            EXPECT_EQ(nested.heard, (std::vector<std::string>{"+port"}));
        }
        EXPECT_EQ(first.heard, (std::vector<std::string>{"+port", "-port"}));
        EXPECT_EQ(nested.heard, (std::vector<std::string>{"+port", "-port"}));
        EXPECT_EQ(owner.Components().size(), 1u);
    }
    // The nested one's removal reached its own owner (and what that owns) only.
    EXPECT_EQ(first.heard, (std::vector<std::string>{"+port", "-port", "-nested"}));
    EXPECT_EQ(owner.Components().size(), 1u);
}

TEST(ComponentNotification, FreeNotificationCrossesOwnersAndUnlinksEitherWay) {
    auto target = std::make_unique<Announced>(nullptr, "target");
    TZidiBaseComponent elsewhere;
    Listener watcher(&elsewhere, "watcher");
    target->FreeNotification(&watcher);
    target->FreeNotification(&watcher);  // asked twice: told once
    watcher.link = target.get();
    // Destroying the target sends the notice, on which the watcher drops its pointer before it
    // could dangle.
    target.reset();
    EXPECT_EQ(watcher.heard, (std::vector<std::string>{"-target"}));
    EXPECT_EQ(watcher.link, nullptr);

    // A watcher that goes first is never told of anything afterwards.
    Announced kept(nullptr, "kept");
    {
        Listener shortLived(nullptr);
        kept.FreeNotification(&shortLived);
    }
    // `kept` is destroyed last, at the end of the test, and by then must hold neither watcher: one
    // died earlier, the other was taken off its list.
    Listener later(nullptr);
    kept.FreeNotification(&later);
    kept.RemoveFreeNotification(&later);
}

TEST(ComponentNotification, ComponentsOutlivingTheirOwnerForgetIt) {
    auto owner = std::make_unique<TZidiBaseComponent>();
    Listener child(owner.get(), "child");
    owner.reset();
    // With the owner forgotten, the child's later destruction does not reach back to a dead
    // object.
    EXPECT_EQ(child.Owner(), nullptr);
}
