#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "os_common/hal/storageApiInterface.h"

namespace hal {

// Computes the attributes that the storage library does not publish (flash
// capabilities, the drive's own identity, its log directories and write-buffer
// modes) from commands sent through the storage API, for one device.
//
// A fetch stores every attribute its command yields into the device's cache
// entry it is given, so the others are hits afterwards. Nested reads (device
// class, interface, log masks) go through the API's own getAttribute, which
// is the caching extension; that extension hands the fetch a copy of the
// device's entry and lets go of its lock while the fetch sends its commands.
class ExternalAttributeFetcher {
public:
    // Attribute text to value text: one device's cache entry.
    using DeviceCache = std::map<std::string, std::string>;
    // Reads an attribute from the storage library itself, past the cache.
    using LibraryRead =
        std::function<std::string(const std::string& deviceId, const std::string& attribute)>;

    ExternalAttributeFetcher(StorageApiInterface& api, const std::string& deviceId,
                             DeviceCache& cache, LibraryRead libraryRead);

    // Runs the fetch that yields the attribute; stores nothing when the
    // device's class has no such attribute or the command fails.
    void fetch(const std::string& attribute);

    // The text of a fixed byte field up to its first NUL byte (all of it when
    // there is none); blanks are kept.
    static std::string fieldText(const std::uint8_t* field, std::size_t size);

private:
    enum class DeviceClass { Controller, ArrayDrive, OtherDrive, None };

    DeviceClass classify();
    std::string interfaceText();
    bool isSas();
    bool isSata();
    bool isNvme();
    // Whether the log directory (GPL or SMART) lists that log address.
    bool logListed(bool gpl, std::uint32_t logAddress);
    // Value of an attribute as this fetch stored or found it, without a read.
    std::string cached(const std::string& attribute) const;
    void store(const std::string& attribute, const std::string& value);
    void traceFetch(const std::string& attribute);

    void fetchControllerFlashSupport(const std::string& attribute);
    void fetchDriveImmediate(const std::string& attribute);
    void fetchDeferredFirmware(const std::string& attribute);
    void fetchIdentity(const std::string& attribute, DeviceClass deviceClass);
    void fetchGplDirectory(const std::string& attribute);
    void fetchSmartDirectory(const std::string& attribute);
    void fetchDownloadCapability(const std::string& attribute);
    void fetchModePage(const std::string& attribute);
    void fetchMicrocodeActivation(const std::string& attribute);
    void fetchSupportedWriteBufferModes(const std::string& attribute);
    // The download microcode modes an ATA drive reports; false when none.
    bool ataWriteBufferModes(std::uint8_t& modes);

    StorageApiInterface& api;
    std::string deviceId;
    DeviceCache& cache;
    LibraryRead libraryRead;
};

} // namespace hal
