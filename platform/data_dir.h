#pragma once
// Where the program's files live, and how the file names it is given are found.
//
// The data directory holds the phonebook, the key maps, macros, scripts, sounds and
// logs: $VEXA_HOME when set; else the executable's directory when it is writable
// and already holds the program's files (a portable install); else
// $XDG_DATA_HOME/vexa (default ~/.local/share/vexa), created when first asked for.
// The files the program ships (the transfer animation, ...) are copied into it
// at start when missing there.
// Names come from files and scripts written for another system: "\" separates
// directories like "/", and an existing file is found whatever its letter case.

#include <string>
#include <string_view>

namespace platform {

// The data directory, created when missing. Never empty.
std::string DataDir();
// The base directory of settings files: $XDG_CONFIG_HOME, default ~/.config.
std::string ConfigDir();
// Creates the directory and its missing parents; true when it exists afterwards.
bool MakeDirectories(const std::string& path);

// "\" becomes "/".
std::string ToForwardSlashes(std::string_view path);
// True when the name has no directory part (neither "/" nor "\" nor a drive ":").
bool IsBareFileName(std::string_view name);
// The existing file or directory whose path equals `path` ignoring letter case
// (each component matched in turn, an exact match preferred); a path with no
// such file keeps the spelling given. Separators are made "/".
std::string FindFileIgnoreCase(std::string_view path);
// A file the program names: a bare name is placed in the data directory; then
// FindFileIgnoreCase.
std::string ResolveDataFile(std::string_view name);

// The folder of the files the program ships: "data" beside the executable or
// beside its folder (the build tree), else ../share/vexa (an install); empty
// when there is none.
std::string ShippedDataDir();
// Copies each file of `shippedDir` that `dataDir` lacks (whatever its case)
// into `dataDir`; a file already there is never replaced. Returns the number
// copied; a file that cannot be copied is skipped and leaves nothing behind.
int SeedDataDir(const std::string& shippedDir, const std::string& dataDir);

}  // namespace platform
