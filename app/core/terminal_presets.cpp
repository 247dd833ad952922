/*
 * Translates stored terminal, port and keyboard settings into what a form shows, and back again.
 * The functions keep no state and can be called in any order. KeyEmulationIndex and
 * KeyLayoutForItem are two directions of one mapping, as are SplitColour and JoinColour, so a
 * change to one needs a matching change in its partner.
 */
#include "app/core/terminal_presets.h"

#include <cctype>
#include <charconv>

int KeyEmulationIndex(std::string_view layout) {
    if (layout == "ANSI") return 0;
    if (layout == "VT52") return 1;
    if (layout == "VT100A" || layout == "VT100N") return 2;
    if (layout == "TN3270") return 3;
    if (layout == "VT220A" || layout == "VT220N") return 4;
    return -1;
}

// Items 2 and 4 each cover two layouts, so the caption cannot name one; a stored "VT100A" sent
// through both functions comes back as "VT100N".
std::string KeyLayoutForItem(int index, std::string_view caption) {
    if (index == 2) return "VT100N";
    if (index == 4) return "VT220N";
    return std::string(caption);
}

std::string NumericLayout(std::string_view layout) {
    if (layout == "VT220A") return "VT220N";
    if (layout == "VT100A") return "VT100N";
    return std::string(layout);
}

std::string ApplicationLayout(std::string_view layout) {
    if (layout == "VT220N") return "VT220A";
    if (layout == "VT100N") return "VT100A";
    return std::string(layout);
}

// Value 12 splits into index 4 with Bold, and JoinColour(4, true) gives 12 again; the index stays
// within 0-7 only for values 0 to 15.
TColourChoice SplitColour(int value) {
    if (value >= 8) return {value - 8, true};
    return {value, false};
}

int JoinColour(int index, bool bold) { return index + (bold ? 8 : 0); }

std::string TerminalSizeProblem(int rows, int columns) {
    if (rows < kMinRows || rows > kMaxRows)
        return "Rows must be between " + std::to_string(kMinRows) + " and " + std::to_string(kMaxRows) + ".";
    if (columns < kMinColumns || columns > kMaxColumns)
        return "Columns must be between " + std::to_string(kMinColumns) + " and " + std::to_string(kMaxColumns) + ".";
    return {};
}

std::vector<std::string> DirectPortItems(const std::vector<std::string>& devices) {
    std::vector<std::string> items;
    for (const std::string& name : devices) {
        if (name.find("Direct") == std::string::npos) continue;
        // Steps back over the digits at the end: "Direct 12" yields "Com12", while a name without
        // a final number leaves start at the end and is skipped.
        size_t start = name.size();
        while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1]))) --start;
        if (start == name.size()) continue;
        items.push_back("Com" + name.substr(start));
    }
    return items;
}

int NumberOr(std::string_view text, int fallback) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end is checked too: " 42 "
    // gives 42, but "12ab", blanks or a number too large for int give the fallback.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return fallback;
    return value;
}
