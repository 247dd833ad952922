#pragma once
// Opening a received file with the desktop's program for its type: the checks
// that keep a file the remote side sent from being run, and the launcher's
// command line that hands the file to the opener as one argument.

#include <string>
#include <vector>

// Why `path` must not be opened, or empty when it may be. Refused: anything but
// a regular file, a file with an execute bit, one that starts as an ELF program
// or a "#!" script, a ".desktop" entry, and a file whose MIME type (or one of
// its ancestors, all given in `mimeTypes`) is a program, a script or a desktop entry.
std::string LaunchRefusal(const std::string& path, const std::vector<std::string>& mimeTypes);

// True for a MIME type name that runs code when opened.
bool IsRunnableMimeType(const std::string& mimeType);

// `xdg-open "<path>"` for the program launcher, with quotes and backslashes in the
// name escaped so the name stays one word; empty when the line would be cut by
// the launcher's 255-character limit.
std::string OpenerCommandLine(const std::string& path);
