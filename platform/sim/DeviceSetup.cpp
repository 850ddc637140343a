/*
 * Simulates the device-installation calls over the simulated machine's pnp device list. A set is a
 * heap object that doubles as its handle and is kept in a global registry of live sets, so a
 * destroyed or unknown handle is refused. Each set entry holds an index into the machine's device
 * vector. The `reserved` fields of the returned device and driver data carry 1-based positions in
 * the set's device list and in a device's driver list, which deviceOf and driverOf map back. A
 * device is installed by creating it, registering it, building its class drivers from one INF,
 * selecting one and calling the class installer, which writes that driver onto the machine device.
 */
#include "platform/DeviceSetup.h"

#include "platform/WideText.h"
#include "platform/sim/CaseFold.h"
#include "platform/sim/Utf16Text.h"
#include "sim/InfReader.h"
#include "sim/Machine.h"
#include "sim/PnpModel.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

namespace platform {

// All four parts must match, with the eight trailing bytes compared bytewise.
bool operator==(const DeviceGuid& a, const DeviceGuid& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

// The parts of a set are types of the set itself: a set type that the header
// declares cannot hold types private to this file.
struct DevInfoSetObject {
    // One driver of a device's list; its position plus one is stored in data.reserved and is how
    // later calls find it again.
    struct DriverEntry {
        DriverInfoData data;
        DriverInfoDetail detail;
        DriverInstallParams params;
    };

    // A set's view of one machine device together with the per-set install parameters and driver
    // lists built for it.
    struct SetDevice {
        size_t device = 0; // index into the machine's pnp devices
        // Devices found on the machine start registered; devices made by setupDiCreateDeviceInfo
        // start unregistered and are skipped by enumeration until setupDiRegisterDeviceInfo.
        bool registered = true;
        DeviceInstallParams params;
        std::vector<DriverEntry> compat, classDrivers;
        // Index into classDrivers, or -1 when no driver is selected.
        int selected = -1;
    };

    // Set only when a class GUID was given at creation; sets of all classes leave it false.
    bool hasClass = false;
    DeviceGuid classGuid;
    // Entries are only ever appended, so the 1-based handle in a DevInfoData stays valid for the
    // life of the set.
    std::vector<SetDevice> devices;
};

namespace {

using DriverEntry = DevInfoSetObject::DriverEntry;
using SetDevice = DevInfoSetObject::SetDevice;

// Guards liveSets; live and setupDiDestroyDeviceInfoList consult the registry under it.
std::mutex setsMutex;
std::set<DevInfoSetObject*> liveSets;

// A null handle, or one not created by newSet or already destroyed, is not live.
bool live(DevInfoSet set) {
    std::lock_guard<std::mutex> g(setsMutex);
    return set && liveSets.count(set);
}

// Truncates to N-1 characters and always terminates: with N = 4, "abcdef" becomes "abc".
template <size_t N> void copyText(char16_t (&to)[N], const std::u16string& from) {
    size_t n = std::min(from.size(), N - 1);
    std::memcpy(to, from.data(), n * sizeof(char16_t));
    to[n] = 0;
}

// Only the braced form with all eleven fields is accepted; on failure g is left untouched, so
// callers that ignore the result keep whatever g held.
bool parseGuid(const std::string& text, DeviceGuid& g) {
    unsigned d1, d2, d3, b[8];
    if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0],
                    &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) != 11)
        return false;
    g.data1 = d1;
    g.data2 = static_cast<uint16_t>(d2);
    g.data3 = static_cast<uint16_t>(d3);
    for (int i = 0; i < 8; ++i)
        g.data4[i] = static_cast<uint8_t>(b[i]);
    return true;
}

// reserved is 1-based so that a zeroed DevInfoData is rejected: reserved 3 maps to devices[2],
// reserved 0 or past the end gives null.
SetDevice* deviceOf(DevInfoSet set, const DevInfoData* device) {
    if (!live(set) || !device || device->reserved == 0 || device->reserved > set->devices.size())
        return nullptr;
    return &set->devices[device->reserved - 1];
}

// Needs a live set and a valid index. devInst is the machine index plus one and reserved the set
// index plus one: set entry 0 for machine device 4 gives devInst 5, reserved 1.
DevInfoData dataOf(DevInfoSet set, size_t index) {
    DevInfoData d;
    const auto& dev = sim::pnp::pnpSection().devices[set->devices[index].device];
    parseGuid(dev.classGuid, d.classGuid);
    d.devInst = static_cast<uint32_t>(set->devices[index].device + 1);
    d.reserved = index + 1;
    return d;
}

