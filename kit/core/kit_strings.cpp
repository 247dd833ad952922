#include "kit/core/kit_strings.h"

#include "ports/core/string_resource.h"

std::string KitString(uint32_t id) {
    static const TAdStringResource* table = [] {
        auto* opened = new TAdStringResource();
        try {
            opened->OpenResource(kKitStringsName);
        } catch (const EZidiStringResourceError&) {
            // no table: every text is empty
        }
        return opened;
    }();
    return table->IsOpen() ? table->GetString(id) : "";
}

namespace {

std::string OneInstMessage(const std::string& className, int kind) {
    if (kind == 0) return KitString(kKitInvalidOwnerText) + ":\r" + className;
    return className + ":\rAlready one " + className + " control in this project!";
}

} // namespace

KitEOneInstError::KitEOneInstError(const std::string& className, int kind)
    : Exception(OneInstMessage(className, kind)) {}
