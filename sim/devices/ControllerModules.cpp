/*
 * Answers the controller commands that reach the backplanes' I2C NVRAM, the cache module, the
 * drive carriers and the device requery. ControllerModules keeps one 256-byte memory per I2C id,
 * the cache module's firmware and a log of the requeries it took. It dispatches each command to
 * answerNvram, answerModuleFlash or answerRequery. A carrier flash is passed on to the
 * DriveCarrier that PhysicalDriveIdentify returns for the drive number, which takes the image only
 * at its exact size. Each save writes only the values that differ from their load-time copies.
 */
#include "sim/devices/ControllerModules.h"

#include <nlohmann/json.hpp>

#include "sim/devices/BmicAnswers.h"
#include "sim/devices/PhysicalDriveIdentify.h"

#include <algorithm>
#include <cctype>

namespace sim {
namespace devices {

namespace {

constexpr std::uint8_t kModulesBmicRead = 0x26;
constexpr std::uint8_t kModulesBmicWrite = 0x27;
constexpr std::uint8_t kNvramPassThrough = 0x46;
constexpr std::uint8_t kModuleFlash = 0x6C;
constexpr std::uint8_t kCacheModuleTarget = 0;
constexpr std::uint8_t kCarrierTarget = 1;
constexpr std::uint8_t kDeviceManagement = 0x9A;
// The requery payload is two little-endian words: the action at 0, of which only 1 is taken, and
// the device number at 4.
constexpr std::uint32_t kRequeryAction = 1;
constexpr std::uint32_t kEveryDevice = 0xFFFFFFFFu;
constexpr std::size_t kDeviceManagementSize = 8;

// ILLEGAL REQUEST, invalid field in CDB.
ScsiOutcome ModulesInvalidCdb() {
    return ScsiDevice::checkCondition(0x05, 0x24, 0);
}

// ILLEGAL REQUEST, invalid field in parameter list: an image the target
// does not take.
ScsiOutcome ModulesInvalidImage() {
    return ScsiDevice::checkCondition(0x05, 0x26, 0);
}

std::uint32_t ModulesTransferLength(const ScsiCommand& c) {
    return (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
}

// Whether a write's data phase carries exactly what its CDB announces.
bool ModulesWholeData(const ScsiCommand& c) {
    const std::uint32_t length = ModulesTransferLength(c);
    // A zero announced length counts as no whole data, so such a write is refused.
    return c.dataOut && c.data != nullptr && length != 0 && c.dataLength == length;
}

// An I2C id key: one or two hex digits.
bool ModulesI2CId(const std::string& key, std::uint8_t& id) {
    // "1a" gives 1 * 16 + 10 = 26; case does not matter, so "1A" gives the same id.
    if (key.empty() || key.size() > 2)
        return false;
    unsigned value = 0;
    for (char c : key) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : std::toupper(c) - 'A' + 10);
    }
    id = static_cast<std::uint8_t>(value);
    return true;
}

} // namespace

DriveCarrier::DriveCarrier(const Fields& f) {
    current = static_cast<std::uint8_t>(f.number("version", 0, 0xFF));
    loaded = current;
    imageSize = f.number("imageSize", 0, 0xFFFFFFFFu);
    hasNewVersion = f.given("newVersion");
    newVersion = static_cast<std::uint8_t>(f.number("newVersion", 0, 0xFF));
}

// A refused flash leaves the current version as it was; repeated flashes keep the new version.
bool DriveCarrier::flash(std::uint64_t size) {
    if (imageSize == 0 || size != imageSize || !hasNewVersion)
        return false;
    current = newVersion;
    return true;
}

void DriveCarrier::save(nlohmann::json& entry) const {
    if (current != loaded)
        entry["carrier"]["version"] = current;
}

ControllerModules::ControllerModules(const Fields& controller) {
    const Fields nvramFields = controller.child("nvram");
    for (const auto& item : nvramFields.json().items()) {
        // "faults" is the only key under nvram that is not an I2C id.
        if (item.key() == "faults")
            continue;
        std::uint8_t id = 0;
        if (!ModulesI2CId(item.key(), id))
            nvramFields.fail(item.key(), "is not an I2C id of one or two hex digits");
        // Ids compare by value, so "a", "0a" and "A" all name 10, and the second of them fails.
        if (memories.count(id))
            nvramFields.fail(item.key(), "names an I2C id given twice");
        Memory memory;
        memory.key = item.key();
        memory.bytes = nvramFields.hex(item.key().c_str(), kNvramSize);
        // A hex string shorter than 256 bytes is padded with zeros to the full memory size.
        memory.bytes.resize(kNvramSize, 0);
        memory.loaded = memory.bytes;
        memories[id] = std::move(memory);
    }
    corruptWrite = nvramFields.child("faults").flag("corruptWrite", false);

    hasCacheModule = controller.given("cacheModule");
    const Fields cache = controller.child("cacheModule");
    cacheFirmware = cache.text("firmware");
    cacheLoaded = cacheFirmware;
    cacheImageSize = cache.number("imageSize", 0, 0xFFFFFFFFu);
    hasNewCacheFirmware = cache.given("newFirmware");
    newCacheFirmware = cache.text("newFirmware");

    std::vector<std::uint8_t> page;
    // Requery is taken only when feature page (14,2) exists, has at least two bytes and has bit 0
    // of byte 1 set.
    requerySupported =
        BmicAnswers::featurePage(controller, 14, 2, page) && page.size() > 1 && (page[1] & 1);
}

const std::vector<std::uint8_t>* ControllerModules::nvram(std::uint8_t id) const {
    const auto it = memories.find(id);
    return it == memories.end() ? nullptr : &it->second.bytes;
}

bool ControllerModules::answer(const ScsiCommand& c, PhysicalDriveIdentify& drives,
                               ScsiOutcome& outcome) {
    if (!BmicAnswers::isControllerCommand(c))
        return false;
    // Only writes reach the flash and requery paths; a 0x6C with any other target byte returns
    // false and is left for another owner.
    if (c.cdb[6] == kNvramPassThrough &&
        (c.cdb[0] == kModulesBmicRead || c.cdb[0] == kModulesBmicWrite)) {
        outcome = answerNvram(c);
        return true;
    }
    if (c.cdb[6] == kModuleFlash && c.cdb[0] == kModulesBmicWrite &&
        (c.cdb[3] == kCacheModuleTarget || c.cdb[3] == kCarrierTarget)) {
        outcome = answerModuleFlash(c, drives);
        return true;
    }
    if (c.cdb[6] == kDeviceManagement && c.cdb[0] == kModulesBmicWrite) {
        outcome = answerRequery(c, drives);
        return true;
    }
    return false;
}

ScsiOutcome ControllerModules::answerRequery(const ScsiCommand& c,
                                             const PhysicalDriveIdentify& drives) {
    // A controller that does not report the command does not know it.
    if (!requerySupported)
        return ScsiDevice::checkCondition(0x05, 0x20, 0);
    if (!ModulesWholeData(c) || c.dataLength < kDeviceManagementSize)
        return ModulesInvalidCdb();
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t(c.data[at]) | std::uint32_t(c.data[at + 1]) << 8 |
               std::uint32_t(c.data[at + 2]) << 16 | std::uint32_t(c.data[at + 3]) << 24;
    };
    const std::uint32_t action = le32(0);
    const std::uint32_t device = le32(4);
    // A device number above 0xFFFF other than the every-device value is refused without a lookup,
    // because drive numbers are 16 bits.
    const bool known =
        device == kEveryDevice ||
        (device <= 0xFFFF && drives.deviceByNumber(static_cast<std::uint16_t>(device)) != nullptr);
    if (action != kRequeryAction || !known)
        return ModulesInvalidImage();
    // Only accepted requeries are logged, in the order they arrive.
    requeried.push_back(device);
    ScsiOutcome done;
    done.transferred = c.dataLength;
    return done;
}

