#pragma once
// The rules the terminal settings, the keyboard commands, the port choice and
// the protocol options apply to stored values: plain functions, so each rule is
// tested as a table.

#include <string>
#include <string_view>
#include <vector>

// The "Keyboard Emulation" item a key-emulation setting selects: "ANSI" 0,
// "VT52" 1, "VT100A"/"VT100N" 2, "TN3270" 3, "VT220A"/"VT220N" 4; else -1.
int KeyEmulationIndex(std::string_view layout);
// The layout choosing item `index` (caption `caption`) puts in use: VT100 and
// VT220 start in numeric keypad mode.
std::string KeyLayoutForItem(int index, std::string_view caption);
// The layout in numeric (application) keypad mode; others are unchanged.
std::string NumericLayout(std::string_view layout);
std::string ApplicationLayout(std::string_view layout);

// A colour setting as a group index 0-7 and a Bold box (8 and up).
struct TColourChoice {
    int Index = 0;
    bool Bold = false;
};
TColourChoice SplitColour(int value);
int JoinColour(int index, bool bold);

// The terminal sizes the program holds.
constexpr int kMinRows = 1, kMaxRows = 100, kMinColumns = 1, kMaxColumns = 133;
// Empty when both are in range, else the message that says which is not.
std::string TerminalSizeProblem(int rows, int columns);

// The "Select comport" items for a device list: "Com" + the number that ends
// each name holding "Direct" (every digit, so ports above 9 are offered too).
std::vector<std::string> DirectPortItems(const std::vector<std::string>& devices);

// A decimal edit's value, or `fallback` when the text is not a whole number.
int NumberOr(std::string_view text, int fallback);
