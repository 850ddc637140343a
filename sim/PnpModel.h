#pragma once

// The parts of the simulated machine that the framework's installation path
// reads: the OS version details, the host process, the Plug and Play devices
// with their installed drivers, and a recorder of what simulated calls did
// instead of acting. Each section is decoded once by a function of its own;
// state() holds the decoded sections of the loaded machine and what the
// simulated calls changed since it was loaded.

#include <nlohmann/json.hpp>

#include <cstdint>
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
    std::string className;
    std::string classGuid; // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
    std::string instanceId;
    InstalledDriver driver;
};
struct UpdateAnswer {
    bool needsReboot = false;
    std::uint32_t error = 0;
};
struct PnpSection {
    std::vector<Device> devices;
    UpdateAnswer updateDriver;
};
PnpSection decodePnp(const nlohmann::json& pnp, const std::string& file);

// "files": the paths (as written) of the files marked "inUse".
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

struct State {
    // The decoded sections, each on its first use (so that a fault in one
    // section does not stop calls that never read it).
    std::optional<OsDetails> os;
    std::optional<ProcessFacts> process;
    std::optional<PnpSection> pnp;
    std::optional<std::vector<std::string>> filesInUse;
    // Changed by simulated calls: services added and registry keys created
    // ("HKLM\..." in upper case), both in memory only.
    std::vector<std::string> addedServices;
    std::vector<std::string> createdKeys;
    Records records;
};

// The state of the loaded machine, decoded on first use after a load. Hold
// the machine's lock while using it.
State& state();

// The sections of the loaded machine (the "pnp" devices grow by the root
// devices that simulated calls create). Hold the machine's lock.
const OsDetails& osDetails();
const ProcessFacts& processFacts();
PnpSection& pnpSection();
const std::vector<std::string>& filesInUse();

// The recorder of the loaded machine.
Records& records();

} // namespace pnp
} // namespace sim
