/*
 * Matches one name against a wildcard mask in a single loop, without recursion.
 */
#include "platform/file_mask.h"

#include "platform/ini_file.h"

#include <cstddef>

namespace platform {

bool MatchesFileMask(std::string_view name, std::string_view mask) {
    if (mask == "*.*") return true;
    // Greedy match with one back-tracking point: the last "*" seen.
    size_t n = 0, m = 0, starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() &&
                   (mask[m] == '?' || FoldCase(mask[m]) == FoldCase(name[n]))) {
            ++m;
            ++n;
        } else if (starMask != std::string_view::npos) {
            // The last star takes one more character and matching restarts behind it: "*ab" on
            // "abab" fails after the first "ab", then tries offset 1 and succeeds from offset 2.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

}  // namespace platform
