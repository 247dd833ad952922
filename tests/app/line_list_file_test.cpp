#include "app/core/line_list_file.h"

#include "app_fixture.h"

namespace {

class LineListFile : public AppDirTest {};

// A list written back unchanged leaves the file alone; a changed one keeps the
// line ending and the final-line-end habit of the file it was read from.
TEST_F(LineListFile, WritesOnlyAChangedListInItsOwnLineEnding) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
        std::string changedTo;  // after adding "New"
    };
    const Case cases[] = {
        {"a\r\nb\r\n", {"a", "b"}, "a\r\nb\r\nNew\r\n"},
        {"a\nb", {"a", "b"}, "a\nb\nNew"},
        {"a\n\nb\n", {"a", "", "b"}, "a\n\nb\nNew\n"},
        {"mixed\r\nends\n", {"mixed", "ends"}, "mixed\r\nends\r\nNew\r\n"},
        {"", {}, "New\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const std::string path = Path("home/MacCaps.dat");
        Put(path, c.bytes);
        TLineListFile file;
        file.Load(path);
        EXPECT_EQ(file.Lines(), c.lines);
        std::filesystem::permissions(Path("home"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_TRUE(file.SaveIfChanged(c.lines)) << "an unchanged list needs no write";
        std::filesystem::permissions(Path("home"), std::filesystem::perms::owner_all);
        std::vector<std::string> changed = c.lines;
        changed.push_back("New");
        ASSERT_TRUE(file.SaveIfChanged(changed));
        EXPECT_EQ(Contents(path), c.changedTo);
    }
    TLineListFile missing;
    missing.Load(Path("home/none.dat"));
    EXPECT_TRUE(missing.SaveIfChanged({}));
    EXPECT_FALSE(std::filesystem::exists(Path("home/none.dat")));
}

}  // namespace
