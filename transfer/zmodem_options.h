#pragma once
// ZMODEM file-management options (low bits of the management byte), shared
// by the engine and the protocol component.

#include <cstdint>

enum TZmodemFileOptions : uint8_t {
    zfoNoOption, zfoWriteNewerLonger, zfoWriteCrc, zfoWriteAppend, zfoWriteClobber, zfoWriteNewer,
    zfoWriteDifferent, zfoWriteProtect,
};
