#pragma once
// Text and folder routines of the kit. Folders end in "/" where asked for.

#include <string>

enum class TKitPathPrefix { ppWindows, ppSystem, ppProgram, ppFixed };

// True for an empty text or one of spaces only.
bool IsBlank(const std::string& text);
// Leading and trailing blanks and control characters removed.
std::string TrimText(const std::string& text);
// Appends "/" unless the text is non-blank and already ends with one.
std::string AddBackslash(const std::string& text);
// Drops one trailing "/" from a non-blank text.
std::string RemoveBackslash(const std::string& text);

// The program's folder: the data directory, with its trailing "/".
std::string GetProgramDir();
// The settings base ($XDG_CONFIG_HOME) and the user's font folder ($XDG_DATA_HOME/fonts),
// which stand in for the system's two folders.
std::string ReadWindowsFolder();
std::string ReadSystemFolder();
// Prefix 0 Windows folder, 1 system folder, 2 program folder, with or without a
// trailing "/"; any other prefix gives "".
std::string GetPrefixDir(int prefix, bool withBackslash);