// The class drivers of one INF: every model line of its manufacturers.
std::vector<DriverEntry> driversOfInf(const std::u16string& path) {
    std::vector<DriverEntry> out;
    // The path is matched against host files without regard to case; an unreadable file gives an
    // empty list.
    std::ifstream in(simcase::hostPathAnyCase(path), std::ios::binary);
    if (!in)
        return out;
    std::stringstream s;
    s << in.rdbuf();
    sim::InfDocument doc;
    int line = 0;
    // A file that does not parse gives an empty list; the failing line number is not used.
    if (!sim::parseInf(sim::infText(s.str()), doc, line))
        return out;
    const sim::InfSection* manufacturers = doc.find(u"Manufacturer");
    if (!manufacturers)
        return out;
    std::u16string file = path.substr(
        path.find_last_of(u"\\/") == std::u16string::npos ? 0 : path.find_last_of(u"\\/") + 1);
    for (const auto& m : manufacturers->lines) {
        if (m.fields.empty())
            continue;
        // The first field names a models section and each further field a decorated variant of it:
        // a line "Vendor = Models, NTamd64" yields sections "Models" and "Models.NTamd64"; names
        // with no section are skipped.
        std::vector<std::u16string> names{m.fields[0]};
        for (size_t i = 1; i < m.fields.size(); ++i)
            names.push_back(m.fields[0] + u"." + m.fields[i]);
        for (const auto& name : names) {
            const sim::InfSection* models = doc.find(name);
            if (!models)
                continue;
            for (const auto& model : models->lines) {
                // A model line needs at least an install section and a hardware ID.
                if (model.fields.size() < 2)
                    continue;
                DriverEntry e;
                e.data.driverType = kSpditClassDriver;
                // 1-based position in the list being built, matching what driverOf expects.
                e.data.reserved = out.size() + 1;
                copyText(e.data.description, model.key);
                copyText(e.data.mfgName, m.key);
                copyText(e.detail.sectionName, model.fields[0]);
                copyText(e.detail.infFileName, path);
                copyText(e.detail.drvDescription, model.key);
                copyText(e.detail.hardwareId, model.fields[1]);
                out.push_back(e);
            }
        }
    }
    (void)file;
    return out;
}

// The object is freed only by setupDiDestroyDeviceInfoList; registering it here is what lets live
// accept the handle.
DevInfoSet newSet(const DeviceGuid* classGuid) {
    auto* set = new DevInfoSetObject;
    if (classGuid) {
        set->hasClass = true;
        set->classGuid = *classGuid;
    }
    std::lock_guard<std::mutex> g(setsMutex);
    liveSets.insert(set);
    return set;
}

sim::pnp::Device& machineDevice(const SetDevice& d) {
    return sim::pnp::pnpSection().devices[d.device];
}

} // namespace

// The all-classes flag overrides the GUID; a null GUID without the flag also takes every machine
// device. Entries keep the machine's device order.
DevInfoSet setupDiGetClassDevs(const DeviceGuid* classGuid, std::uint32_t flags,
                               std::uint32_t& error) {
    sim::pnp::StateLock g;
    const bool all = (flags & kDigcfAllClasses) != 0;
    DevInfoSet set = newSet(all ? nullptr : classGuid);
    const auto& devices = sim::pnp::pnpSection().devices;
    for (size_t i = 0; i < devices.size(); ++i) {
        DeviceGuid gd;
        parseGuid(devices[i].classGuid, gd);
        if (!all && classGuid && !(gd == *classGuid))
            continue;
        SetDevice d;
        d.device = i;
        set->devices.push_back(d);
    }
    // Always succeeds, even with no matching devices.
    error = 0;
    return set;
}

// Starts empty; devices enter it only through setupDiCreateDeviceInfo.
DevInfoSet setupDiCreateDeviceInfoList(const DeviceGuid* classGuid, std::uint32_t& error) {
    error = 0;
    return newSet(classGuid);
}

bool setupDiDestroyDeviceInfoList(DevInfoSet set) {
    std::lock_guard<std::mutex> g(setsMutex);
    // Erasing under the lock before deleting makes a second destroy of the same handle return
    // false.
    if (!set || !liveSets.erase(set))
        return false;
    delete set;
    return true;
}

