// System information from Linux sources, and the caption geometry over fixed metrics.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

#include "kit/core/sys_info.h"

namespace {

// i686 shares the type number of i586. An unknown machine gets type 0, and its name then falls
// back to the machine string, as aarch64 shows.
TEST(SysInfo, ProcessorNames) {
    struct Case {
        const char* machine;
        int type;
        const char* name;
    } cases[] = {
        {"x86_64", 8664, "8664"},      {"i386", 386, "Intel 386"}, {"i486", 486, "Intel 486"},
        {"i586", 586, "Intel Pentium"}, {"i686", 586, "Intel Pentium"}, {"aarch64", 0, "aarch64"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProcessorTypeOf(c.machine), c.type) << c.machine;
        EXPECT_EQ(ProcessorNameOf(c.type, c.machine), c.name) << c.machine;
    }
    // These numbers come from none of the machine strings above; the name depends on the type
    // alone.
    EXPECT_EQ(ProcessorNameOf(3000, ""), "Mips R3000");
    EXPECT_EQ(ProcessorNameOf(21064, ""), "Alpha 21064");
}

TEST(SysInfo, AgreesWithTheKernel) {
    struct utsname name {};
    ASSERT_EQ(uname(&name), 0);
    EXPECT_EQ(GetPlatformName(), name.sysname);
    std::string release = name.release;
    // The version must be the start of the kernel release, up to a dot: for a release 6.1.0 both
    // "6" and "6.1" would pass. The added dot keeps "6.1" from matching 6.12.
    EXPECT_EQ(release.rfind(GetWindowsVersion() + ".", 0), 0u) << release;
    EXPECT_EQ(GetProcessorName(), ProcessorNameOf(ProcessorTypeOf(name.machine), name.machine));
    // The count is capped at 255, so a larger machine still agrees.
    EXPECT_EQ(GetProcessorCount(), std::min<long>(255, sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_TRUE(KitIsNTFamily());
    EXPECT_FALSE(KitIsWin95Family());
    for (int kind : {0, 1, 2}) EXPECT_EQ(GetFreeResources(kind), 0);
    EXPECT_EQ(GetRegisteredOwner(), "(Unknown)");
    EXPECT_LE(ReadComputerName().size(), 15u);

    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    meminfo >> key >> kb;
    // Only the first line of the file is read, so the test stops here if that is not the total.
    ASSERT_EQ(key, "MemTotal:");
    TKitMemoryStatus status = GetMemoryStatus();
    // The kernel reports kilobytes, while the status holds bytes.
    EXPECT_EQ(status.PhysTotal, kb * 1024);
    EXPECT_GT(status.PhysFree, 0u);
    EXPECT_LE(status.PhysFree, status.PhysTotal);
    EXPECT_LE(status.Load, 100);
    EXPECT_GT(status.VirtFree, 0u);
    EXPECT_LT(status.VirtFree, status.VirtTotal);
}

TEST(SysInfo, MemoryFromMeminfoText) {
    // 64-bit totals: a machine with 256 GiB.
    std::string text = "MemTotal:       268435456 kB\nMemFree:  1 kB\nMemAvailable:   67108864 kB\n"
                       "SwapTotal:       2097152 kB\nSwapFree:         1048576 kB\n";
    // The last two arguments are the address space in use and its full size; their difference is
    // VirtFree.
    TKitMemoryStatus status = ParseMemoryStatus(text, 1 << 20, uint64_t(1) << 47);
    EXPECT_EQ(status.PhysTotal, uint64_t(256) << 30);
    // Free memory comes from MemAvailable, 64 GiB, and not from the 1 kB of MemFree. The load
    // follows from it: (256 - 64) / 256 is 75 percent.
    EXPECT_EQ(status.PhysFree, uint64_t(64) << 30);
    EXPECT_EQ(status.Load, 75);
    EXPECT_EQ(status.PageTotal, uint64_t(2) << 30);
    EXPECT_EQ(status.PageFree, uint64_t(1) << 30);
    EXPECT_EQ(status.VirtFree, (uint64_t(1) << 47) - (1 << 20));
}

// Fixed metrics keep the expected rectangles the same on every desktop.
const TKitCaptionMetrics kMetrics{18, 19, 3, 3, 1, 1, 4, 4, 16, 15, 16};

TEST(SysInfo, CaptionRects) {
    TKitCaptionWindow sizeable;
    sizeable.Width = 300;
    sizeable.ThickFrame = sizeable.MinimizeBox = sizeable.MaximizeBox = true;
    TKitCaptionWindow tool;
    tool.Width = 300;
    tool.ToolWindow = true;
    TKitCaptionWindow dialog;
    dialog.Width = 200;
    dialog.DialogModalFrame = true;
    TKitCaptionWindow bare;
    bare.Width = 100;
    // Without a system menu the text runs to the caption's right edge, 97, where the dialog case
    // stops short of it.
    bare.SysMenu = false;

    struct Case {
        const char* name;
        TKitCaptionWindow window;
        bool newStyle;
        // Flags go both ways: the caller's bits survive and the function adds its own, so 0x02
        // comes back as 0x02 | 0x08 = 0x0A. With 0x02 the caption starts after the icon, at 25,
        // and with 0x01 it ends where the text does, at 239.
        uint16_t flagsIn;
        TKitRect caption, text;
        uint16_t flagsOut;
    } cases[] = {
        {"sizeable", sizeable, true, 0, {4, 4, 296, 22}, {25, 4, 239, 22}, 0x08},
        {"sizeable, icon at the left", sizeable, true, 0x02, {25, 4, 296, 22}, {27, 4, 239, 22}, 0x0A},
        {"sizeable, caption follows text", sizeable, true, 0x01, {4, 4, 239, 22}, {25, 4, 239, 22}, 0x09},
        {"tool window", tool, true, 0, {3, 3, 297, 18}, {4, 3, 280, 18}, 0x04},
        {"dialog", dialog, true, 0, {3, 3, 197, 21}, {5, 3, 176, 21}, 0},
        {"old-style thin-bordered dialog", dialog, false, 0x20, {21, 1, 199, 18}, {23, 1, 197, 18}, 0x28},
        {"no system menu", bare, true, 0, {3, 3, 97, 21}, {5, 3, 97, 21}, 0},
    };
    for (const Case& c : cases) {
        TKitRect caption, text;
        // Copied, because the call changes its flags argument and the table is const here.
        uint16_t flags = c.flagsIn;
        GetCaptionRects(c.window, caption, text, flags, kMetrics, c.newStyle);
        EXPECT_EQ(caption, c.caption) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(flags, c.flagsOut) << c.name;
    }
}

TEST(SysInfo, MinimisedAndInvisibleWindows) {
    TKitCaptionWindow window;
    window.Width = 160;
    window.ThickFrame = window.Minimised = true;
    TKitRect caption, text;
    uint16_t flags = 0;
    GetCaptionRects(window, caption, text, flags, kMetrics, true);
    // 0x08 is the bit the sizeable windows above also return; being minimised adds 0x10.
    EXPECT_EQ(flags, 0x18);
    EXPECT_EQ(caption, KitRect(4, 4, 156, 21));
    EXPECT_EQ(text, KitRect(24, 4, 156, 21));

    window.Visible = false;
    // Odd coordinates make any write visible. For an invisible window the function must leave both
    // the rectangle and the flags as the caller had them.
    TKitRect untouched = KitRect(1, 2, 3, 4);
    flags = 0;
    GetCaptionTextRect(window, KitRect(0, 0, 160, 19), untouched, flags, kMetrics, true);
    EXPECT_EQ(untouched, KitRect(1, 2, 3, 4));
    EXPECT_EQ(flags, 0);
}

} // namespace
