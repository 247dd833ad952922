#pragma once
// The registry stand-in: each registry key is a profile file under the
// configuration directory. The software branch is the directory itself, so
// "\SOFTWARE\Orv Micro\Vexa\6.9" is "<config>/Orv Micro/Vexa/6.9.ini"; a key's own
// values and its sub-keys are sections of that file.

#include <string>
#include <string_view>

namespace platform {

// The file standing for a registry key ("\" or "/" separated, leading
// separators ignored, "SOFTWARE" matched without regard to case).
std::string RegistryKeyFileName(std::string_view keyPath);

}  // namespace platform
