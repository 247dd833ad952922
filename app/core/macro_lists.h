#pragma once
// The two macro files of the data directory, "MacCaps.Dat" (captions) and
// "MacCmds.Dat" (commands): 51 lines each, line 0 unused; the macro of page p
// (0-4) and button b (0-9) is line p x 10 + b + 1 of both.

#include <string>
#include <vector>

#include "app/core/line_list_file.h"

constexpr int kMacroLines = 51;
constexpr const char* kMacroCaptionFile = "MacCaps.Dat";
constexpr const char* kMacroCommandFile = "MacCmds.Dat";

// Line of the macro on `page`, `button`.
inline int MacroLine(int page, int button) { return page * 10 + button + 1; }

enum class MacroListState { Loaded, Missing, Corrupted };

struct MacroListLoad {
    MacroListState state = MacroListState::Missing;
    std::vector<std::string> lines;  // always 51
    std::string backup;              // where a corrupted file was copied; empty when the copy failed
};

// Reads `name` from `dir` (in any letter case) into `file`. A file that does
// not hold exactly 51 lines (a final line end adds none) is copied to
// "<file>.bak" and deleted, so the hand-edited macros survive the reset; the
// file then counts as new and is written CR LF. A file the copy fails for is
// not deleted. A missing or corrupted file gives 51 empty lines.
MacroListLoad LoadMacroList(TLineListFile& file, const std::string& dir, const std::string& name);
