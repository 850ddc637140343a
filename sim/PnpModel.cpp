/*
 * Decodes the "os" details, "process", "files" and "pnp" sections straight from JSON, and gives
 * the simulated platform functions access to them. Each decode function checks its own section and
 * throws MachineError naming the offending value. Four Section classes run these functions at
 * load, and an absent section is decoded as an empty object. The free accessors reach the sections
 * through Machine::instance(), so a first call loads the machine. State changed at runtime lives
 * in PnpModelSection, guarded by its mutex through StateLock.
 */
#include "sim/PnpModel.h"

#include <nlohmann/json.hpp>

#include "sim/FilesSection.h"
#include "sim/Machine.h"
#include "sim/ServicesSection.h"

#include <map>
#include <memory>

namespace sim {
namespace pnp {

namespace {

[[noreturn]] void bad(const std::string& file, const std::string& what) {
    throw MachineError("simulated machine file '" + file + "': " + what);
}

// Unlike Fields, these helpers treat a null value as absent. The where argument is a dotted prefix
// ending in ".", so key "build" under "os." reads "os.build must be ...".
std::uint32_t number(const nlohmann::json& j, const char* key, std::uint32_t fallback,
                     const std::string& file, const std::string& where) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return fallback;
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull)
        bad(file, where + key + " must be a number from 0 to 4294967295");
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

std::string text(const nlohmann::json& j, const char* key, const std::string& file,
                 const std::string& where) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return std::string();
    if (!it->is_string())
        bad(file, where + key + " must be a text");
    return it->get<std::string>();
}

bool flag(const nlohmann::json& j, const char* key, bool fallback, const std::string& file,
          const std::string& where) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return fallback;
    if (!it->is_boolean())
        bad(file, where + key + " must be true or false");
    return it->get<bool>();
}

void needObject(const nlohmann::json& j, const std::string& file, const std::string& what) {
    if (!j.is_object())
        bad(file, what + " must be an object");
}

} // namespace

OsDetails decodeOsDetails(const nlohmann::json& os, const std::string& file) {
    needObject(os, file, "section 'os'");
    OsDetails d;
    // platformId defaults to 2; the other numbers default to 0.
    d.platformId = number(os, "platformId", 2, file, "os.");
    d.servicePackText = text(os, "servicePackText", file, "os.");
    d.productType = number(os, "productType", 0, file, "os.");
    d.productInfoAvailable = flag(os, "productInfoAvailable", true, file, "os.");
    d.serverR2 = flag(os, "serverR2", false, file, "os.");
    d.major = number(os, "versionMajor", 0, file, "os.");
    d.minor = number(os, "versionMinor", 0, file, "os.");
    d.build = number(os, "build", 0, file, "os.");
    auto rt = os.find("runtimeVersion");
    // For runtimeVersion, absent or null keeps the defaults and false marks the runtime
    // unavailable. An object gives its version, each part defaulting to 0. Anything else, true
    // included, fails.
    if (rt != os.end() && !rt->is_null()) {
        if (rt->is_boolean() && !rt->get<bool>()) {
            d.runtimeAvailable = false;
        } else if (rt->is_object()) {
            d.runtimeGiven = true;
            d.runtimeMajor = number(*rt, "major", 0, file, "os.runtimeVersion.");
            d.runtimeMinor = number(*rt, "minor", 0, file, "os.runtimeVersion.");
            d.runtimeBuild = number(*rt, "build", 0, file, "os.runtimeVersion.");
        } else {
            bad(file, "os.runtimeVersion must be an object or false");
        }
    }
    return d;
}

ProcessFacts decodeProcess(const nlohmann::json& process, const std::string& file) {
    needObject(process, file, "section 'process'");
    ProcessFacts p;
    auto it = process.find("commandLine");
    if (it != process.end() && !it->is_null()) {
        if (!it->is_string())
            bad(file, "process.commandLine must be a text");
        // Set only when a text is given, so an empty text still counts as a command line.
        p.hasCommandLine = true;
        p.commandLine = it->get<std::string>();
    }
    return p;
}