ScsiOutcome ControllerModules::answerNvram(const ScsiCommand& c) {
    // Word: the I2C id in bits 24-31, the write flag in bit 16.
    const auto it = memories.find(c.cdb[2]);
    const bool write = c.cdb[0] == kModulesBmicWrite;
    // The direction byte must match the opcode (1 for a write, 0 for a read), and bytes 4 and 5
    // must be zero.
    if (it == memories.end() || c.cdb[3] != (write ? 1 : 0) || c.cdb[4] != 0 || c.cdb[5] != 0)
        return ModulesInvalidCdb();
    std::vector<std::uint8_t>& bytes = it->second.bytes;
    if (!write)
        return ScsiDevice::dataIn(c, bytes, ModulesTransferLength(c));
    if (!ModulesWholeData(c))
        return ModulesInvalidCdb();
    // The memory keeps its first 256 bytes of a longer image.
    const std::size_t n = std::min<std::size_t>(c.dataLength, kNvramSize);
    // With corruptWrite each byte is stored inverted, so 0x5A becomes 0xA5; the outcome still
    // reports the whole length as transferred.
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = corruptWrite ? static_cast<std::uint8_t>(~c.data[i]) : c.data[i];
    ScsiOutcome done;
    done.transferred = c.dataLength;
    return done;
}

ScsiOutcome ControllerModules::answerModuleFlash(const ScsiCommand& c,
                                                 PhysicalDriveIdentify& drives) {
    if (!ModulesWholeData(c) || c.cdb[4] != 0 || c.cdb[5] != 0)
        return ModulesInvalidCdb();
    if (c.cdb[3] == kCacheModuleTarget) {
        // The cache module is named by word 0.
        if (!hasCacheModule || c.cdb[2] != 0 || c.cdb[9] != 0)
            return ModulesInvalidCdb();
        // The image must be exactly the configured size and a new firmware must be given; a size
        // of 0 refuses every image.
        if (cacheImageSize == 0 || c.dataLength != cacheImageSize || !hasNewCacheFirmware)
            return ModulesInvalidImage();
        cacheFirmware = newCacheFirmware;
    } else {
        // The drive number's low byte comes from CDB byte 2 and its high byte from byte 9, so
        // bytes 0x05 and 0x01 give drive 0x0105 = 261.
        const std::uint16_t number = static_cast<std::uint16_t>(c.cdb[9] << 8 | c.cdb[2]);
        const std::shared_ptr<DriveCarrier> carrier = drives.carrier(number);
        if (!carrier)
            return ModulesInvalidCdb();
        if (!carrier->flash(c.dataLength))
            return ModulesInvalidImage();
    }
    ScsiOutcome done;
    done.transferred = c.dataLength;
    return done;
}

void ControllerModules::save(nlohmann::json& controller) const {
    // Only memories that differ from the load are passed to saveMemory, together with their loaded
    // bytes and the key as the file spells it.
    for (const auto& m : memories)
        if (m.second.bytes != m.second.loaded)
            saveMemory(controller["nvram"], m.second.key, m.second.bytes, m.second.loaded);
    // The cache firmware key is written only after a cache flash changed it.
    if (cacheFirmware != cacheLoaded)
        controller["cacheModule"]["firmware"] = cacheFirmware;
}

} // namespace devices
} // namespace sim
