#pragma once
// Small routines on path texts shared by the main window's commands and the
// transfer dialogs. Both "/" and "\" separate (old records and scripts hold
// "\"); there are no drives. Relative names are taken against the data
// directory, never against the process's current directory, which these
// routines neither read nor change (worker threads rely on it staying put).

#include <string>
#include <string_view>

// The folder part of `path`: empty without a separator, the separator itself
// when it is the first character, else the text before the last separator.
std::string PathDirectory(std::string_view path);
// `path` ending in a separator ("/" appended unless it already ends in one).
std::string WithTrailingSeparator(std::string_view path);
// `path` with "\" turned into "/" and, when relative, joined to `dataDir`.
std::string FullPathName(std::string_view path, std::string_view dataDir);
// True when the full path of `path` names a directory; never raises.
bool DirectoryExists(std::string_view path, std::string_view dataDir);

// The protocol type (TProtocolType's number) a protocol name stands for,
// compared without case: "ASCII" 9, "XMODEM" 1, "YMODEM" 5, "YMODEMG" 6,
// "ZMODEM" 7; any other name 0 (no protocol).
int ProtocolTypeFromName(std::string_view name);

// `text` as one word of a launcher's command line: in double quotes, with a
// backslash before each quote and backslash inside.
std::string QuotedArgument(std::string_view text);
