/*
 * Checks how a registry key name maps to an .ini path, pointing XDG_CONFIG_HOME at /cfg while the
 * cases run and putting it back afterwards.
 */
#include "platform/registry_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(RegistryKeyFileName, KeysBecomeFilesUnderTheConfigurationDirectory) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer getenv returned; later, old only tells a
    // variable that was set from one that was not.
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    struct {
        const char* key;
        const char* file;
    } cases[] = {
        {"\\SOFTWARE\\Orv Micro\\Vexa\\6.9", "/cfg/Orv Micro/Vexa/6.9.ini"},
        {"SOFTWARE\\Zantrel\\Serikit\\TAPI Processes", "/cfg/Zantrel/Serikit/TAPI Processes.ini"},
        {"//software/Orv Micro/Vexa", "/cfg/Orv Micro/Vexa.ini"},  // "/" and any case
        {"\\Other\\Key", "/cfg/Other/Key.ini"},                    // outside the software branch
        {"\\SOFTWAREX\\Key", "/cfg/SOFTWAREX/Key.ini"},             // only the whole first part
    };
    for (const auto& c : cases) EXPECT_EQ(platform::RegistryKeyFileName(c.key), c.file) << c.key;
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
