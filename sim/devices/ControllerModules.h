#pragma once

#include "sim/devices/MachineFields.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {
namespace devices {

class PhysicalDriveIdentify;

// The carrier of one simulated drive, decoded at load from the device's
// `carrier` object (schema-adapters.md): the application version the
// controller's IDENTIFY PHYSICAL DRIVE answer shows at byte 1864, and the
// image a carrier flash (0x6C) takes. Runs under the adapter's lock.
class DriveCarrier {
public:
    // Throws MachineError naming the key.
    explicit DriveCarrier(const Fields& carrier);

    std::uint8_t version() const { return current; }
    // A complete image (exactly `imageSize` bytes) makes `newVersion`
    // current; false for any other size.
    bool flash(std::uint64_t size);
    // Writes `carrier.version` where a flash changed it.
    void save(nlohmann::json& entry) const;

private:
    std::uint8_t current = 0;
    std::uint8_t loaded = 0;
    std::uint64_t imageSize = 0;
    bool hasNewVersion = false;
    std::uint8_t newVersion = 0;
};

// What a simulated CISS controller reaches beside its drives: the 256-byte
// NVRAM of the I2C devices of its backplanes (BMIC 0x46, `controller.nvram`),
// its cache module (BMIC 0x6C with CDB byte 3 = 0, `controller.cacheModule`),
// its drives' carriers (0x6C with CDB byte 3 = 1) and the requery of its
// devices (BMIC 0x9A, device management), which it takes when its feature
// page (14,2) says it supports it. Runs under the adapter's lock.
class ControllerModules {
public:
    static constexpr std::size_t kNvramSize = 256;

    // Throws MachineError naming the key.
    explicit ControllerModules(const Fields& controller);

    // Answers 0x46, 0x9A and those 0x6C writes; false for any other command
    // (another 0x6C belongs to the backplanes' PICs).
    bool answer(const ScsiCommand& command, PhysicalDriveIdentify& drives, ScsiOutcome& outcome);

    const std::string& cacheModuleFirmware() const { return cacheFirmware; }
    // The memory of an I2C id; null when the controller has none there.
    const std::vector<std::uint8_t>* nvram(std::uint8_t id) const;

    // The device numbers of the requeries taken since the load, in order
    // (0xFFFFFFFF: every device), for tests.
    const std::vector<std::uint32_t>& requeries() const { return requeried; }

    // Writes the memories a write changed and the cache module's firmware.
    void save(nlohmann::json& controller) const;

private:
    struct Memory {
        std::string key; // as the file spells it
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> loaded;
    };
    std::map<std::uint8_t, Memory> memories;
    bool corruptWrite = false;

    bool hasCacheModule = false;
    std::string cacheFirmware;
    std::string cacheLoaded;
    std::uint64_t cacheImageSize = 0;
    bool hasNewCacheFirmware = false;
    std::string newCacheFirmware;

    bool requerySupported = false;
    std::vector<std::uint32_t> requeried;

    ScsiOutcome answerNvram(const ScsiCommand& command);
    ScsiOutcome answerRequery(const ScsiCommand& command, const PhysicalDriveIdentify& drives);
    ScsiOutcome answerModuleFlash(const ScsiCommand& command, PhysicalDriveIdentify& drives);
};

} // namespace devices
} // namespace sim
