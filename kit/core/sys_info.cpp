/*
 * Answers questions about the system from uname, /proc, the environment and the user database, and
 * works out the caption and text rectangles of a window's title bar. Failed look-ups mostly turn
 * into a neutral value such as 0, an empty string or kUnknownText instead of an exception. Memory
 * figures pass from the /proc text through FieldKb into ParseMemoryStatus, which works on its
 * arguments alone. The caption code runs on a fixed set of metrics unless the caller passes
 * others; GetCaptionRects first settles the frame and flags, then has GetCaptionTextRect place the
 * text.
 */
#include "kit/core/sys_info.h"

#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

#include "kit/core/kit_errors.h"
#include "kit/core/kit_paths.h"

extern char** environ;

// These three answers are fixed. The short caption overloads therefore take the new-style
// branches; the old-style ones run when a caller passes newStyle as false.
bool KitIsWin95Family() { return false; }
bool KitIsNTFamily() { return true; }
bool KitIsNewStyle() { return true; }

namespace {

// The numbers of the kernel release "6.1.0-18-amd64": {6, 1, 0}.
std::vector<int> ReleaseNumbers() {
    struct utsname name {};
    std::vector<int> numbers;
    if (uname(&name) != 0) return numbers;
    std::istringstream release(name.release);
    int value = 0;
    while (numbers.size() < 3 && release >> value) {
        numbers.push_back(value);
        // Stops at the first number not followed by a dot, so "6.1-rc3" gives {6, 1}. Callers must
        // check the size before using a part.
        if (release.peek() != '.') break;
        release.get();
    }
    return numbers;
}

std::string Machine() {
    struct utsname name {};
    return uname(&name) == 0 ? name.machine : "";
}

// A file that cannot be opened gives an empty text, in which FieldKb finds 0. The text is read to
// its end, since /proc files report no useful size.
std::string ReadFile(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number after "Key:" on its line of a /proc file (kB for memory fields).
uint64_t FieldKb(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    // The key has to start the line and be followed by the colon, so a longer name with the same
    // beginning does not match. strtoull skips the blanks and stops before the unit.
    while (std::getline(lines, line))
        if (line.rfind(key + ":", 0) == 0) return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10);
    return 0;
}

// The user part of the address space on 64-bit machines (47 bits), else 3 GB.
uint64_t AddressSpace() { return sizeof(void*) == 8 ? (uint64_t(1) << 47) : (uint64_t(3) << 30); }

} // namespace

std::string GetWindowsVersion() {
    std::vector<int> numbers = ReleaseNumbers();
    if (numbers.empty()) return kUnknownText;
    // A release with one number gets ".0" as its second part.
    return std::to_string(numbers[0]) + "." + std::to_string(numbers.size() > 1 ? numbers[1] : 0);
}

int GetBuildNumber() {
    std::vector<int> numbers = ReleaseNumbers();
    return numbers.size() > 2 ? numbers[2] : 0;
}

std::string GetPlatformName() {
    struct utsname name {};
    return uname(&name) == 0 ? name.sysname : kUnknownText;
}

// The result selects the text in ProcessorNameOf. Machines not listed get 0, which makes that
// function show the machine name itself.
int ProcessorTypeOf(const std::string& machine) {
    if (machine == "x86_64") return 8664;
    if (machine == "i386") return 386;
    if (machine == "i486") return 486;
    if (machine == "i586" || machine == "i686") return 586;
    return 0;
}

std::string ProcessorNameOf(int type, const std::string& machine) {
    switch (type) {
    // An empty machine name means that uname failed.
    case 0: return machine.empty() ? kUnknownText : machine;
    case 386: return "Intel 386";
    case 486: return "Intel 486";
    case 586: return "Intel Pentium";
    case 2000:
    case 3000:
    case 4000: return "Mips R" + std::to_string(type);
    case 21064: return "Alpha 21064";
    default: return std::to_string(type);
    }
}

std::string GetProcessorName() {
    std::string machine = Machine();
    return ProcessorNameOf(ProcessorTypeOf(machine), machine);
}

uint8_t GetProcessorCount() {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which counts as one processor; 255 is the most the result
    // type holds.
    return uint8_t(count < 1 ? 1 : count > 255 ? 255 : count);
}

TKitMemoryStatus ParseMemoryStatus(const std::string& meminfo, uint64_t vmSizeBytes, uint64_t addressSpace) {
    TKitMemoryStatus status;
    status.PhysTotal = FieldKb(meminfo, "MemTotal") * 1024;
    uint64_t available = FieldKb(meminfo, "MemAvailable");
    if (available == 0) available = FieldKb(meminfo, "MemFree");  // kernels before 3.14
    status.PhysFree = available * 1024;
    status.PageTotal = FieldKb(meminfo, "SwapTotal") * 1024;
    status.PageFree = FieldKb(meminfo, "SwapFree") * 1024;
    status.VirtTotal = addressSpace;
    // A process size at or above the address space gives 0, where the unsigned subtraction would
    // wrap.
    status.VirtFree = addressSpace > vmSizeBytes ? addressSpace - vmSizeBytes : 0;
    // Guards against division by zero and against free memory above the total. With 8,000 kB in
    // all and 2,000 kB free, the load is 6,000 * 100 / 8,000 = 75.
    if (status.PhysTotal > 0 && status.PhysFree <= status.PhysTotal)
        status.Load = uint8_t((status.PhysTotal - status.PhysFree) * 100 / status.PhysTotal);
    return status;
}

