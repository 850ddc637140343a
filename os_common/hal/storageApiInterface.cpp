#include "os_common/hal/storageApiInterface.h"

namespace hal {

const char* const StorageApiInterface::attributePrefix = "::hal::STORAGE_API::";
const char* const StorageApiInterface::vendorAttribute = "PhysicalDriveAttrVendor";
const char* const StorageApiInterface::vendorValueQJ = "PhysicalDriveAttrVendorValueQJ";
const char* const StorageApiInterface::interfaceAttribute = "PhysicalDriveAttrInterface";
const char* const StorageApiInterface::deferredFirmwareAttribute =
    "PhysicalDriveAttrDeferredFirmware";

StorageApiInterface::StorageApiInterface() {
    static const char* const symbols[] = {
#define STORAGE_API_IDENTIFIER(name) #name,
#include "os_common/hal/storageApiVocabulary.def"
#undef STORAGE_API_IDENTIFIER
    };
    for (const char* symbol : symbols) {
        symbolTable.emplace(symbol, attributeName(symbol));
    }
}

const StorageApiInterface::SymbolTable& StorageApiInterface::getSymbolTable() const {
    return symbolTable;
}

std::string StorageApiInterface::attributeName(const std::string& shortName) {
    return attributePrefix + shortName;
}

std::string StorageApiInterface::getAttribute(const std::string&, const std::string&) {
    return std::string();
}

bool StorageApiInterface::supportsActivationWithoutReset(const std::string&) {
    return false;
}

} // namespace hal
