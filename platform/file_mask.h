#pragma once
// File-name masks as the program's scripts, settings and transfers write them:
// "*" any run of characters, "?" any one character, letters matched without regard
// to case (ASCII and the Windows-1252 letters), and "*.*" matching every name (with
// or without a dot). Every other character, "[" and "\" among them, stands for
// itself: a mask is matched against one name, and callers split a path's directory
// part (at "/" or "\") off before matching.

#include <string_view>

namespace platform {

bool MatchesFileMask(std::string_view name, std::string_view mask);

}  // namespace platform
