#include "sim/PnpModel.h"

#include "sim/Machine.h"

#include <map>
#include <memory>

namespace sim {
namespace pnp {

namespace {

[[noreturn]] void bad(const std::string& file, const std::string& what) {
    throw MachineError("simulated machine file '" + file + "': " + what);
}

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
    d.platformId = number(os, "platformId", 2, file, "os.");
    d.servicePackText = text(os, "servicePackText", file, "os.");
    d.productType = number(os, "productType", 0, file, "os.");
    d.productInfoAvailable = flag(os, "productInfoAvailable", true, file, "os.");
    d.serverR2 = flag(os, "serverR2", false, file, "os.");
    d.major = number(os, "versionMajor", 0, file, "os.");
    d.minor = number(os, "versionMinor", 0, file, "os.");
    d.build = number(os, "build", 0, file, "os.");
    auto rt = os.find("runtimeVersion");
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
        p.hasCommandLine = true;
        p.commandLine = it->get<std::string>();
    }
    return p;
}

PnpSection decodePnp(const nlohmann::json& pnp, const std::string& file) {
    needObject(pnp, file, "section 'pnp'");
    PnpSection s;
    auto devices = pnp.find("devices");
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
            dev.className = text(d, "class", file, where);
            dev.classGuid = text(d, "classGuid", file, where);
            dev.instanceId = text(d, "instanceId", file, where);
            if (dev.instanceId.empty())
                dev.instanceId = "PCI\\SIMDEV_" + std::to_string(i) + "\\0";
            auto drv = d.find("driver");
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
    if (up != pnp.end() && !up->is_null()) {
        needObject(*up, file, "pnp.updateDriver");
        s.updateDriver.needsReboot = flag(*up, "needsReboot", false, file, "pnp.updateDriver.");
        s.updateDriver.error = number(*up, "error", 0, file, "pnp.updateDriver.");
    }
    return s;
}

std::vector<std::string> decodeFilesInUse(const nlohmann::json& files, const std::string& file) {
    std::vector<std::string> out;
    if (!files.is_object())
        bad(file, "section 'files' must be an object");
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (!it->is_object())
            continue; // the files section's own reader names that fault
        if (flag(*it, "inUse", false, file, "files entry '" + it.key() + "' "))
            out.push_back(it.key());
    }
    return out;
}

namespace {

// The loaded machine is recognised by a mark put into its document on first
// use: a machine loaded afresh has none, so its state starts anew.
const char* const kMark = "#simulatedRuntime";
std::unique_ptr<State> current;
std::uint64_t generation = 0;

} // namespace

State& state() {
    auto& m = Machine::instance();
    std::lock_guard<std::recursive_mutex> g(m.lock());
    auto& root = m.root();
    auto mark = root.find(kMark);
    if (current && mark != root.end() && mark->is_number_unsigned() &&
        mark->get<std::uint64_t>() == generation)
        return *current;
    current = std::make_unique<State>();
    root[kMark] = ++generation;
    return *current;
}

const OsDetails& osDetails() {
    auto& st = state();
    if (!st.os) {
        auto& m = Machine::instance();
        st.os = decodeOsDetails(m.section("os"), m.path());
    }
    return *st.os;
}

const ProcessFacts& processFacts() {
    auto& st = state();
    if (!st.process) {
        auto& m = Machine::instance();
        st.process = decodeProcess(m.section("process"), m.path());
    }
    return *st.process;
}

PnpSection& pnpSection() {
    auto& st = state();
    if (!st.pnp) {
        auto& m = Machine::instance();
        st.pnp = decodePnp(m.section("pnp"), m.path());
    }
    return *st.pnp;
}

const std::vector<std::string>& filesInUse() {
    auto& st = state();
    if (!st.filesInUse) {
        auto& m = Machine::instance();
        st.filesInUse = decodeFilesInUse(m.section("files"), m.path());
    }
    return *st.filesInUse;
}

Records& records() {
    return state().records;
}

} // namespace pnp
} // namespace sim
