#pragma once

#include <map>
#include <string>

namespace hal {

// The storage API as the devices see it: every attribute of a device is read
// through it. A device without one cannot be asked anything.
//
// Engine attribute names are the short symbols behind the prefix
// "::hal::STORAGE_API::" (attributeName). Until the storage library answers
// for real, the reads answer as for a device it knows nothing about.
class StorageApiInterface {
public:
    static const char* const attributePrefix;
    // Short symbols of the attributes the installer reads.
    static const char* const vendorAttribute;           // PhysicalDriveAttrVendor
    static const char* const vendorValueQJ;             // PhysicalDriveAttrVendorValueQJ
    static const char* const interfaceAttribute;        // PhysicalDriveAttrInterface
    static const char* const deferredFirmwareAttribute; // PhysicalDriveAttrDeferredFirmware

    virtual ~StorageApiInterface() = 0;

    // "::hal::STORAGE_API::" and the short symbol.
    static std::string attributeName(const std::string& shortName);

    // The device's value of an engine attribute; "" when it has none.
    virtual std::string getAttribute(const std::string& deviceId, const std::string& name);
    // Whether the device can activate NVMe firmware without a reset.
    virtual bool supportsActivationWithoutReset(const std::string& deviceId);

    // Every short symbol of the interface's vocabulary
    // (storageApiVocabulary.def) to its full engine attribute name; filled
    // once by the constructor, never changed.
    using SymbolTable = std::map<std::string, std::string>;
    virtual const SymbolTable& getSymbolTable() const;

protected:
    StorageApiInterface();

    SymbolTable symbolTable;
};

inline StorageApiInterface::~StorageApiInterface() = default;

} // namespace hal
