// The key layouts the program installs in a new key-map file. Each names the
// sequences its terminal's keyboard sends for the keys the terminal's own
// character codes do not cover: cursor and editing keys, function keys and,
// in the "A" (application keypad) layouts, the numeric keypad.

#include "terminal/keyboard_emulator.h"

namespace {

constexpr int vkTab = 9, vkPrior = 33, vkNext = 34, vkEnd = 35, vkHome = 36;
constexpr int vkLeft = 37, vkUp = 38, vkRight = 39, vkDown = 40;
constexpr int vkInsert = 45, vkDelete = 46;
constexpr int vkNumpad0 = 96, vkAdd = 107, vkDecimal = 110;
constexpr int vkF1 = 112;

using Mappings = std::vector<DefaultKeyMapping>;

void Append(Mappings& to, const Mappings& from) { to.insert(to.end(), from.begin(), from.end()); }

Mappings CursorKeys(const char* up, const char* down, const char* right, const char* left) {
    return {{vkUp, kShiftNone, up}, {vkDown, kShiftNone, down},
            {vkRight, kShiftNone, right}, {vkLeft, kShiftNone, left}};
}

// F1-F4 as the keypad's PF1-PF4.
Mappings PfKeys(const char* pf1, const char* pf2, const char* pf3, const char* pf4) {
    return {{vkF1, kShiftNone, pf1}, {vkF1 + 1, kShiftNone, pf2},
            {vkF1 + 2, kShiftNone, pf3}, {vkF1 + 3, kShiftNone, pf4}};
}

// The numeric keypad in application mode: ESC O p .. y for the digits.
Mappings ApplicationKeypad() {
    Mappings keys;
    static const char* const digits[] = {"<H>1BOp", "<H>1BOq", "<H>1BOr", "<H>1BOs", "<H>1BOt",
                                         "<H>1BOu", "<H>1BOv", "<H>1BOw", "<H>1BOx", "<H>1BOy"};
    for (int n = 0; n < 10; ++n) keys.push_back({vkNumpad0 + n, kShiftNone, digits[n]});
    keys.push_back({vkSubtract, kShiftNone, "<H>1BOm"});
    keys.push_back({vkAdd, kShiftNone, "<H>1BOl"});
    keys.push_back({vkDecimal, kShiftNone, "<H>1BOn"});
    return keys;
}

// The editing keypad and F6-F12 of the VT220.
Mappings Vt220Keys() {
    return {{vkInsert, kShiftNone, "<H>1B[2~"}, {vkHome, kShiftNone, "<H>1B[1~"},
            {vkPrior, kShiftNone, "<H>1B[5~"},  {vkDelete, kShiftNone, "<H>1B[3~"},
            {vkEnd, kShiftNone, "<H>1B[4~"},    {vkNext, kShiftNone, "<H>1B[6~"},
            {vkF1 + 5, kShiftNone, "<H>1B[17~"}, {vkF1 + 6, kShiftNone, "<H>1B[18~"},
            {vkF1 + 7, kShiftNone, "<H>1B[19~"}, {vkF1 + 8, kShiftNone, "<H>1B[20~"},
            {vkF1 + 9, kShiftNone, "<H>1B[21~"}, {vkF1 + 10, kShiftNone, "<H>1B[23~"},
            {vkF1 + 11, kShiftNone, "<H>1B[24~"}};
}

Mappings Ansi() {
    Mappings keys = CursorKeys("<H>1B[A", "<H>1B[B", "<H>1B[C", "<H>1B[D");
    Append(keys, {{vkHome, kShiftNone, "<H>1B[H"}, {vkEnd, kShiftNone, "<H>1B[K"},
                  {vkPrior, kShiftNone, "<H>1B[V"}, {vkNext, kShiftNone, "<H>1B[U"},
                  {vkInsert, kShiftNone, "<H>1B[@"}, {vkDelete, kShiftNone, "<H>7F"},
                  {vkTab, kShiftShift, "<H>1B[Z"}});
    Append(keys, PfKeys("<H>1BOP", "<H>1BOQ", "<H>1BOR", "<H>1BOS"));
    return keys;
}

Mappings Vt52() {
    Mappings keys = CursorKeys("<H>1BA", "<H>1BB", "<H>1BC", "<H>1BD");
    Append(keys, PfKeys("<H>1BP", "<H>1BQ", "<H>1BR", "<H>1BS"));
    return keys;
}

Mappings Vt100(bool application) {
    Mappings keys = application ? CursorKeys("<H>1BOA", "<H>1BOB", "<H>1BOC", "<H>1BOD")
                                : CursorKeys("<H>1B[A", "<H>1B[B", "<H>1B[C", "<H>1B[D");
    Append(keys, PfKeys("<H>1BOP", "<H>1BOQ", "<H>1BOR", "<H>1BOS"));
    keys.push_back({vkDelete, kShiftNone, "<H>7F"});
    if (application) Append(keys, ApplicationKeypad());
    return keys;
}

Mappings Vt220(bool application) {
    Mappings keys = application ? CursorKeys("<H>1BOA", "<H>1BOB", "<H>1BOC", "<H>1BOD")
                                : CursorKeys("<H>1B[A", "<H>1B[B", "<H>1B[C", "<H>1B[D");
    Append(keys, PfKeys("<H>1BOP", "<H>1BOQ", "<H>1BOR", "<H>1BOS"));
    Append(keys, Vt220Keys());
    if (application) Append(keys, ApplicationKeypad());
    return keys;
}

// A VT100 keyboard in front of a 3270 protocol converter: PF1-PF12 as ESC and
// the digit row, cursor keys as on the VT100.
Mappings Tn3270() {
    Mappings keys = CursorKeys("<H>1B[A", "<H>1B[B", "<H>1B[C", "<H>1B[D");
    static const char* const pf[] = {"<H>1B1", "<H>1B2", "<H>1B3", "<H>1B4", "<H>1B5", "<H>1B6",
                                     "<H>1B7", "<H>1B8", "<H>1B9", "<H>1B0", "<H>1B-", "<H>1B="};
    for (int n = 0; n < 12; ++n) keys.push_back({vkF1 + n, kShiftNone, pf[n]});
    keys.push_back({vkTab, kShiftShift, "<H>1B[Z"});
    return keys;
}

}  // namespace

const std::vector<DefaultKeyLayout>& DefaultKeyLayouts() {
    static const std::vector<DefaultKeyLayout> layouts = {
        {"ANSI", Ansi()},          {"VT52", Vt52()},          {"VT100N", Vt100(false)},
        {"VT100A", Vt100(true)},   {"TN3270", Tn3270()},      {"VT220N", Vt220(false)},
        {"VT220A", Vt220(true)},
    };
    return layouts;
}
