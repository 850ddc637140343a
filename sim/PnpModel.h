#pragma once

// The parts of the simulated machine that the framework's installation path
// reads: the OS version details, the host process, the Plug and Play devices
// with their installed drivers, and a recorder of what simulated calls did
// instead of acting. Each section is decoded once by a function of its own;
// state() holds the decoded sections of the loaded machine and what the
// simulated calls changed since it was loaded.

#include "sim/Machine.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {
namespace pnp {

// "os": the keys beyond the basic version.
struct OsDetails {
    std::uint32_t platformId = 2;
    std::string servicePackText;
    bool productInfoAvailable = true;
    std::uint32_t productType = 0;
    bool serverR2 = false;
    bool runtimeAvailable = true; // ntdll exports RtlGetNtVersionNumbers
    bool runtimeGiven = false;    // runtimeVersion names its own numbers
    std::uint32_t runtimeMajor = 0, runtimeMinor = 0, runtimeBuild = 0;
    std::uint32_t major = 0, minor = 0, build = 0; // versionMajor, ... as GetVersionExW sees them
};
OsDetails decodeOsDetails(const nlohmann::json& os, const std::string& file);

// "process".
struct ProcessFacts {
    bool hasCommandLine = false;
    std::string commandLine;
};
ProcessFacts decodeProcess(const nlohmann::json& process, const std::string& file);

// "pnp".
struct InstalledDriver {
    bool present = false;
    std::string inf; // the INF path
    std::string section;
    std::string description;
    std::uint32_t installFlags = 0;
    std::uint32_t rank = 0;
};
struct Device {
    std::vector<std::string> hardwareIds;
    // A faulty driver's answer: the hardware-ID list without its terminators.
    bool hardwareIdsUnterminated = false;
    std::string className;
    std::string classGuid; // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
    std::string instanceId;
    InstalledDriver driver;
};
struct UpdateAnswer {
    bool needsReboot = false;
    std::uint32_t error = 0;
};
struct PnpFacts {
    std::vector<Device> devices;
    UpdateAnswer updateDriver;
};
PnpFacts decodePnp(const nlohmann::json& pnp, const std::string& file);

// "files": the paths of the files marked "inUse", as written.
std::vector<std::string> decodeFilesInUse(const nlohmann::json& files, const std::string& file);

// What the simulated calls recorded instead of acting.
struct DriverUpdateRecord {
    std::u16string hardwareId, infPath;
    std::uint32_t flags = 0;
};
struct ShellExecuteRecord {
    std::u16string verb, file, parameters, directory;
    int show = 0;
};
struct DelayedMoveRecord {
    std::u16string from, to; // to empty: delete at the next restart
    std::uint32_t flags = 0;
};
struct SectionInstallRecord {
    std::u16string inf, section;
    std::uint32_t flags = 0;
    bool services = false; // a services install, else a section install
    std::string rootKey;   // the registry key of a section install
};
struct CreatedDeviceRecord {
    std::u16string name, instanceId, className;
};
struct Records {
    std::vector<DriverUpdateRecord> driverUpdates;
    std::vector<ShellExecuteRecord> shellExecutes;
    std::vector<DelayedMoveRecord> delayedMoves;
    std::vector<SectionInstallRecord> sectionInstalls;
    std::vector<CreatedDeviceRecord> createdDevices;
};

// A service that an INF's AddService line installed, as its install section
// describes it.
struct AddedService {
    std::string name;
    std::string imagePath;       // ServiceBinary, as written
    std::uint32_t type = 1;      // ServiceType; a kernel driver when not given
    std::uint32_t startType = 3; // StartType; demand when not given
};

// What simulated calls changed since the machine was loaded, in memory only.
struct State {
    std::vector<AddedService> addedServices;
    std::vector<std::string> createdKeys; // "HKLM\..." in upper case
    Records records;
};

// The sections as the loaded machine holds them, each decoded at load.
class OsDetailsSection : public Section {
public:
    static constexpr const char* kName = "os";
    static const std::size_t kSlot;
    explicit OsDetailsSection(const SectionSource& source);
    OsDetails details;
};

class ProcessSection : public Section {
public:
    static constexpr const char* kName = "process";
    static const std::size_t kSlot;
    explicit ProcessSection(const SectionSource& source);
    ProcessFacts facts;
};

class FilesInUseSection : public Section {
public:
    static constexpr const char* kName = "files";
    static const std::size_t kSlot;
    explicit FilesInUseSection(const SectionSource& source);
    std::vector<std::string> paths; // in OsSection::comparable() form
};

// The "pnp" section, and the state that the simulated installation calls
// change, under a lock of its own.
class PnpModelSection : public Section {
public:
    static constexpr const char* kName = "pnp";
    static const std::size_t kSlot;
    explicit PnpModelSection(const SectionSource& source);
    std::recursive_mutex mutex;
    PnpFacts facts; // the devices grow by the root devices created
    State state;
};

// Holds the lock of the loaded machine's simulated installation state; take
// it around every use of what the functions below return.
class StateLock {
public:
    StateLock();

private:
    std::unique_lock<std::recursive_mutex> held;
};

State& state();
const OsDetails& osDetails();
const ProcessFacts& processFacts();
PnpFacts& pnpSection();
// The files in use, in OsSection::comparable() form.
const std::vector<std::string>& filesInUse();
Records& records();

// A service of the machine's "services" section, or one added since the
// load (any letter case).
bool serviceKnown(const std::string& name);
// A service added since the load (any letter case), or null. The caller holds
// the state lock for as long as it uses the record.
const AddedService* addedService(const std::string& name);
// A registry key (comparable form, "HKLM\...") created since the load, or
// one that holds such a key.
bool createdKeyExists(const std::string& path);

} // namespace pnp
} // namespace sim