bool setupDiEnumDeviceInfo(DevInfoSet set, std::uint32_t index, DevInfoData& device,
                           std::uint32_t& error) {
    sim::pnp::StateLock g;
    if (!live(set)) {
        error = 6;
        return false;
    }
    // index counts registered devices only: with entries registered, unregistered, registered,
    // index 1 returns the third entry.
    size_t seen = 0;
    for (size_t i = 0; i < set->devices.size(); ++i) {
        if (!set->devices[i].registered)
            continue;
        if (seen++ == index) {
            device = dataOf(set, i);
            error = 0;
            return true;
        }
    }
    error = kErrorNoMoreItems;
    return false;
}

// Install parameters live on the set entry, not on the machine device, so two sets over one device
// keep separate values.
bool setupDiGetDeviceInstallParams(DevInfoSet set, const DevInfoData* device,
                                   DeviceInstallParams& params, std::uint32_t& error) {
    SetDevice* d = deviceOf(set, device);
    if (!d) {
        error = 13;
        return false;
    }
    params = d->params;
    error = 0;
    return true;
}

bool setupDiSetDeviceInstallParams(DevInfoSet set, const DevInfoData* device,
                                   const DeviceInstallParams& params, std::uint32_t& error) {
    SetDevice* d = deviceOf(set, device);
    if (!d) {
        error = 13;
        return false;
    }
    d->params = params;
    error = 0;
    return true;
}

bool setupDiBuildDriverInfoList(DevInfoSet set, DevInfoData* device, std::uint32_t driverType,
                                std::uint32_t& error) {
    sim::pnp::StateLock g;
    SetDevice* d = deviceOf(set, device);
    if (!d) {
        error = 13;
        return false;
    }
    error = 0;
    // The class list is filled only when the single-INF flag and a driver path are set; otherwise
    // it is left empty and the call still succeeds.
    if (driverType == kSpditClassDriver) {
        d->classDrivers.clear();
        if ((d->params.flags & kDiEnumSingleInf) && !d->params.driverPath.empty())
            d->classDrivers = driversOfInf(d->params.driverPath);
        return true;
    }
    // Any type other than the class type builds the compatible list, which holds at most the
    // installed driver and only when the installed-driver extended flag is set.
    d->compat.clear();
    const auto& dev = machineDevice(*d);
    // Only the installed driver is known to the simulated machine.
    if (dev.driver.present && (d->params.flagsEx & kDiFlagsExInstalledDriver)) {
        DriverEntry e;
        e.data.driverType = kSpditCompatDriver;
        e.data.reserved = 1;
        copyText(e.data.description, simtext::fromUtf8(dev.driver.description));
        copyText(e.detail.sectionName, simtext::fromUtf8(dev.driver.section));
        copyText(e.detail.infFileName, simtext::fromUtf8(dev.driver.inf));
        copyText(e.detail.drvDescription, simtext::fromUtf8(dev.driver.description));
        if (!dev.hardwareIds.empty())
            copyText(e.detail.hardwareId, simtext::fromUtf8(dev.hardwareIds[0]));
        e.params.flags = dev.driver.installFlags;
        e.params.rank = dev.driver.rank;
        d->compat.push_back(e);
    }
    return true;
}

bool setupDiDestroyDriverInfoList(DevInfoSet set, DevInfoData* device, std::uint32_t driverType) {
    SetDevice* d = deviceOf(set, device);
    if (!d)
        return false;
    (driverType == kSpditClassDriver ? d->classDrivers : d->compat).clear();
    return true;
}

namespace {

// The type picks the list and reserved is a 1-based position in it; null d is passed through from
// a failed deviceOf.
const DriverEntry* driverOf(SetDevice* d, std::uint32_t type, const DriverInfoData& driver) {
    if (!d)
        return nullptr;
    const auto& list = type == kSpditClassDriver ? d->classDrivers : d->compat;
    if (driver.reserved == 0 || driver.reserved > list.size())
        return nullptr;
    return &list[driver.reserved - 1];
}

} // namespace