TKitMemoryStatus GetMemoryStatus() {
    uint64_t vmSize = FieldKb(ReadFile("/proc/self/status"), "VmSize") * 1024;
    return ParseMemoryStatus(ReadFile("/proc/meminfo"), vmSize, AddressSpace());
}

// Each of these getters reads /proc afresh, so values from two calls may belong to different
// moments. Take one GetMemoryStatus when figures must agree.
uint8_t GetMemoryLoad() { return GetMemoryStatus().Load; }
uint64_t GetPhysTotal() { return GetMemoryStatus().PhysTotal; }
uint64_t GetPhysFree() { return GetMemoryStatus().PhysFree; }
uint64_t GetPageTotal() { return GetMemoryStatus().PageTotal; }
uint64_t GetPageFree() { return GetMemoryStatus().PageFree; }
uint64_t GetVirtTotal() { return GetMemoryStatus().VirtTotal; }
uint64_t GetVirtFree() { return GetMemoryStatus().VirtFree; }

int GetFreeResources(int) { return 0; }

void GetScreenSaverDelay(int& minutes, int& seconds) { minutes = seconds = 0; }

std::string GetWindowsDir() { return ReadWindowsFolder(); }

std::string GetSystemDir() { return ReadSystemFolder(); }

std::string GetTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return AddBackslash(tmp && *tmp ? tmp : "/tmp");
}

std::vector<std::string> GetEnvironment() {
    std::vector<std::string> lines;
    // Entries have the form NAME=value. The pointer itself is tested too, because it can be null
    // once the environment has been cleared.
    for (char** entry = environ; entry && *entry; ++entry) lines.emplace_back(*entry);
    return lines;
}

std::string GetRegisteredCompany() { return kUnknownText; }
std::string GetRegisteredOwner() { return kUnknownText; }

std::string ReadComputerName() {
    // The zeroed last byte is never offered to gethostname, so a name that is cut short still ends
    // in a terminator.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return std::string(name).substr(0, 15);
}

std::string ReadUserName() {
    struct passwd* entry = getpwuid(getuid());
    std::string name = entry && entry->pw_name ? entry->pw_name : "";
    // Falls back on USER when the user database has no entry or an empty name.
    if (name.empty() && std::getenv("USER")) name = std::getenv("USER");
    return name.substr(0, 62);
}

const TKitCaptionMetrics& KitCaptionMetrics() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const TKitCaptionMetrics metrics{
        .CaptionButtonWidth = 18, .CaptionHeight = 19,
        .DialogFrameWidth = 3, .DialogFrameHeight = 3,
        .BorderWidth = 1, .BorderHeight = 1,
        .FrameWidth = 4, .FrameHeight = 4,
        .SmallCaptionHeight = 16, .SmallButtonWidth = 15, .SmallIconWidth = 16,
    };
    return metrics;
}

int GetCaptionButtonWidth() { return KitCaptionMetrics().CaptionButtonWidth; }
int GetCaptionHeight() { return KitCaptionMetrics().CaptionHeight; }
int GetDialogFrameWidth() { return KitCaptionMetrics().DialogFrameWidth; }
int GetDialogFrameHeight() { return KitCaptionMetrics().DialogFrameHeight; }
int GetBorderWidth() { return KitCaptionMetrics().BorderWidth; }
int GetBorderHeight() { return KitCaptionMetrics().BorderHeight; }
int GetFrameWidth() { return KitCaptionMetrics().FrameWidth; }
int GetFrameHeight() { return KitCaptionMetrics().FrameHeight; }
int GetSmallCaptionHeight() { return KitIsNewStyle() ? KitCaptionMetrics().SmallCaptionHeight : GetCaptionHeight(); }
int GetSmallButtonWidth() { return KitIsNewStyle() ? KitCaptionMetrics().SmallButtonWidth : GetCaptionButtonWidth(); }
int GetSmallIconWidth() { return KitCaptionMetrics().SmallIconWidth; }

