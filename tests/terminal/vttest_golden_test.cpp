// Replays vttest's recorded session through the VT100 emulation at 80x24 and
// compares the page at each of vttest's pauses with its reviewed golden file, so any
// change in what the engine shows for these screens fails here.
//
// Fixtures: tests/terminal/vttest/screens/*.bin (the session cut at each pause, made
// by record_vttest.py); goldens: tests/terminal/vttest/golden/*.txt, reviewed in
// tests/terminal/vttest/README.md. Run with VEXA_UPDATE_GOLDEN=1 to rewrite the
// goldens from the engine's current output, then review the change before committing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "terminal/cp437.h"
#include "tests/terminal/page_render.h"

namespace {

namespace fs = std::filesystem;
using page_render::ReadFile;
using page_render::RenderPage;

constexpr int kRows = 24;
constexpr int kCols = 80;

const fs::path kVttestDir = fs::path(VEXA_SOURCE_DIR) / "tests/terminal/vttest";

std::vector<std::string> ScreenNames() { return page_render::FileStems(kVttestDir / "screens", ".bin"); }

std::vector<std::string> GoldenNames() { return page_render::FileStems(kVttestDir / "golden", ".txt"); }

class VttestGolden : public testing::TestWithParam<std::string> {};

TEST_P(VttestGolden, PageMatchesReviewedGolden) {
    const std::string& name = GetParam();
    // The screens are one session cut at vttest's pauses: each page shows what the
    // terminal holds after every screen up to and including this one.
    // As many buffer rows as page rows: the page vttest sees, with no scroll-back.
    TestTerminal term(etVT100, kRows, kCols, kRows);
    size_t repliesBefore = 0;
    for (const std::string& screen : ScreenNames()) {
        repliesBefore = term.replies.size();
        term << ReadFile(kVttestDir / "screens" / (screen + ".bin"));
        ASSERT_TRUE(term.buf.InvariantsHold()) << screen;
        if (screen == name) break;
    }
    std::string page = RenderPage(term, "screen " + name + ", VT100 at " + std::to_string(kCols) + "x" + std::to_string(kRows),
                                  term.replies.substr(repliesBefore));

    page_render::ExpectGolden(kVttestDir / "golden" / (name + ".txt"), page, name);
}

INSTANTIATE_TEST_SUITE_P(Screens, VttestGolden, testing::ValuesIn(ScreenNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string id = info.param;
                             std::replace(id.begin(), id.end(), '-', '_');
                             return "s" + id;
                         });

// A lost fixture directory or a golden left over from a renamed screen would
// otherwise pass unnoticed.
TEST(VttestGoldenSet, EveryScreenHasOneGoldenAndNoneIsLeftOver) {
    std::vector<std::string> screens = ScreenNames();
    ASSERT_FALSE(screens.empty()) << "no screens under " << kVttestDir;
    if (page_render::UpdatingGoldens()) GTEST_SKIP();
    EXPECT_EQ(screens, GoldenNames());
}

}  // namespace
