// Which received files may be handed to the desktop's opener, and the launcher's
// command line that hands one over as a single argument.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/core/launch_safety.h"
#include "app_fixture.h"
#include "kit/core/launcher.h"

namespace {

class LaunchSafetyTest : public AppDirTest {};

TEST_F(LaunchSafetyTest, RefusesWhatWouldRunAndOpensDocuments) {
    struct Case {
        const char* name;
        std::string bytes;
        mode_t mode;
        std::vector<std::string> mimeTypes;
        bool refused;
    };
    const Case cases[] = {
        {"notes.txt", "plain text\r\n", 0644, {"text/plain"}, false},
        {"picture.png", "\x89PNG\r\n", 0600, {"image/png"}, false},
        {"tool.txt", "text", 0755, {"text/plain"}, true},             // an execute bit
        {"group.txt", "text", 0610, {"text/plain"}, true},            // group execute only
        {"prog.dat", "\x7f" "ELF\x02\x01", 0644, {"application/octet-stream"}, true},
        {"run.txt", "#!/bin/sh\nrm -rf ~\n", 0644, {"text/plain"}, true},
        {"app.desktop", "[Desktop Entry]\n", 0644, {"text/plain"}, true},
        {"APP.DESKTOP", "[Desktop Entry]\n", 0644, {"text/plain"}, true},
        {"script.py", "print(1)\n", 0644, {"text/x-python3", "text/x-python", "text/plain"}, true},
        {"setup.exe", "MZ", 0644, {"application/x-ms-dos-executable"}, true},
        // A runnable type among the ancestors is enough.
        {"odd.bin", "x", 0644, {"application/x-foo", "application/x-executable"}, true},
    };
    for (const Case& c : cases) {
        const std::string path = Path(c.name);
        Put(path, c.bytes);
        chmod(path.c_str(), c.mode);
        EXPECT_EQ(!LaunchRefusal(path, c.mimeTypes).empty(), c.refused) << c.name;
    }
    EXPECT_EQ(LaunchRefusal(Path("missing.txt"), {"text/plain"}), "not a regular file");
    EXPECT_EQ(LaunchRefusal(Path("home"), {}), "not a regular file");
}

TEST_F(LaunchSafetyTest, TheReceivedNameStaysOneArgumentOfTheOpener) {
    for (const std::string name : {"/dl/plain.txt", "/dl/two words.txt", "/dl/quote\"d; rm -rf ~.txt",
                                   "/dl/back\\slash\\\".txt", "/dl/-x.txt", "/dl/$(id).txt"}) {
        const std::vector<std::string> words = SplitCommandLine(OpenerCommandLine(name));
        ASSERT_EQ(words.size(), 2u) << name;
        EXPECT_EQ(words[0], "xdg-open");
        EXPECT_EQ(words[1], name);
    }
    // A line the launcher would cut is never run cut.
    EXPECT_EQ(OpenerCommandLine("/dl/" + std::string(240, 'a')).size(), 255u);
    EXPECT_EQ(OpenerCommandLine("/dl/" + std::string(241, 'a')), "");
}

}  // namespace
