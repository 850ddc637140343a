/*
 * Simulates the service control manager over the machine file's services section, plus services
 * that INF installs have added to the shared PnP state. Handles are heap objects registered in a
 * mutex-guarded set, and a flag tells a manager handle apart from a service handle. The valid
 * check requires both membership in the set and the expected kind. Lookups try the loaded section
 * first and then the added services. Any request aimed at a remote machine fails.
 */
#include "platform/Services.h"

#include "platform/WideText.h"
#include "platform/sim/Utf16Text.h"
#include "sim/PnpModel.h"
#include "sim/ServicesSection.h"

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

std::mutex servicesHandlesMutex;
std::set<ScHandleObject*> servicesHandles;

using Service = sim::ServicesSection::Service;

const sim::ServicesSection& machineServices() {
    return sim::Machine::instance().model<sim::ServicesSection>();
}

bool valid(ScHandle h, bool manager) {
    std::lock_guard<std::mutex> g(servicesHandlesMutex);
    // A service handle passed where a manager is expected, or the reverse, fails this check.
    return servicesHandles.count(h) && h->manager == manager;
}

ScHandle servicesNewHandle(bool manager, const std::string& name) {
    auto* h = new ScHandleObject{manager, name};
    std::lock_guard<std::mutex> g(servicesHandlesMutex);
    servicesHandles.insert(h);
    return h;
}

} // namespace

ScHandle openSCManager(const std::u16string& machine, uint32_t, uint32_t& error) {
    if (!machine.empty()) {
        error = kRpcServerUnavailable; // the simulated machine has no network
        return nullptr;
    }
    error = 0;
    return servicesNewHandle(true, std::string());
}

ScHandle openService(ScHandle manager, const std::u16string& name, uint32_t, uint32_t& error) {
    if (!valid(manager, true)) {
        // 6 is the invalid-handle code that enumServicesStatus and queryServiceConfig return as
        // well.
        error = 6; // ERROR_INVALID_HANDLE
        return nullptr;
    }
    // An empty name skips both lookups and ends with kErrorServiceDoesNotExist.
    const Service* s = name.empty() ? nullptr : machineServices().find(platform::wideToUtf8(name));
    if (s) {
        error = 0;
        return servicesNewHandle(false, s->name);
    }
    // A service an INF installed since the machine was loaded.
    if (!name.empty()) {
        sim::pnp::StateLock g;
        if (const auto* added = sim::pnp::addedService(platform::wideToUtf8(name))) {
            error = 0;
            return servicesNewHandle(false, added->name);
        }
    }
    error = kErrorServiceDoesNotExist;
    return nullptr;
}

bool closeServiceHandle(ScHandle handle) {
    std::lock_guard<std::mutex> g(servicesHandlesMutex);
    if (!servicesHandles.erase(handle))
        return false;
    delete handle;
    return true;
}

uint32_t enumServicesStatus(ScHandle manager, uint32_t serviceType, uint32_t serviceState,
                            std::vector<ServiceStatusEntry>& services) {
    services.clear();
    if (!valid(manager, true))
        return 6;
    for (const Service& s : machineServices().all()) {
        ServiceStatusEntry e;
        e.serviceType = s.type;
        e.currentState = s.state;
        // Every state other than stopped counts as active.
        bool active = e.currentState != kServiceStopped;
        if (!(e.serviceType & serviceType))
            continue;
        // Bit 1 of serviceState selects active services and bit 2 selects inactive ones. For
        // example, 3 lists both, and 1 leaves out stopped services.
        if (!((active && (serviceState & 1)) || (!active && (serviceState & 2))))
            continue;
        e.serviceName = simtext::fromUtf8(s.name);
        e.displayName = simtext::fromUtf8(s.displayName);
        services.push_back(e);
    }
    // Services an INF installed since the load: installed, not yet started.
    sim::pnp::StateLock g;
    for (const auto& added : sim::pnp::state().addedServices) {
        // Added services are always reported as stopped, so they appear only when bit 2 is set.
        // Their display name is their service name.
        if (!(added.type & serviceType) || !(serviceState & 2))
            continue;
        ServiceStatusEntry e;
        e.serviceType = added.type;
        e.currentState = kServiceStopped;
        e.serviceName = simtext::fromUtf8(added.name);
        e.displayName = e.serviceName;
        services.push_back(e);
    }
    return 0;
}

uint32_t queryServiceConfig(ScHandle service, ServiceConfig& config) {
    if (!valid(service, false))
        return 6;
    // The loaded section is searched first, so a name present in both places is answered from the
    // machine file.
    const Service* s = machineServices().find(service->name);
    if (!s) {
        sim::pnp::StateLock g;
        const auto* added = sim::pnp::addedService(service->name);
        if (!added)
            return kErrorServiceDoesNotExist;
        config.serviceType = added->type;
        config.startType = added->startType;
        config.binaryPathName = simtext::fromUtf8(added->imagePath);
        config.displayName = simtext::fromUtf8(added->name);
        return 0;
    }
    config.serviceType = s->type;
    config.startType = s->startType;
    config.binaryPathName = simtext::fromUtf8(s->imagePath);
    config.displayName = simtext::fromUtf8(s->displayName);
    return 0;
}

// The simulated manager hands out no database locks.
bool unlockServiceDatabase(ScLock) {
    return false;
}

} // namespace platform