// Plain index into the chosen list, starting at 0.
bool setupDiEnumDriverInfo(DevInfoSet set, DevInfoData* device, std::uint32_t driverType,
                           std::uint32_t index, DriverInfoData& driver, std::uint32_t& error) {
    SetDevice* d = deviceOf(set, device);
    if (!d) {
        error = 13;
        return false;
    }
    const auto& list = driverType == kSpditClassDriver ? d->classDrivers : d->compat;
    if (index >= list.size()) {
        error = kErrorNoMoreItems;
        return false;
    }
    driver = list[index].data;
    error = 0;
    return true;
}

bool setupDiGetDriverInstallParams(DevInfoSet set, DevInfoData* device,
                                   const DriverInfoData& driver, DriverInstallParams& params,
                                   std::uint32_t& error) {
    // The list is chosen by the type stored in the driver data itself, not passed separately.
    const DriverEntry* e = driverOf(deviceOf(set, device), driver.driverType, driver);
    if (!e) {
        error = 13;
        return false;
    }
    params = e->params;
    error = 0;
    return true;
}

bool setupDiGetDriverInfoDetail(DevInfoSet set, DevInfoData* device, const DriverInfoData& driver,
                                DriverInfoDetail& detail, std::uint32_t& error) {
    const DriverEntry* e = driverOf(deviceOf(set, device), driver.driverType, driver);
    if (!e) {
        error = 13;
        return false;
    }
    detail = e->detail;
    error = 0;
    return true;
}

bool setupDiSetSelectedDriver(DevInfoSet set, DevInfoData* device, DriverInfoData* driver,
                              std::uint32_t& error) {
    SetDevice* d = deviceOf(set, device);
    if (!d) {
        error = 13;
        return false;
    }
    // A null driver clears the selection.
    if (!driver) {
        d->selected = -1;
    } else {
        // Only class drivers can be selected: reserved 2 selects classDrivers[1].
        if (!driverOf(d, kSpditClassDriver, *driver)) {
            error = 13;
            return false;
        }
        d->selected = static_cast<int>(driver->reserved - 1);
    }
    error = 0;
    return true;
}

bool setupDiGetDeviceRegistryProperty(DevInfoSet set, const DevInfoData& device,
                                      std::uint32_t property, std::uint32_t& type, void* buffer,
                                      std::uint32_t size, std::uint32_t& required,
                                      std::uint32_t& error) {
    sim::pnp::StateLock g;
    SetDevice* d = deviceOf(set, &device);
    // Only the hardware ID property is served.
    if (!d || property != kSpdrpHardwareId) {
        error = 13;
        return false;
    }
    const auto& dev = machineDevice(*d);
    if (dev.hardwareIds.empty()) {
        error = kErrorInvalidData; // the device has no such property
        return false;
    }
    // Builds a multi-string: ids "A" and "B" give A\0B\0\0, five characters or 10 bytes.
    std::u16string multi;
    for (const auto& id : dev.hardwareIds) {
        multi += simtext::fromUtf8(id);
        multi += u'\0';
    }
    multi += u'\0';
    // Drops the final two terminators: "A", "B" then give A\0B, 6 bytes.
    if (dev.hardwareIdsUnterminated)
        multi.resize(multi.size() - 2);
    // required and type are set before the buffer check so a caller can size its buffer from a
    // failed call.
    required = static_cast<std::uint32_t>(multi.size() * sizeof(char16_t));
    type = 7; // REG_MULTI_SZ
    if (!buffer || size < required) {
        error = kErrorInsufficientBuffer;
        return false;
    }
    std::memcpy(buffer, multi.data(), required);
    error = 0;
    return true;
}

bool setupDiClassGuidFromName(const std::u16string& className, DeviceGuid& guid,
                              std::uint32_t& error) {
    sim::pnp::StateLock g;
    // The classes of the machine's devices, then the few every system has.
    for (const auto& d : sim::pnp::pnpSection().devices)
        if (sim::equalNoCase(simtext::fromUtf8(d.className), className) &&
            parseGuid(d.classGuid, guid)) {
            error = 0;
            return true;
        }
    static const std::pair<const char16_t*, const char*> known[] = {
        {u"SCSIAdapter", "{4D36E97B-E325-11CE-BFC1-08002BE10318}"},
        {u"System", "{4D36E97D-E325-11CE-BFC1-08002BE10318}"},
        {u"LegacyDriver", "{8ECC055D-047F-11D1-A537-0000F8753ED1}"},
    };
    for (const auto& k : known)
        if (sim::equalNoCase(k.first, className) && parseGuid(k.second, guid)) {
            error = 0;
            return true;
        }
    error = kErrorInvalidData;
    return false;
}

