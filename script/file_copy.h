#pragma once
// Copies the files matching a mask, expanding files compressed in the SZDD
// format on the way (a file that is not compressed is copied as it is).
//
// Modes: 1 copies only where the target is missing, 2 where the target is
// older than its source, 3 where date or size differ, 4 always; 0 nothing.
// Each target is compared with its own source file. Names from scripts may
// use "\" and any letter case; a target found in another case is written in
// place, a new one takes the upper-cased name.

#include <string>

enum TFileCopyMode { fcmNone, fcmAbsent, fcmNewer, fcmDifferent, fcmAlways };

// The mode named by a FILECOPY word ("ABSCENT", "NEWER", "DIFFERENT", "ALWAYS").
TFileCopyMode FileCopyModeOf(const std::string& upperWord);

// The name an SZDD file expands to: its name with the last character put back
// from the header when one is stored; the name itself otherwise.
std::string ExpandedName(const std::string& path, const std::string& name);

// Copies by the mode; stops at the first file that cannot be read or written.
// Returns the number of files written.
int CopyFiles(const std::string& sourceMask, const std::string& destination, TFileCopyMode mode);
