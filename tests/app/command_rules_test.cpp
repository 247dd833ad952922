// The plain rules behind the main window's commands and dialogs: path texts,
// protocol names, terminal presets, the port choice, option fall-backs and the
// paste queue.

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/paste_queue.h"
#include "app/core/path_helpers.h"
#include "app/core/terminal_presets.h"
#include "app_fixture.h"

namespace {

// Checks the plain functions behind the main window largely by walking tables of inputs and
// expected results, with the input named in a failure so that a broken row can be found. They take
// values and return values, so the rows are independent of each other. The directory tests need
// real folders and run in a fixture's own data area. The paste queue alone carries state: Start
// loads it, Pump hands pieces to a callback standing in for the line, and Drop empties it, so the
// order of those calls matters.
TEST(PathHelpers, DirectoryPartAndTrailingSeparator) {
    struct Case {
        std::string path, directory, withSeparator;
    };
    // Both separators count, and a root separator is kept: "/file.txt" has the directory "/", not
    // "". A path that already ends in "\" gets nothing added, while one without an end separator
    // gets "/" even if it uses "\" inside.
    const Case cases[] = {
        {"", "", "/"},
        {"file.txt", "", "file.txt/"},
        {"/file.txt", "/", "/file.txt/"},
        {"\\file.txt", "\\", "\\file.txt/"},
        {"/home/u/data/report.txt", "/home/u/data", "/home/u/data/report.txt/"},
        {"Upload\\sub\\a.zip", "Upload\\sub", "Upload\\sub\\a.zip/"},
        {"/home/u/", "/home/u", "/home/u/"},
        {"Upload\\", "Upload", "Upload\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PathDirectory(c.path), c.directory);
        EXPECT_EQ(WithTrailingSeparator(c.path), c.withSeparator);
    }
}

class PathHelpersOnDisk : public AppDirTest {};

// Relative names are taken against the data directory, "\" as "/", and the
// process's current directory is neither used nor changed.
TEST_F(PathHelpersOnDisk, FullPathAndDirectoryExistsUseTheDataDirectory) {
    const std::string data = Path("home");
    std::filesystem::create_directories(data + "/Download/sub");
    const auto before = std::filesystem::current_path();
    EXPECT_EQ(FullPathName("Download\\sub", data), data + "/Download/sub");
    EXPECT_EQ(FullPathName("/abs/x", data), "/abs/x");
    EXPECT_EQ(FullPathName("\\abs\\x", data + "/"), "/abs/x");
    struct Case {
        std::string path;
        bool exists;
    };
    // The empty path is false although the data directory itself exists, and a drive prefix is not
    // stripped, so "C:\Download" does not find the existing Download folder.
    const Case cases[] = {{"Download", true},      {"Download\\sub", true}, {"Download/sub/", true},
                          {data + "/Download", true}, {"Nowhere", false},   {"", false},
                          {"C:\\Download", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DirectoryExists(c.path, data), c.exists);
        EXPECT_EQ(std::filesystem::current_path(), before);
    }
}

TEST(ProtocolNames, NamesGiveTheirTypesWithoutCase) {
    // Zero means no such protocol. The whole name must match: "Xmodem-1K" gives 0 and not XMODEM's
    // 1.
    const std::pair<const char*, int> cases[] = {{"ASCII", 9},  {"XMODEM", 1}, {"YMODEM", 5}, {"YMODEMG", 6},
                                                 {"ZMODEM", 7}, {"zmodem", 7}, {"kermit", 0}, {"", 0},
                                                 {"Xmodem-1K", 0}};
    for (const auto& [name, type] : cases) EXPECT_EQ(ProtocolTypeFromName(name), type) << name;
}

TEST(TerminalPresets, KeyEmulationItemsAndKeypadModes) {
    // The A and N layouts of one terminal share an item. An unknown name gives -1 because 0
    // already means ANSI.
    const std::pair<const char*, int> indexes[] = {{"ANSI", 0},   {"VT52", 1},   {"VT100A", 2}, {"VT100N", 2},
                                                   {"TN3270", 3}, {"VT220A", 4}, {"VT220N", 4}, {"VT320", -1},
                                                   {"", -1}};
    for (const auto& [name, index] : indexes) EXPECT_EQ(KeyEmulationIndex(name), index) << name;
    // The way back from an item gives the N layout, so VT100A goes to item 2 and returns as
    // VT100N.
    EXPECT_EQ(KeyLayoutForItem(2, "VT100"), "VT100N");
    EXPECT_EQ(KeyLayoutForItem(4, "VT220"), "VT220N");
    EXPECT_EQ(KeyLayoutForItem(3, "TN3270"), "TN3270");
    struct Mode {
        const char* from;
        const char* numeric;
        const char* application;
    };
    // Each switch may be applied twice without harm, and a layout with no A and N pair, such as
    // ANSI, comes back unchanged.
    const Mode modes[] = {{"VT100A", "VT100N", "VT100A"},
                          {"VT100N", "VT100N", "VT100A"},
                          {"VT220A", "VT220N", "VT220A"},
                          {"VT220N", "VT220N", "VT220A"},
                          {"ANSI", "ANSI", "ANSI"}};
    for (const Mode& m : modes) {
        EXPECT_EQ(NumericLayout(m.from), m.numeric) << m.from;
        EXPECT_EQ(ApplicationLayout(m.from), m.application) << m.from;
    }
}

TEST(TerminalPresets, ColoursSplitIntoIndexAndBold) {
    // Bold adds 8 to the colour index, so 11 is 8 + 3: index 3, bold.
    const TColourChoice yellowBold = SplitColour(11);
    EXPECT_EQ(yellowBold.Index, 3);
    EXPECT_TRUE(yellowBold.Bold);
    const TColourChoice white = SplitColour(7);
    EXPECT_EQ(white.Index, 7);
    EXPECT_FALSE(white.Bold);
    for (int value = 0; value < 16; ++value) {
        const TColourChoice c = SplitColour(value);
        EXPECT_EQ(JoinColour(c.Index, c.Bold), value);
    }
}

TEST(TerminalPresets, SizesOutOfRangeAreRefusedWithAClearMessage) {
    EXPECT_EQ(TerminalSizeProblem(25, 80), "");
    EXPECT_EQ(TerminalSizeProblem(1, 1), "");
    EXPECT_EQ(TerminalSizeProblem(100, 133), "");
    EXPECT_EQ(TerminalSizeProblem(0, 80), "Rows must be between 1 and 100.");
    EXPECT_EQ(TerminalSizeProblem(101, 80), "Rows must be between 1 and 100.");
    EXPECT_EQ(TerminalSizeProblem(25, 200), "Columns must be between 1 and 133.");
    EXPECT_EQ(TerminalSizeProblem(25, 0), "Columns must be between 1 and 133.");
}

TEST(TerminalPresets, DirectPortsAreOfferedWithTheirWholeNumber) {
    // The digits are read to their end, so COM12 is not cut to Com1. An entry without a number, or
    // one that merely mentions a port, is left out.
    const std::vector<std::string> devices = {"Office modem", "Direct to COM3", "Direct to COM12", "Direct to COM",
                                              "Modem on COM5"};
    EXPECT_EQ(DirectPortItems(devices), (std::vector<std::string>{"Com3", "Com12"}));
}

TEST(TerminalPresets, NonNumericOptionEditsFallBack) {
    // Blanks around a number are accepted, but trailing letters are not, and a value too large for
    // an int gives the fall-back instead of a wrapped number.
    const std::tuple<const char*, int, int> cases[] = {
        {"94", 64, 94}, {" 94 ", 64, 94}, {"abc", 64, 64}, {"", 64, 64}, {"12x", 5, 5},
        {"-3", 0, -3},  {"99999999999", 0, 0},
    };
    for (const auto& [text, fallback, value] : cases) EXPECT_EQ(NumberOr(text, fallback), value) << text;
}

// The free room limits each piece; a refused piece is kept; going offline drops the rest.
TEST(PasteQueue, SendsInPiecesOfTheFreeRoomAndIsCutAtTheLimit) {
    TPasteQueue queue;
    std::string line;
    const auto put = [&line](const char* data, size_t length) {
        line.append(data, length);
        return static_cast<int>(length);
    };
    std::string text(70000, 'x');
    // The repeating alphabet makes a lost, doubled or swapped piece visible in the final
    // comparison, which a run of one letter would hide.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    queue.Start(text);
    EXPECT_EQ(queue.Remaining(), TPasteQueue::kMaxPaste);
    EXPECT_EQ(queue.Pump(32768, put), 32768u);
    EXPECT_EQ(queue.Pump(0, put), 0u);
    // A negative return is a refusal: Pump reports 0 and must offer the same bytes again later.
    EXPECT_EQ(queue.Pump(100, [](const char*, size_t) { return -3006; }), 0u);
    while (queue.Pending()) ASSERT_GT(queue.Pump(4000, put), 0u);
    EXPECT_EQ(line, text.substr(0, TPasteQueue::kMaxPaste));

    // Only "ab" goes out before the drop; "cdef" must never reach the line.
    queue.Start("abcdef");
    queue.Pump(2, put);
    queue.Drop();
    EXPECT_FALSE(queue.Pending());
    EXPECT_EQ(queue.Pump(100, put), 0u);
}

}  // namespace