PnpFacts decodePnp(const nlohmann::json& pnp, const std::string& file) {
    needObject(pnp, file, "section 'pnp'");
    PnpFacts s;
    auto devices = pnp.find("devices");
    // An absent list gives no devices; a present one, null included, must be an array.
    if (devices != pnp.end()) {
        if (!devices->is_array())
            bad(file, "pnp.devices must be a list");
        for (size_t i = 0; i < devices->size(); ++i) {
            const auto& d = (*devices)[i];
            const std::string where = "pnp.devices[" + std::to_string(i) + "].";
            if (!d.is_object())
                bad(file, "pnp.devices[" + std::to_string(i) + "] must be an object");
            Device dev;
            auto ids = d.find("hardwareIds");
            if (ids != d.end()) {
                if (!ids->is_array())
                    bad(file, where + "hardwareIds must be a list of texts");
                for (const auto& id : *ids) {
                    if (!id.is_string())
                        bad(file, where + "hardwareIds must be a list of texts");
                    dev.hardwareIds.push_back(id.get<std::string>());
                }
            }
            dev.hardwareIdsUnterminated = flag(d, "hardwareIdsUnterminated", false, file, where);
            dev.className = text(d, "class", file, where);
            dev.classGuid = text(d, "classGuid", file, where);
            dev.instanceId = text(d, "instanceId", file, where);
            // An empty or absent instanceId is built from the index: device 2 becomes
            // PCI\SIMDEV_2\0.
            if (dev.instanceId.empty())
                dev.instanceId = "PCI\\SIMDEV_" + std::to_string(i) + "\\0";
            auto drv = d.find("driver");
            // A null driver counts as none; any other value must be an object and marks the driver
            // present.
            if (drv != d.end() && !drv->is_null()) {
                needObject(*drv, file, where + "driver");
                dev.driver.present = true;
                dev.driver.inf = text(*drv, "inf", file, where + "driver.");
                dev.driver.section = text(*drv, "section", file, where + "driver.");
                dev.driver.description = text(*drv, "description", file, where + "driver.");
                dev.driver.installFlags = number(*drv, "installFlags", 0, file, where + "driver.");
                dev.driver.rank = number(*drv, "rank", 0, file, where + "driver.");
            }
            s.devices.push_back(std::move(dev));
        }
    }
    auto up = pnp.find("updateDriver");
    // Without updateDriver, its fields keep their defaults.
    if (up != pnp.end() && !up->is_null()) {
        needObject(*up, file, "pnp.updateDriver");
        s.updateDriver.needsReboot = flag(*up, "needsReboot", false, file, "pnp.updateDriver.");
        s.updateDriver.error = number(*up, "error", 0, file, "pnp.updateDriver.");
    }
    return s;
}

// Lists the keys of files entries whose inUse is true, in the JSON object's iteration order. An
// entry that is not an object is skipped here.
std::vector<std::string> decodeFilesInUse(const nlohmann::json& files, const std::string& file) {
    std::vector<std::string> out;
    if (!files.is_object())
        bad(file, "section 'files' must be an object");
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (!it->is_object())
            continue; // the files section's own reader names that fault
        if (!flag(*it, "inUse", false, file, "files entry '" + it.key() + "' "))
            continue;
        out.push_back(it.key());
    }
    return out;
}

namespace {

const nlohmann::json emptyObject = nlohmann::json::object();

// A missing section decodes as an empty object, so needObject passes and every value takes its
// default. A present section that is not an object fails.
const nlohmann::json& nodeOf(const SectionSource& source) {
    return source.node() ? *source.node() : emptyObject;
}

// Goes through Machine::instance(), which loads the machine on first use and may throw
// MachineError.
PnpModelSection& model() {
    return Machine::instance().model<PnpModelSection>();
}

// ASCII-only upper case, for comparing service names without regard to case.
std::string upper(std::string t) {
    for (auto& c : t)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return t;
}

} // namespace

// Each registration runs during static initialisation and fixes the slot that Machine::model<T>()
// reads.
const std::size_t OsDetailsSection::kSlot = registerSection<OsDetailsSection>();
const std::size_t ProcessSection::kSlot = registerSection<ProcessSection>();
const std::size_t FilesInUseSection::kSlot = registerSection<FilesInUseSection>();
const std::size_t PnpModelSection::kSlot = registerSection<PnpModelSection>();

OsDetailsSection::OsDetailsSection(const SectionSource& source)
    : details(decodeOsDetails(nodeOf(source), source.machine().path())) {}

ProcessSection::ProcessSection(const SectionSource& source)
    : facts(decodeProcess(nodeOf(source), source.machine().path())) {}

FilesInUseSection::FilesInUseSection(const SectionSource& source) {
    // Each in-use key is stored as comparableMachinePath gives it for this machine, not as
    // written.
    for (const auto& written : decodeFilesInUse(nodeOf(source), source.machine().path()))
        paths.push_back(comparableMachinePath(source.machine(), written));
}

PnpModelSection::PnpModelSection(const SectionSource& source)
    : facts(decodePnp(nodeOf(source), source.machine().path())) {}

// Takes the mutex of PnpModelSection for the life of the StateLock; createdKeyExists holds one
// while it scans.
StateLock::StateLock() : held(model().mutex) {}

State& state() {
    return model().state;
}

const OsDetails& osDetails() {
    return Machine::instance().model<OsDetailsSection>().details;
}

const ProcessFacts& processFacts() {
    return Machine::instance().model<ProcessSection>().facts;
}

PnpFacts& pnpSection() {
    return model().facts;
}

const std::vector<std::string>& filesInUse() {
    return Machine::instance().model<FilesInUseSection>().paths;
}

Records& records() {
    return state().records;
}

// Services from the machine file are checked first, then those added at runtime.
bool serviceKnown(const std::string& name) {
    if (Machine::instance().model<ServicesSection>().find(name))
        return true;
    return addedService(name) != nullptr;
}

// Compares names after ASCII upper-casing, so "Spooler" finds "SPOOLER". Returns a pointer into
// the state's list, or null, and takes no lock itself.
const AddedService* addedService(const std::string& name) {
    const std::string wanted = upper(name);
    for (const auto& added : state().addedServices)
        if (upper(added.name) == wanted)
            return &added;
    return nullptr;
}

bool createdKeyExists(const std::string& path) {
    StateLock g;
    for (const auto& key : state().createdKeys)
        if (key == path || (key.size() > path.size() && key.compare(0, path.size(), path) == 0 &&
                            key[path.size()] == '\\'))
            return true;
    return false;
}

} // namespace pnp
} // namespace sim
