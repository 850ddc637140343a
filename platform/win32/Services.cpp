/*
 * Wraps the Service Control Manager: opening the manager and services, listing services with their
 * state, reading one service's configuration, and closing handles. Handles travel as opaque
 * ScHandle values, and h casts them back to SC_HANDLE. Open calls return a null handle and put the
 * system error in error. The listing and configuration calls return the error directly, with zero
 * meaning success. Variable-sized results are read into uint64_t vectors, which keeps the buffer
 * aligned for the structures written into it.
 */
#include "platform/Services.h"

#include "platform/win32/Wide.h"

#include <windows.h>

#include <vector>

namespace platform {

namespace {

SC_HANDLE h(ScHandle handle) {
    return reinterpret_cast<SC_HANDLE>(handle);
}

} // namespace

ScHandle openSCManager(const std::u16string& machine, uint32_t access, uint32_t& error) {
    SC_HANDLE mgr = OpenSCManagerW(wide::wOrNull(machine), nullptr, access);
    error = mgr ? 0 : GetLastError();
    return reinterpret_cast<ScHandle>(mgr);
}

ScHandle openService(ScHandle manager, const std::u16string& name, uint32_t access,
                     uint32_t& error) {
    SC_HANDLE svc = OpenServiceW(h(manager), wide::w(name), access);
    error = svc ? 0 : GetLastError();
    return reinterpret_cast<ScHandle>(svc);
}

bool closeServiceHandle(ScHandle handle) {
    return CloseServiceHandle(h(handle)) != 0;
}

uint32_t enumServicesStatus(ScHandle manager, uint32_t serviceType, uint32_t serviceState,
                            std::vector<ServiceStatusEntry>& services) {
    services.clear();
    // The buffer is sized by the first call; a list that grows in between is
    // read on by the resume handle.
    std::vector<uint64_t> buf;
    DWORD resume = 0;
    for (;;) {
        DWORD needed = 0, count = 0;
        DWORD bytes = static_cast<DWORD>(buf.size() * sizeof(uint64_t));
        BOOL ok = EnumServicesStatusExW(h(manager), SC_ENUM_PROCESS_INFO, serviceType, serviceState,
                                        buf.empty() ? nullptr : reinterpret_cast<BYTE*>(buf.data()),
                                        bytes, &needed, &count, &resume, nullptr);
        DWORD err = ok ? 0 : GetLastError();
        if (!ok && err != ERROR_MORE_DATA)
            return err;
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buf.data());
        // On the first pass the buffer is empty and entries is null, so nothing is copied until
        // the buffer has been sized.
        for (DWORD i = 0; i < count && entries; ++i) {
            ServiceStatusEntry e;
            e.serviceName = wide::u(entries[i].lpServiceName);
            e.displayName = wide::u(entries[i].lpDisplayName);
            e.serviceType = entries[i].ServiceStatusProcess.dwServiceType;
            e.currentState = entries[i].ServiceStatusProcess.dwCurrentState;
            services.push_back(e);
        }
        if (ok)
            return 0;
        if (count == 0 && needed <= bytes)
            return err; // no progress possible
        // Example: needed 1000 gives 126 elements, or 1008 bytes; the extra element covers a size
        // that is not a multiple of eight. The resume handle keeps the position, so entries
        // already copied are not returned again.
        buf.assign(needed / sizeof(uint64_t) + 1, 0);
    }
}

uint32_t queryServiceConfig(ScHandle service, ServiceConfig& config) {
    DWORD needed = 0;
    if (!QueryServiceConfigW(h(service), nullptr, 0, &needed)) {
        DWORD err = GetLastError();
        if (err != ERROR_INSUFFICIENT_BUFFER && err != ERROR_MORE_DATA)
            return err;
    }
    // This uses the same rounding as the listing: needed divided by eight, plus one element, so
    // the second call gets at least the size the first one asked for.
    std::vector<uint64_t> buf(needed / sizeof(uint64_t) + 1);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (!QueryServiceConfigW(h(service), cfg, static_cast<DWORD>(buf.size() * sizeof(uint64_t)),
                             &needed))
        return GetLastError();
    config.serviceType = cfg->dwServiceType;
    config.startType = cfg->dwStartType;
    config.binaryPathName = wide::u(cfg->lpBinaryPathName);
    config.displayName = wide::u(cfg->lpDisplayName);
    return 0;
}

bool unlockServiceDatabase(ScLock lock) {
    return UnlockServiceDatabase(reinterpret_cast<SC_LOCK>(lock)) != 0;
}

} // namespace platform