bool setupDiCreateDeviceInfo(DevInfoSet set, const std::u16string& deviceName,
                             const DeviceGuid& classGuid, std::uint32_t, DevInfoData& device,
                             std::uint32_t& error) {
    sim::pnp::StateLock g;
    if (!live(set) || deviceName.empty()) {
        error = 13;
        return false;
    }
    auto& devices = sim::pnp::pnpSection().devices;
    const std::string name = simtext::upperAscii(platform::wideToUtf8(deviceName));
    // The next free instance of the generated ID.
    int n = 0;
    for (bool taken = true; taken; ++n) {
        char tail[16];
        std::snprintf(tail, sizeof tail, "%04d", n);
        const std::string id = "ROOT\\" + name + "\\" + tail;
        taken = false;
        for (const auto& d : devices)
            taken = taken || simtext::upperAscii(d.instanceId) == id;
        if (!taken) {
            sim::pnp::Device dev;
            dev.instanceId = id;
            char text[64];
            // Written in the same braced form parseGuid reads, so dataOf recovers the class GUID.
            std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                          classGuid.data1, classGuid.data2, classGuid.data3, classGuid.data4[0],
                          classGuid.data4[1], classGuid.data4[2], classGuid.data4[3],
                          classGuid.data4[4], classGuid.data4[5], classGuid.data4[6],
                          classGuid.data4[7]);
            dev.classGuid = text;
            devices.push_back(dev);
            break;
        }
    }
    SetDevice d;
    // The new device was appended last to the machine list.
    d.device = devices.size() - 1;
    d.registered = false;
    set->devices.push_back(d);
    device = dataOf(set, set->devices.size() - 1);
    error = 0;
    return true;
}

bool setupDiRegisterDeviceInfo(DevInfoSet set, DevInfoData& device, std::uint32_t,
                               std::uint32_t& error) {
    sim::pnp::StateLock g;
    SetDevice* d = deviceOf(set, &device);
    if (!d) {
        error = 13;
        return false;
    }
    // Only the first registration records anything; registering again succeeds without effect.
    if (!d->registered) {
        d->registered = true;
        auto& st = sim::pnp::state();
        const auto& dev = machineDevice(*d);
        st.createdKeys.push_back("HKLM\\SYSTEM\\CURRENTCONTROLSET\\ENUM\\" +
                                 simtext::upperAscii(dev.instanceId));
        const std::string& id = dev.instanceId;
        // a and b are the first and last backslash: for ROOT\FOO\0001 the record gets "FOO".
        const size_t a = id.find('\\'), b = id.rfind('\\');
        st.records.createdDevices.push_back(
            sim::pnp::CreatedDeviceRecord{simtext::fromUtf8(id.substr(a + 1, b - a - 1)),
                                          simtext::fromUtf8(id), std::u16string()});
    }
    error = 0;
    return true;
}

bool setupDiCallClassInstaller(std::uint32_t installFunction, DevInfoSet set, DevInfoData* device,
                               std::uint32_t& error) {
    sim::pnp::StateLock g;
    SetDevice* d = deviceOf(set, device);
    if (!d || installFunction != kDifInstallDevice) {
        error = 13;
        return false;
    }
    // The device must be registered and its selection must still index the class list, which a
    // rebuild may have emptied.
    if (!d->registered || d->selected < 0 ||
        static_cast<size_t>(d->selected) >= d->classDrivers.size()) {
        error = 0xE0000203u; // no driver selected
        return false;
    }
    const DriverEntry& e = d->classDrivers[d->selected];
    // Written onto the machine device, so later compatible-driver lists with the installed-driver
    // flag report this driver.
    auto& dev = machineDevice(*d);
    dev.driver.present = true;
    dev.driver.inf = platform::wideToUtf8(e.detail.infFileName);
    dev.driver.section = platform::wideToUtf8(e.detail.sectionName);
    dev.driver.description = platform::wideToUtf8(e.detail.drvDescription);
    // A root device carries the hardware ID its INF model names.
    if (dev.hardwareIds.empty() && e.detail.hardwareId[0])
        dev.hardwareIds.push_back(platform::wideToUtf8(e.detail.hardwareId));
    error = 0;
    return true;
}

} // namespace platform
