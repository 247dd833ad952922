#pragma once
// The block checks the transfer engines put on the line: the arithmetic
// checksum, CRC-16 (polynomial 0x1021, bytes entering at the low end), the
// Kermit CRC (reflected 0x8408) and CRC-32 (reflected 0xEDB88320). Each takes
// one byte and the running value; the engines choose the initial value and the
// order of the check bytes on the line.

#include <array>
#include <cstdint>

namespace block_check_detail {

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        table[i] = static_cast<uint16_t>(crc);
    }
    return table;
}

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[i] = crc;
    }
    return table;
}

}  // namespace block_check_detail

inline constexpr std::array<uint16_t, 256> kCrc16Table = block_check_detail::MakeCrc16Table();
inline constexpr std::array<uint32_t, 256> kCrc32Table = block_check_detail::MakeCrc32Table();

// The 32-bit running sum; the engines use its low bits.
constexpr uint32_t UpdateChecksum(uint8_t byte, uint32_t sum) { return sum + byte; }

// The "append" form: a block's CRC-16 is its data followed by two zero bytes.
constexpr uint16_t UpdateCrc16(uint8_t byte, uint16_t crc) {
    return static_cast<uint16_t>(kCrc16Table[crc >> 8] ^ static_cast<uint16_t>(crc << 8) ^ byte);
}

constexpr uint16_t UpdateCrcKermit(uint8_t byte, uint16_t crc) {
    for (int bit = 0; bit < 8; ++bit) {
        crc = ((byte ^ crc) & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
        byte >>= 1;
    }
    return crc;
}

constexpr uint32_t UpdateCrc32(uint8_t byte, uint32_t crc) {
    return kCrc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

static_assert(kCrc16Table[1] == 0x1021);
static_assert(kCrc32Table[1] == 0x77073096u);

// The CRC-16 of a block as XMODEM puts it on the line: the data, then two zeros.
inline uint16_t BlockCrc16(const uint8_t* data, uint32_t count) {
    uint16_t crc = 0;
    for (uint32_t i = 0; i < count; ++i) crc = UpdateCrc16(data[i], crc);
    crc = UpdateCrc16(0, crc);
    return UpdateCrc16(0, crc);
}

// The low byte of the arithmetic sum of a block.
inline uint8_t BlockChecksum(const uint8_t* data, uint32_t count) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum = UpdateChecksum(data[i], sum);
    return static_cast<uint8_t>(sum);
}
