#pragma once
// The byte stream a terminal tool replays: a file's first `limit` bytes.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

// The first `limit` bytes of `path`; "" (and a message naming `tool`) when the
// file is empty or cannot be read.
inline std::string ReadInput(const char* tool, const char* path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string data(std::istreambuf_iterator<char>(in), {});
    if (data.size() > limit) data.resize(limit);
    if (data.empty()) std::fprintf(stderr, "%s: %s is empty or unreadable\n", tool, path);
    return data;
}
