#include "platform/Services.h"

#include "platform/sim/Utf16Text.h"
#include "sim/Machine.h"

#include <mutex>
#include <set>

namespace platform {

// A handle of the simulated service control manager: the manager itself, or
// one service by its name.
struct ScHandleObject {
    bool manager = false;
    std::string name;
};

namespace {

std::mutex handlesMutex;
std::set<ScHandleObject*> handles;

[[noreturn]] void bad(const std::string& what) {
    throw sim::MachineError("simulated machine file '" + sim::Machine::instance().path() +
                            "': " + what);
}

bool valid(ScHandle h, bool manager) {
    std::lock_guard<std::mutex> g(handlesMutex);
    return handles.count(h) && h->manager == manager;
}

ScHandle newHandle(bool manager, const std::string& name) {
    auto* h = new ScHandleObject{manager, name};
    std::lock_guard<std::mutex> g(handlesMutex);
    handles.insert(h);
    return h;
}

uint32_t named(const nlohmann::json& s, const char* key, uint32_t fallback,
               std::initializer_list<std::pair<const char*, uint32_t>> names) {
    auto it = s.find(key);
    if (it == s.end())
        return fallback;
    if (it->is_number_unsigned() && it->get<uint64_t>() <= 0xFFFFFFFFull)
        return static_cast<uint32_t>(it->get<uint64_t>());
    if (it->is_string())
        for (const auto& n : names)
            if (it->get<std::string>() == n.first)
                return n.second;
    bad(std::string("services ") + key + " has an unknown value");
}

uint32_t typeOf(const nlohmann::json& s) {
    return named(s, "type", kServiceWin32OwnProcess,
                 {{"kernelDriver", kServiceKernelDriver},
                  {"fileSystemDriver", kServiceFileSystemDriver},
                  {"ownProcess", kServiceWin32OwnProcess},
                  {"shareProcess", kServiceWin32ShareProcess}});
}

uint32_t stateOf(const nlohmann::json& s) {
    return named(s, "state", kServiceStopped,
                 {{"stopped", kServiceStopped},
                  {"startPending", kServiceStartPending},
                  {"stopPending", kServiceStopPending},
                  {"running", kServiceRunning},
                  {"paused", kServicePaused}});
}

uint32_t startTypeOf(const nlohmann::json& s) {
    return named(s, "startType", 3,
                 {{"boot", 0}, {"system", 1}, {"auto", 2}, {"demand", 3}, {"disabled", 4}});
}

std::string text(const nlohmann::json& s, const char* key) {
    auto it = s.find(key);
    if (it == s.end())
        return std::string();
    if (!it->is_string())
        bad(std::string("services ") + key + " must be a text");
    return it->get<std::string>();
}

const nlohmann::json& serviceList(sim::Machine& m) {
    const auto& services = m.section("services");
    if (!services.is_array() && !services.empty())
        bad("section 'services' must be an array");
    for (const auto& s : services)
        if (!s.is_object() || !s.contains("name") || !s["name"].is_string())
            bad("every services entry must be an object with a name");
    return services;
}

// The entry of a service, names compared without regard to case; null when
// the machine has no such service.
const nlohmann::json* findService(sim::Machine& m, const std::string& name) {
    for (const auto& s : serviceList(m))
        if (simtext::upperAscii(s["name"].get<std::string>()) == simtext::upperAscii(name))
            return &s;
    return nullptr;
}

} // namespace

ScHandle openSCManager(const std::u16string& machine, uint32_t, uint32_t& error) {
    if (!machine.empty()) {
        error = kRpcServerUnavailable; // the simulated machine has no network
        return nullptr;
    }
    error = 0;
    return newHandle(true, std::string());
}

ScHandle openService(ScHandle manager, const std::u16string& name, uint32_t, uint32_t& error) {
    if (!valid(manager, true)) {
        error = 6; // ERROR_INVALID_HANDLE
        return nullptr;
    }
    auto& m = sim::Machine::instance();
    std::lock_guard<std::recursive_mutex> g(m.lock());
    const auto* s = name.empty() ? nullptr : findService(m, simtext::toUtf8(name));
    if (!s) {
        error = kErrorServiceDoesNotExist;
        return nullptr;
    }
    // A malformed entry is reported here, before a handle exists that the
    // error would leave open.
    typeOf(*s);
    startTypeOf(*s);
    text(*s, "imagePath");
    text(*s, "displayName");
    error = 0;
    return newHandle(false, (*s)["name"].get<std::string>());
}

bool closeServiceHandle(ScHandle handle) {
    std::lock_guard<std::mutex> g(handlesMutex);
    if (!handles.erase(handle))
        return false;
    delete handle;
    return true;
}

uint32_t enumServicesStatus(ScHandle manager, uint32_t serviceType, uint32_t serviceState,
                            std::vector<ServiceStatusEntry>& services) {
    services.clear();
    if (!valid(manager, true))
        return 6;
    auto& m = sim::Machine::instance();
    std::lock_guard<std::recursive_mutex> g(m.lock());
    for (const auto& s : serviceList(m)) {
        ServiceStatusEntry e;
        e.serviceType = typeOf(s);
        e.currentState = stateOf(s);
        bool active = e.currentState != kServiceStopped;
        if (!(e.serviceType & serviceType))
            continue;
        if (!((active && (serviceState & 1)) || (!active && (serviceState & 2))))
            continue;
        e.serviceName = simtext::fromUtf8(s["name"].get<std::string>());
        e.displayName = simtext::fromUtf8(text(s, "displayName"));
        services.push_back(e);
    }
    return 0;
}

uint32_t queryServiceConfig(ScHandle service, ServiceConfig& config) {
    if (!valid(service, false))
        return 6;
    auto& m = sim::Machine::instance();
    std::lock_guard<std::recursive_mutex> g(m.lock());
    const auto* s = findService(m, service->name);
    if (!s)
        return kErrorServiceDoesNotExist;
    config.serviceType = typeOf(*s);
    config.startType = startTypeOf(*s);
    config.binaryPathName = simtext::fromUtf8(text(*s, "imagePath"));
    config.displayName = simtext::fromUtf8(text(*s, "displayName"));
    return 0;
}

// The simulated manager hands out no database locks.
bool unlockServiceDatabase(ScLock) {
    return false;
}

} // namespace platform
