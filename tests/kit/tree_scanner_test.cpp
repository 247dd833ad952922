/*
 * Checks the order in which a directory scan reports its findings, and how it treats masks,
 * symbolic links, unreadable directories and cancelling. Each test builds a small tree under a
 * temporary root, points a scanner at it and compares the whole event list, so an extra, missing
 * or misplaced event fails. The handlers run inside Scan(), so the list is complete when it
 * returns. Paths are cut to the part after the root, which makes the root itself appear as "/".
 */
#include "kit/core/tree_scanner.h"

#include "kit_fixture.h"

#include <unistd.h>
#include <vector>

namespace {

class TreeScanner : public TempDirTest {
protected:
    // Runs a scan and returns its events as "D path", "F path", "E" (done).
    std::vector<std::string> Events(TTreeScanner& scanner) {
        std::vector<std::string> events;
        // The handlers keep a reference to the local list after this method returns, so scan again
        // through Events or set new handlers first.
        scanner.OnDirectoryFound = [&](TTreeScanner& s) { events.push_back("D " + Relative(s.FileFound())); };
        scanner.OnFileFound = [&](TTreeScanner& s) { events.push_back("F " + Relative(s.FileFound())); };
        scanner.OnDirectoryDone = [&](TTreeScanner&) { events.push_back("E"); };
        scanner.Scan();
        return events;
    }
    // Works only for paths that begin with the root as written in root_, since it cuts by length
    // and compares nothing.
    std::string Relative(const std::string& path) const { return path.substr(root_.string().size()); }
};

TEST_F(TreeScanner, ReportsDirectoryThenFilesThenSubdirectoriesSortedIgnoringCase) {
    Put("b.ico");
    Put("A.ICO");
    Put("notes.txt");
    Put(".hidden.ico");
    Put("Sub/c.ico");
    Put("alpha/d.Ico");
    TTreeScanner scanner;
    scanner.SetInitialDirectory(root_.string());
    scanner.SetFileMask("*.ico");
    // By byte value "Sub" would come before "alpha"; ignoring case puts alpha first. The mask
    // ignores case too, and takes the hidden file.
    std::vector<std::string> expected = {"D /",       "F /.hidden.ico", "F /A.ICO", "F /b.ico",
                                         "D /alpha/", "F /alpha/d.Ico", "E",        "D /Sub/",
                                         "F /Sub/c.ico", "E",           "E"};
    EXPECT_EQ(Events(scanner), expected);
    EXPECT_EQ(scanner.InitialDirectory(), root_.string() + "/");
    EXPECT_FALSE(scanner.SearchInProgress());
    EXPECT_TRUE(scanner.Sorted());
}

TEST_F(TreeScanner, InitialDirectoryIsCompletedAndEmptyMaskFindsNoFiles) {
    Put("sub/a.ico");
    TTreeScanner scanner;
    // The "sub/../sub" part is resolved and a final slash added. No mask is set, so a.ico is not
    // reported.
    scanner.SetInitialDirectory(root_.string() + "/sub/../sub");
    EXPECT_EQ(Events(scanner), (std::vector<std::string>{"D /sub/", "E"}));
    EXPECT_EQ(scanner.InitialDirectory(), root_.string() + "/sub/");
}

TEST_F(TreeScanner, LinkCyclesAreEnteredOnce) {
    Put("a/f.ico");
    // Both links lead to directories the scan has already entered: the root and a itself. Neither
    // shows up as a directory or as a file.
    ASSERT_EQ(symlink(root_.c_str(), Path("a/up").c_str()), 0);
    ASSERT_EQ(symlink(Path("a").c_str(), Path("a/self").c_str()), 0);
    TTreeScanner scanner;
    scanner.SetInitialDirectory(root_.string());
    scanner.SetFileMask("*.*");
    EXPECT_EQ(Events(scanner), (std::vector<std::string>{"D /", "D /a/", "F /a/f.ico", "E", "E"}));
}

TEST_F(TreeScanner, UnreadableDirectoryYieldsNoEntries) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    Put("locked/a.ico");
    std::filesystem::permissions(Path("locked"), std::filesystem::perms::none);
    TTreeScanner scanner;
    scanner.SetInitialDirectory(root_.string());
    scanner.SetFileMask("*.ico");
    EXPECT_EQ(Events(scanner), (std::vector<std::string>{"D /", "D /locked/", "E", "E"}));
    // Gives the rights back, as a.ico could not be deleted from a directory without them.
    std::filesystem::permissions(Path("locked"), std::filesystem::perms::owner_all);
}

TEST_F(TreeScanner, CancelStopsAtTheNextDirectoryButFinishesTheFilesAndDoneEvents) {
    Put("a/1.ico");
    Put("a/2.ico");
    Put("a/x/3.ico");
    Put("b/4.ico");
    TTreeScanner scanner;
    scanner.SetInitialDirectory(root_.string());
    scanner.SetFileMask("*.ico");
    std::vector<std::string> events;
    int pumps = 0;
    scanner.ProcessMessages = [&] { ++pumps; };
    scanner.OnDirectoryFound = [&](TTreeScanner& s) { events.push_back("D " + Relative(s.FileFound())); };
    scanner.OnDirectoryDone = [&](TTreeScanner&) { events.push_back("E"); };
    scanner.OnFileFound = [&](TTreeScanner& s) {
        events.push_back("F " + Relative(s.FileFound()));
        // Called at the first file, yet 2.ico still follows because the files of the current
        // directory are finished. Neither a/x nor b gets a found or done event.
        s.Cancel();
        s.Scan();  // a nested scan is refused
    };
    scanner.Scan();
    EXPECT_EQ(events, (std::vector<std::string>{"D /", "D /a/", "F /a/1.ico", "F /a/2.ico", "E", "E"}));
    EXPECT_EQ(pumps, 4);  // root, a, a/x, b: each entered directory serves messages first
    EXPECT_FALSE(scanner.SearchInProgress());
}

}  // namespace
