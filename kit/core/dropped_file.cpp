/*
 * Cuts a path at its last slash and first dot: "/a/b.tar.gz" gives name "b.tar.gz" and extension
 * "tar.gz".
 */
#include "kit/core/dropped_file.h"

DroppedFileName SplitDroppedFileName(std::string_view path) {
    size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.find('.');
    return {std::string(path), std::string(name),
            dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1))};
}
