/*
 * Translates Qt key events into virtual-key numbers and a Windows-style table of held keys. A key
 * marked as keypad is tried against the keypad numbers first; whatever that leaves goes through
 * the digit, letter and function-key ranges, and last through a table. Both public functions
 * depend only on their arguments.
 */
#include "terminal/ui/qt_key_map.h"

#include <unordered_map>

#include "terminal/keyboard_emulator.h"

namespace {

// Built on the first call and shared afterwards. Backtab has its own entry because Qt reports
// Shift+Tab as that key; both give 9, and Shift shows only in the modifiers.
const std::unordered_map<int, int>& MainKeys() {
    static const std::unordered_map<int, int> keys = {
        {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9}, {Qt::Key_Backtab, 9}, {Qt::Key_Clear, 12},
        {Qt::Key_Return, 13}, {Qt::Key_Enter, 13}, {Qt::Key_Shift, vkShift}, {Qt::Key_Control, vkControl},
        {Qt::Key_Alt, vkMenu}, {Qt::Key_Pause, 19}, {Qt::Key_CapsLock, vkCapital}, {Qt::Key_Escape, 27},
        {Qt::Key_Space, 32}, {Qt::Key_PageUp, 33}, {Qt::Key_PageDown, 34}, {Qt::Key_End, 35},
        {Qt::Key_Home, 36}, {Qt::Key_Left, 37}, {Qt::Key_Up, 38}, {Qt::Key_Right, 39}, {Qt::Key_Down, 40},
        {Qt::Key_Print, 44}, {Qt::Key_Insert, 45}, {Qt::Key_Delete, 46}, {Qt::Key_NumLock, vkNumLock},
        {Qt::Key_ScrollLock, 145},
        // Punctuation, shifted or not, on its US-layout key.
        {Qt::Key_Semicolon, 186}, {Qt::Key_Colon, 186}, {Qt::Key_Equal, 187}, {Qt::Key_Plus, 187},
        {Qt::Key_Comma, 188}, {Qt::Key_Less, 188}, {Qt::Key_Minus, 189}, {Qt::Key_Underscore, 189},
        {Qt::Key_Period, 190}, {Qt::Key_Greater, 190}, {Qt::Key_Slash, 191}, {Qt::Key_Question, 191},
        {Qt::Key_QuoteLeft, 192}, {Qt::Key_AsciiTilde, 192}, {Qt::Key_BracketLeft, 219},
        {Qt::Key_BraceLeft, 219}, {Qt::Key_Backslash, 220}, {Qt::Key_Bar, 220},
        {Qt::Key_BracketRight, 221}, {Qt::Key_BraceRight, 221}, {Qt::Key_Apostrophe, 222},
        {Qt::Key_QuoteDbl, 222},
        // Shifted digits.
        {Qt::Key_ParenRight, '0'}, {Qt::Key_Exclam, '1'}, {Qt::Key_At, '2'}, {Qt::Key_NumberSign, '3'},
        {Qt::Key_Dollar, '4'}, {Qt::Key_Percent, '5'}, {Qt::Key_AsciiCircum, '6'}, {Qt::Key_Ampersand, '7'},
        {Qt::Key_Asterisk, '8'}, {Qt::Key_ParenLeft, '9'},
    };
    return keys;
}

// Keypad keys that carry a character (Num Lock on, or the operator keys).
int KeypadKey(int key) {
    // Keypad 7 gives 96 + 7 = 103. A 0 result, as for keypad Enter, sends the caller on to the
    // main keys.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return 96 + (key - Qt::Key_0);
    switch (key) {
    case Qt::Key_Asterisk: return 106;
    case Qt::Key_Plus: return 107;
    case Qt::Key_Minus: return vkSubtract;
    case Qt::Key_Period:
    case Qt::Key_Comma: return 110;
    case Qt::Key_Slash: return 111;
    default: return 0;
    }
}

}  // namespace

int VirtualKeyFromQt(int key, Qt::KeyboardModifiers modifiers) {
    if (modifiers & Qt::KeypadModifier) {
        // Must come before the digit range: Key_5 is 101 from the keypad but '5' (53) from the
        // main row.
        if (int vk = KeypadKey(key)) return vk;
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return 'A' + (key - Qt::Key_A);
    // F1 gives 112 and F24 gives 135.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 112 + (key - Qt::Key_F1);
    const auto& keys = MainKeys();
    auto it = keys.find(key);
    return it != keys.end() ? it->second : 0;
}

std::array<uint8_t, 256> KeyboardStateFromQt(Qt::KeyboardModifiers modifiers) {
    // The rest stays 0, meaning not held; 0x80 is the key-down bit of a Windows keyboard state.
    std::array<uint8_t, 256> state{};
    if (modifiers & Qt::ShiftModifier) state[vkShift] = 0x80;
    if (modifiers & Qt::ControlModifier) state[vkControl] = 0x80;
    if (modifiers & Qt::AltModifier) state[vkMenu] = 0x80;
    return state;
}
