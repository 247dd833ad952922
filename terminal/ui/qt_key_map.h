#pragma once
// Qt keys to the virtual-key numbers that key-map files store, and the
// keyboard state the key lookup reads its shift code from.

#include <array>
#include <cstdint>

#include <Qt>

// The virtual-key number of a key; 0 for a key that has none. Shifted
// punctuation counts as its unshifted key (US layout), keypad keys as the
// keypad's own numbers.
int VirtualKeyFromQt(int key, Qt::KeyboardModifiers modifiers);
// Shift, Ctrl and Alt of the modifiers as held keys.
std::array<uint8_t, 256> KeyboardStateFromQt(Qt::KeyboardModifiers modifiers);
