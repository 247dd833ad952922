/*
 * Tests how a web address reaches the desktop's default browser: finding the command, cutting its
 * placeholder, splitting it into arguments and starting the program. The first tests call the
 * helper functions directly. The fixture then builds a private desktop in a temporary directory,
 * pointing the XDG variables at it, so that the machine's own browser is not started. Its browser
 * is a shell script that records its arguments in a file, which the test polls for because the
 * browser runs as a separate process.
 */
#include "kit/core/launcher.h"

#include "kit_fixture.h"
#include "ports/core/exceptions.h"
#include "tests/support/scoped_env.h"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>

namespace {

TEST(Launcher, BrowserCommandIsCutBeforeItsPlaceholder) {
    // Everything from the placeholder on goes, including a quote just before it and options after
    // it: the second case loses -new as well. The blank before the placeholder stays.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/web/browser \"%1\"", "/opt/web/browser "},
        {"/opt/web/browser %1 -new", "/opt/web/browser "},
        {"firefox %u", "firefox "},
        {"chromium --flag \"%U\"", "chromium --flag "},
        {"plain-browser", "plain-browser"},
    };
    for (auto [command, cut] : cases) EXPECT_EQ(CutBrowserCommand(command), cut) << command;
}

TEST(Launcher, CommandLinesSplitAtBlanksOutsideQuotes) {
    // Quotes group a blank into one argument and are removed, while an escaped quote comes through
    // as a plain character.
    EXPECT_EQ(SplitCommandLine("  prog  \"a b\" c\\\"d  "), (std::vector<std::string>{"prog", "a b", "c\"d"}));
    EXPECT_TRUE(SplitCommandLine("   ").empty());
}

TEST(Launcher, ExecReportsMissingProgramsLikeThePlatformDid) {
    // The result is a code rather than an exception: 2 for a missing program, 0 for an empty
    // command, above 31 for a successful start.
    EXPECT_EQ(WinExec("/nonexistent/program arg", 1), 2);
    EXPECT_EQ(WinExec("", 1), 0);
    EXPECT_GT(WinExec("true", 1), 31);
}

TEST(Launcher, ShowCommandsMapToWindowCodes) {
    EXPECT_EQ(ShowWindowCode(TUrlShowCmd::ssShowDefault), 10);
    EXPECT_EQ(ShowWindowCode(TUrlShowCmd::ssShowNormal), 1);
    EXPECT_EQ(ShowWindowCode(TUrlShowCmd::ssShowMinimized), 2);
    EXPECT_EQ(ShowWindowCode(TUrlShowCmd::ssHide), 0);
}

// A desktop with its own mimeapps.list and browser entry; the browser is a script
// that writes its arguments to a file.
class DefaultBrowser : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // PATH comes back as it was too: a test may change it.
        env_.emplace_back("PATH", std::getenv("PATH"));
        env_.emplace_back("XDG_CONFIG_HOME", Path("config"));
        env_.emplace_back("XDG_DATA_HOME", Path("data"));
        // Nothing creates this directory, so the system-wide settings cannot supply a browser.
        env_.emplace_back("XDG_CONFIG_DIRS", Path("none"));
        env_.emplace_back("XDG_DATA_DIRS", Path("none"));
        // Each argument is written with a bar after it, so the test sees where one ends and the
        // next begins.
        Put("browser.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + Path("args") + "\"\n");
        std::filesystem::permissions(Path("browser.sh"), std::filesystem::perms::owner_all);
    }
    void TearDown() override {
        // The variables are put back before the base class finishes with the directory they point
        // into.
        env_.clear();
        TempDirTest::TearDown();
    }
    void InstallBrowser(const std::string& exec) {
        // The first entry has no desktop file, so the lookup has to go on to the second.
        Put("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=missing.desktop;web.desktop\n");
        Put("data/applications/web.desktop", "[Desktop Entry]\nType=Application\nExec=" + exec + "\n");
    }
    std::string WaitForArgs() {
        // Waits up to 500 x 20 ms for the file, then up to 50 x 20 ms for its contents, because
        // the shell creates the file before printf fills it.
        for (int i = 0; i < 500 && !std::filesystem::exists(Path("args")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < 50 && Contents(Path("args")).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Contents(Path("args"));
    }

    // A deque builds its elements in place and does not move them as it grows.
    std::deque<test_support::ScopedEnv> env_;
};

TEST_F(DefaultBrowser, OpensTheAddressWithTheDesktopsBrowser) {
    InstallBrowser(Path("browser.sh") + " --new-window \"%u\"");
    EXPECT_EQ(DefaultBrowserCommand(), Path("browser.sh") + " --new-window \"%u\"");
    TpvlUrl url;
    url.SetUrl("http://127.0.0.1/index.html");
    url.Open();
    // The address takes the place of the quoted %u and arrives as one argument, without the
    // quotes.
    EXPECT_EQ(WaitForArgs(), "--new-window|http://127.0.0.1/index.html|");
}

TEST_F(DefaultBrowser, ABrowserThatCannotStartRaises) {
    InstallBrowser(Path("no-such-browser") + " %u");
    TpvlUrl url;
    url.SetUrl("http://127.0.0.1/");
    try {
        url.Open();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Could not launch default browser");
    }
}

TEST_F(DefaultBrowser, NoBrowserKnownEndsSilently) {
    // InstallBrowser is not called here, so there is no mimeapps.list to read either.
    setenv("PATH", Path("empty").c_str(), 1);  // no xdg-open either
    EXPECT_EQ(DefaultBrowserCommand(), "");
    TpvlUrl url;
    url.SetUrl("http://127.0.0.1/");
    EXPECT_NO_THROW(url.Open());
}

}  // namespace
