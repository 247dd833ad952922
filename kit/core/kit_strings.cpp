/*
 * Looks up the kit's texts by id and words the one-instance error, taking the kind 0 message from
 * the table.
 */
#include "kit/core/kit_strings.h"

#include "ports/core/string_resource.h"

std::string KitString(uint32_t id) {
    // Being static, the table is fetched on the first call and reused afterwards.
    static const TAdStringResource* table = OpenedOrEmptyTable(kKitStringsName);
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
