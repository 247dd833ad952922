#pragma once
// The parts of a dropped file's path that the drop target reports.

#include <string>
#include <string_view>

struct DroppedFileName {
    std::string NameWithPath;
    std::string NameOnly;   // after the last "/"
    std::string Extension;  // after the first "." of NameOnly, empty without one
};

DroppedFileName SplitDroppedFileName(std::string_view path);
