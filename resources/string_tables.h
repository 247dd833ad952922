#pragma once
// The string tables compiled from resources/strings/ at build time.

#include <cstdint>
#include <span>
#include <string_view>

struct BuiltInStringTable {
    std::string_view name;
    std::span<const uint8_t> bytes;
};

std::span<const BuiltInStringTable> BuiltInStringTables();
