#pragma once
// Moving files and directories to the desktop's trash (the freedesktop.org trash
// layout in $XDG_DATA_HOME/Trash), so that a delete can be undone.

#include <string>

// The trash directory: $XDG_DATA_HOME/Trash, default ~/.local/share/Trash.
std::string TrashDirectory();
// Moves `path` to the trash with its ".trashinfo" record; 0 or an errno value.
int MoveToTrash(const std::string& path);
