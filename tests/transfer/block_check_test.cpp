/*
 * Checks the block checksum and the CRC-16, CRC-32 and Kermit CRC updates against well-known
 * values for the digits 1 to 9, then compares CRC-16 and CRC-32 with bit-by-bit calculations over
 * 200 random blocks. The fixed seed gives each run the same data.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "transfer/block_check.h"

namespace {

const std::string kCheckInput = "123456789";

TEST(BlockCheck, StandardCheckValues) {
    auto bytes = reinterpret_cast<const uint8_t*>(kCheckInput.data());
    EXPECT_EQ(BlockCrc16(bytes, 9), 0x31C3);
    // UpdateCrc32 neither presets nor inverts: the caller starts with all ones and complements the
    // result.
    uint32_t crc32 = 0xFFFFFFFFu;
    uint16_t kermit = 0;
    for (uint8_t b : kCheckInput) {
        crc32 = UpdateCrc32(b, crc32);
        kermit = UpdateCrcKermit(b, kermit);
    }
    EXPECT_EQ(~crc32, 0xCBF43926u);
    EXPECT_EQ(kermit, 0x2189);
    // The codes 0x31 to 0x39 add up to 0x1DD, of which the low byte, 0xDD, is kept.
    EXPECT_EQ(BlockChecksum(bytes, 9), static_cast<uint8_t>(0x1DD));
    std::string eof(128, '\x1A');
    // 128 times 0x1A is 0xD00, so the low byte is 0.
    EXPECT_EQ(BlockChecksum(reinterpret_cast<const uint8_t*>(eof.data()), 128), 0x00);
}

// Bitwise references for random data: the tables must agree with them, an
// intact block with its CRC-16 appended leaves 0, and the CRC-32 residue holds.
TEST(BlockCheck, TablesAgreeWithBitwiseDefinitionsOnRandomData) {
    std::mt19937 rng(42);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> data(rng() % 1100);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        uint16_t bitCrc16 = 0;
        uint32_t bitCrc32 = 0xFFFFFFFFu;
        for (uint8_t b : data) {
            bitCrc16 ^= static_cast<uint16_t>(b << 8);
            for (int i = 0; i < 8; ++i) bitCrc16 = (bitCrc16 & 0x8000) ? (bitCrc16 << 1) ^ 0x1021 : bitCrc16 << 1;
            bitCrc32 ^= b;
            for (int i = 0; i < 8; ++i) bitCrc32 = (bitCrc32 & 1) ? (bitCrc32 >> 1) ^ 0xEDB88320u : bitCrc32 >> 1;
        }
        uint16_t crc16 = BlockCrc16(data.data(), static_cast<uint32_t>(data.size()));
        EXPECT_EQ(crc16, bitCrc16);

        uint16_t residue = 0;
        for (uint8_t b : data) residue = UpdateCrc16(b, residue);
        // The high byte goes in first; the remainder is then 0, and two more zero bytes leave it
        // 0.
        residue = UpdateCrc16(static_cast<uint8_t>(crc16 >> 8), residue);
        residue = UpdateCrc16(static_cast<uint8_t>(crc16), residue);
        residue = UpdateCrc16(0, UpdateCrc16(0, residue));
        EXPECT_EQ(residue, 0);

        uint32_t crc32 = 0xFFFFFFFFu;
        for (uint8_t b : data) crc32 = UpdateCrc32(b, crc32);
        EXPECT_EQ(crc32, bitCrc32);
        uint32_t sent = ~crc32;
        // Fed in low byte first, the complemented CRC brings the register to one constant,
        // whatever the data was.
        for (int i = 0; i < 4; ++i) crc32 = UpdateCrc32(static_cast<uint8_t>(sent >> (8 * i)), crc32);
        EXPECT_EQ(crc32, 0xDEBB20E3u);
    }
}

}  // namespace
