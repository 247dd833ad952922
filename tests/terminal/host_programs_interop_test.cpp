// Replays what real host programs (dialog, whiptail, less, vi, bash) wrote on an
// 80x24 pty under each terminal description, recorded by hosts/record_hosts.py.
// VT100 and VT220 pages (text and cursor) must equal libvterm's for the same
// stream; VT52, ANSI and ANSI.SYS pages, and those VT100 pages listed in
// kAlsoGolden, must equal their reviewed golden files (hosts/golden, reviewed in
// hosts/README.md). VEXA_UPDATE_GOLDEN=1 rewrites the
// goldens from the engine's output; review the change before committing it.
//
// Deliberate differences from libvterm that remain (none is in these streams, so
// nothing is masked here): bold shown as a bright colour, HT with no stop ahead,
// G1 starting as line drawing, the VT220 empty ESC [ J / ESC [ K erasing the whole
// line or page, and the DEC special graphics glyphs without a CP437 form (the
// diamond shows as a block, scan line 9 as "_").

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/terminal/libvterm_reference.h"
#include "tests/terminal/page_render.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 24;
constexpr int kCols = 80;

const fs::path kHostsDir = fs::path(VEXA_SOURCE_DIR) / "tests/terminal/hosts";

struct Description {
    const char* prefix;  // the TERM the stream was recorded under, then "-"
    TEmulatorType emu;
    bool libvterm;  // compared with libvterm, else with a golden file
};

constexpr Description kDescriptions[] = {
    {"vt100-", etVT100, true}, {"vt220-", etVT220, true}, {"vt52-", etVT52, false},
    {"ansi-", etANSI, false},  {"ansi.sys-", etANSIBBS, false},
};

// VT100/VT220 streams that have a reviewed golden page besides libvterm's.
const std::vector<std::string> kAlsoGolden = {"vt100-bash-title"};

bool HasGolden(const std::string& name, const Description& d) {
    return !d.libvterm || std::find(kAlsoGolden.begin(), kAlsoGolden.end(), name) != kAlsoGolden.end();
}

const Description* DescriptionOf(const std::string& name) {
    for (const auto& d : kDescriptions)
        if (name.rfind(d.prefix, 0) == 0) return &d;
    return nullptr;
}

std::vector<std::string> StreamNames() { return page_render::FileStems(kHostsDir / "streams", ".bin"); }

const char* EmulationName(TEmulatorType type) {
    static const char* const names[] = {"None", "ANSI", "VT52", "VT100", "ANSI-BBS", "VT220"};
    return names[type];
}

class HostPrograms : public testing::TestWithParam<std::string> {};

TEST_P(HostPrograms, PageMatchesReference) {
    const std::string& name = GetParam();
    const Description* d = DescriptionOf(name);
    ASSERT_NE(d, nullptr) << "no terminal description for " << name;
    const std::string stream = page_render::ReadFile(kHostsDir / "streams" / (name + ".bin"));
    ASSERT_FALSE(stream.empty()) << name;

    // As many buffer rows as page rows: the page the program sees, with no scroll-back.
    TestTerminal term(d->emu, kRows, kCols, kRows);
    term << stream;
    ASSERT_TRUE(term.buf.InvariantsHold()) << name;

    if (d->libvterm) {
        const libvterm_ref::Screen ref = libvterm_ref::Libvterm(stream, kRows, kCols);
        for (int r = 1; r <= kRows; ++r) EXPECT_EQ(term.Line(r), ref.lines[r - 1]) << name << " row " << r;
        EXPECT_EQ(term.Row(), ref.row) << name;
        EXPECT_EQ(term.Col(), ref.col) << name;
        if (!HasGolden(name, *d)) return;
    }
    const std::string page = page_render::RenderPage(
        term, name + ", " + EmulationName(d->emu) + " at " + std::to_string(kCols) + "x" + std::to_string(kRows),
        term.replies);
    page_render::ExpectGolden(kHostsDir / "golden" / (name + ".txt"), page, name);
}

INSTANTIATE_TEST_SUITE_P(Streams, HostPrograms, testing::ValuesIn(StreamNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string id = info.param;
                             std::replace(id.begin(), id.end(), '-', '_');
                             std::replace(id.begin(), id.end(), '.', '_');
                             return id;
                         });

TEST(HostProgramsSet, EveryProgramUnderEveryDescription) {
    const std::vector<std::string> names = StreamNames();
    ASSERT_FALSE(names.empty()) << "no streams under " << kHostsDir;
    for (const auto& d : kDescriptions) {
        for (const char* program : {"dialog-msgbox", "dialog-menu", "dialog-checklist", "dialog-gauge",
                                    "dialog-textbox", "whiptail-menu", "less-back", "vi-edit"}) {
            const std::string want = std::string(d.prefix) + program;
            EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
        }
    }
    for (const char* one : {"vt220-bash-bell", "vt52-bash-bell", "vt52-less-chop", "ansi.sys-vi-left", "vt100-bash-title"})
        EXPECT_NE(std::find(names.begin(), names.end(), one), names.end()) << one;
    if (page_render::UpdatingGoldens()) return;
    for (const auto& name : names) {
        const Description* d = DescriptionOf(name);
        if (d != nullptr && HasGolden(name, *d)) {
            EXPECT_TRUE(fs::exists(kHostsDir / "golden" / (name + ".txt"))) << name;
        }
    }
}

}  // namespace
