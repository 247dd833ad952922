#pragma once
// File-name patterns as the program's scripts and settings write them: "*" any run
// of characters, "?" any one character, letters matched without regard to case,
// and "*.*" matching every name (with or without a dot).

#include <string_view>

bool MatchesFileMask(std::string_view name, std::string_view mask);
