/*
 * Trims the ends of a text and returns a copy, which is empty when nothing else is left.
 */
#include "platform/trim.h"

namespace platform {

std::string TrimBlanksAndControls(std::string_view text) {
    // The bytes are compared as unsigned: where char is signed, UTF-8 bytes from 0x80 up would
    // count as negative and be trimmed.
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
    return std::string(text.substr(first, last - first));
}

std::string TrimSpaces(std::string_view text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace platform
