#pragma once
// Answers about the machine and the system, from Linux sources, for the
// system-information component and the about box; and where a window's caption
// bar and caption text lie, over the kit's own caption metrics.
//
// The system counts as the NT family with new-style windows; version and build
// come from the kernel release, the platform name is the kernel's.

#include <cstdint>
#include <string>
#include <vector>

#include "kit/core/geometry.h"

// Set once at start: never the 95 family; NT family and new-style windows always.
bool KitIsWin95Family();
bool KitIsNTFamily();
bool KitIsNewStyle();

std::string GetWindowsVersion();  // "major.minor" of the kernel release
int GetBuildNumber();             // its third number, 0 when none
std::string GetPlatformName();    // the kernel's name ("Linux"), "(Unknown)" when refused
// Processor type from the machine name: x86_64 8664, i386..i686 386/486/586/586, else 0.
int ProcessorTypeOf(const std::string& machine);
// "Intel 386", "Intel 486", "Intel Pentium", "Mips R<n>", "Alpha 21064", else the
// number as text; a type of 0 gives the machine name itself.
std::string ProcessorNameOf(int type, const std::string& machine);
std::string GetProcessorName();
uint8_t GetProcessorCount();  // online processors, at most 255

struct TKitMemoryStatus {
    uint8_t Load = 0;  // percent of physical memory in use
    uint64_t PhysTotal = 0, PhysFree = 0;
    uint64_t PageTotal = 0, PageFree = 0;  // swap stands for the paging file
    uint64_t VirtTotal = 0, VirtFree = 0;  // the process's address space
};
// From the text of /proc/meminfo and the VmSize of /proc/self/status.
TKitMemoryStatus ParseMemoryStatus(const std::string& meminfo, uint64_t vmSizeBytes, uint64_t addressSpace);
TKitMemoryStatus GetMemoryStatus();
uint8_t GetMemoryLoad();
uint64_t GetPhysTotal();
uint64_t GetPhysFree();
uint64_t GetPageTotal();
uint64_t GetPageFree();
uint64_t GetVirtTotal();
uint64_t GetVirtFree();

// Free system (0), GDI (1) and USER (2) resources: always 0 on this family.
int GetFreeResources(int kind);
// The screen-saver time-out split into minutes and seconds: 0 here.
void GetScreenSaverDelay(int& minutes, int& seconds);
std::string GetWindowsDir();  // $XDG_CONFIG_HOME
std::string GetSystemDir();   // $XDG_DATA_HOME/fonts
std::string GetTempDir();     // $TMPDIR or /tmp, with a trailing "/"
std::vector<std::string> GetEnvironment();  // "NAME=value", in order
std::string GetRegisteredCompany();  // "(Unknown)"
std::string GetRegisteredOwner();    // "(Unknown)"
std::string ReadComputerName();      // at most 15 characters
std::string ReadUserName();          // at most 62 characters

// Caption metrics: one table, shared with the styler's caption bar.
struct TKitCaptionMetrics {
    int CaptionButtonWidth, CaptionHeight;
    int DialogFrameWidth, DialogFrameHeight;
    int BorderWidth, BorderHeight;
    int FrameWidth, FrameHeight;
    int SmallCaptionHeight, SmallButtonWidth, SmallIconWidth;
};
const TKitCaptionMetrics& KitCaptionMetrics();

int GetCaptionButtonWidth();
int GetCaptionHeight();
int GetDialogFrameWidth();
int GetDialogFrameHeight();
int GetBorderWidth();
int GetBorderHeight();
int GetFrameWidth();
int GetFrameHeight();
int GetSmallCaptionHeight();  // the caption height on old-style windows
int GetSmallButtonWidth();    // the caption-button width on old-style windows
int GetSmallIconWidth();

// Caption-metric flags.
inline constexpr uint16_t kCaptionFollowText = 0x01;  // in
inline constexpr uint16_t kCaptionIconLeft = 0x02;    // in
inline constexpr uint16_t kCaptionSmall = 0x04;       // out
inline constexpr uint16_t kCaptionHasIcon = 0x08;     // out
inline constexpr uint16_t kCaptionMinimised = 0x10;   // out
inline constexpr uint16_t kCaptionThinBorder = 0x20;  // in

// What the caption routines need to know of a window.
struct TKitCaptionWindow {
    int Width = 0;
    bool Exists = true, Visible = true, Minimised = false;
    // style
    bool SysMenu = true, ThickFrame = false, MinimizeBox = false, MaximizeBox = false, Popup = false,
         Border = true;
    // extended style
    bool ToolWindow = false, DialogModalFrame = false, ContextHelp = false;
};

// Over explicit metrics and the new-style flag, so every branch can be tested.
void GetCaptionRects(const TKitCaptionWindow& window, TKitRect& caption, TKitRect& text, uint16_t& flags,
                     const TKitCaptionMetrics& metrics, bool newStyle);
void GetCaptionTextRect(const TKitCaptionWindow& window, const TKitRect& caption, TKitRect& text, uint16_t& flags,
                        const TKitCaptionMetrics& metrics, bool newStyle);
// Over the kit's table on new-style windows.
void GetCaptionRects(const TKitCaptionWindow& window, TKitRect& caption, TKitRect& text, uint16_t& flags);
void GetCaptionTextRect(const TKitCaptionWindow& window, const TKitRect& caption, TKitRect& text, uint16_t& flags);
