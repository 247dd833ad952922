#pragma once
// The kit's string table (KIT_STRINGS) and the one-instance error.

#include <cstdint>
#include <string>

#include "ports/core/exceptions.h"

// The table compiled from resources/strings/kit_en.txt.
inline constexpr const char* kKitStringsName = "KIT_STRINGS";

inline constexpr uint32_t kKitInvalidOwnerText = 16508;
inline constexpr uint32_t kKitAboutInfoText = 16800;  // "Info "
inline constexpr uint32_t kKitAvailableMemoryText = 16801;
inline constexpr uint32_t kKitSystemResourcesText = 16802;
inline constexpr uint32_t kKitOrCompatibleText = 16803;
inline constexpr uint32_t kKitPlatformCpuText = 16804;
inline constexpr uint32_t kKitFreeText = 16805;

// The text with that id, or "" when the table or the id is missing.
std::string KitString(uint32_t id);

// Raised by kit components that allow one instance per form.
// Kind 0: text 16508 + ":" CR + the class name; kind 1: the name + ":" CR +
// "Already one <name> control in this project!".
class KitEOneInstError : public Exception {
public:
    KitEOneInstError(const std::string& className, int kind);
};