// Narrows the text rectangle by the icon and buttons, and reports the icon through flags. With
// kCaptionSmall set the caller must have filled in `text`; otherwise it starts as a copy of the
// caption. A window that is missing or hidden leaves both as they came. Stock metrics, new style,
// with a thick frame, system menu and both boxes: a caption from 4 to 296 gives right 296 - 21 -
// 36 = 239 and left 4 + 20 + 1 = 25.
void GetCaptionTextRect(const TKitCaptionWindow& window, const TKitRect& caption, TKitRect& text, uint16_t& flags,
                        const TKitCaptionMetrics& m, bool newStyle) {
    if (!window.Exists || !window.Visible) return;
    bool small = flags & kCaptionSmall;
    int b = m.BorderWidth, c = small ? m.SmallButtonWidth : m.CaptionButtonWidth;
    if (!small) text = caption;
    // Width of the boxes actually present. The old style reserves just this, while the new style
    // reserves two buttons as soon as either box exists.
    int e = (window.MinimizeBox ? c : 0) + (window.MaximizeBox ? c : 0);
    if (window.SysMenu) {
        if (!newStyle)
            text.Right -= 2 * b;
        else if (!window.Minimised)
            text.Right -= c + 3 * b;
        bool icon = (window.ThickFrame && !small) || (flags & kCaptionThinBorder) ||
                    (!newStyle && ((window.Popup && window.Border && window.SysMenu) || window.ToolWindow));
        if (icon) {
            flags |= kCaptionHasIcon;
            if (newStyle) {
                text.Left += m.SmallIconWidth + m.FrameWidth;
                if (window.Minimised)
                    flags |= kCaptionMinimised;
                else
                    text.Left += b;
            } else {
                text.Left += 2 * b + c;
            }
        }
        if (window.MinimizeBox || window.MaximizeBox)
            text.Right -= newStyle ? 2 * c : e;
        else if (window.ContextHelp)
            text.Right -= c + (newStyle ? b : 0);
        if (newStyle && window.ToolWindow) {
            text.Left += 4 * b;
            text.Top += 3 * b;
            text.Right -= 2 * b;
        }
    } else {
        text.Left += 2 * b;
        if (!newStyle) text.Right -= b + e;
    }
    // Text still starting at the caption's edge gets a small margin.
    if (text.Left == caption.Left) text.Left += 2 * b;
}

void GetCaptionRects(const TKitCaptionWindow& window, TKitRect& caption, TKitRect& text, uint16_t& flags,
                     const TKitCaptionMetrics& m, bool newStyle) {
    // These three flags are results, so values left from an earlier call are cleared. The
    // thin-border, follow-text and icon-left flags are the caller's requests and are kept.
    flags &= ~(kCaptionSmall | kCaptionHasIcon | kCaptionMinimised);
    caption = {0, 0, window.Width, m.CaptionHeight};
    if (window.ToolWindow && newStyle) {
        caption.Bottom = m.SmallCaptionHeight;
        flags |= kCaptionSmall;
    }
    // Taken after the height is chosen but before the frame is cut away; small captions start
    // their text from it.
    TKitRect unadjusted = caption;
    auto frameIn = [&](int w, int h) {
        AdjustRect(caption, w, h, -w, h - m.BorderHeight);
        if (!newStyle) caption.Bottom -= m.BorderWidth;
    };
    // The first matching frame wins, so a thick frame outranks a modal one. In the new style the
    // thin-border flag does not affect the frame, though it still asks for an icon.
    if (!newStyle && (flags & kCaptionThinBorder))
        AdjustRect(caption, m.BorderWidth, m.BorderHeight, -m.BorderWidth, -m.BorderHeight);
    else if (window.ThickFrame)
        frameIn(m.FrameWidth, m.FrameHeight);
    else if (window.DialogModalFrame)
        frameIn(m.DialogFrameWidth, m.DialogFrameHeight);
    else if (!newStyle && window.ToolWindow)
        AdjustRect(caption, m.BorderWidth, m.BorderHeight, -m.BorderWidth, -m.BorderHeight);
    else
        AdjustRect(caption, 3 * m.BorderWidth, 3 * m.BorderHeight, -3 * m.BorderWidth, 2 * m.BorderHeight);

    // Must come before the call below, which leaves a small caption's text at the value it finds.
    if (flags & kCaptionSmall) text = unadjusted;
    GetCaptionTextRect(window, caption, text, flags, m, newStyle);

    // Shortened before its bottom edge is copied, so that the text rectangle ends at the same
    // height.
    if (flags & kCaptionMinimised) caption.Bottom -= m.BorderHeight;
    text.Bottom = caption.Bottom;
    // Pulls the caption in to the text's right edge, leaving the button area outside it.
    if (flags & kCaptionFollowText) caption.Right = text.Right;
    // Moves the caption's left edge past the icon, then sets the text in from that new edge. The
    // old style does this whenever there is an icon, the new style on request.
    if ((flags & kCaptionHasIcon) && ((flags & kCaptionIconLeft) || !newStyle)) {
        caption.Left = text.Left;
        text.Left += 2 * m.BorderWidth;
    }
}

void GetCaptionRects(const TKitCaptionWindow& window, TKitRect& caption, TKitRect& text, uint16_t& flags) {
    GetCaptionRects(window, caption, text, flags, KitCaptionMetrics(), KitIsNewStyle());
}

void GetCaptionTextRect(const TKitCaptionWindow& window, const TKitRect& caption, TKitRect& text, uint16_t& flags) {
    GetCaptionTextRect(window, caption, text, flags, KitCaptionMetrics(), KitIsNewStyle());
}
