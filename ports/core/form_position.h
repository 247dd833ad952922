#pragma once
// Where a window first appears; shared by every component that owns a display.

#include <cstdint>

enum TPosition : uint8_t { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter };
