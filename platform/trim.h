#pragma once
// Trimming both ends of a text. The settings, the command line and the kit's
// TrimText drop blanks and control characters alike; the socket port's address and
// port number drop spaces only.

#include <string>
#include <string_view>

namespace platform {

// Without the leading and trailing bytes up to and including the space (tabs, CR,
// LF and the other control characters among them).
std::string TrimBlanksAndControls(std::string_view text);
// Without the leading and trailing spaces; other characters stay.
std::string TrimSpaces(std::string_view text);

}  // namespace platform
