#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// COM start and stop for the calling thread, shared by every component part
// that needs COM (the WMI session, the Tessaro client library). Results are
// HRESULTs: 0 S_OK, 1 S_FALSE (already started on this thread), negative
// values are failures.
//
// Process-wide COM security can be set once: the first caller's values hold
// for the whole process and later calls get kComSecurityAlreadySet.

constexpr std::int32_t kComOk = 0;
constexpr std::int32_t kComAlreadyStarted = 1; // S_FALSE
constexpr std::int32_t kComSecurityAlreadySet = static_cast<std::int32_t>(0x80010119u);
constexpr std::int32_t kComChangedMode = static_cast<std::int32_t>(0x80010106u);

// Authentication levels, impersonation levels and capabilities of the security call.
constexpr std::uint32_t kComAuthnLevelDefault = 0;
constexpr std::uint32_t kComAuthnLevelPacketPrivacy = 6;
constexpr std::uint32_t kComImpLevelImpersonate = 3;
constexpr std::uint32_t kComCapabilitiesNone = 0;
constexpr std::uint32_t kComCapabilitiesSecureRefs = 2;

class Com {
public:
    virtual ~Com() = default;
    // CoInitializeEx(nullptr, COINIT_MULTITHREADED).
    virtual std::int32_t initializeMultithreaded() = 0;
    // CoInitializeSecurity with no descriptor, -1 authentication services, no
    // service list, no authentication list and no reserved values.
    virtual std::int32_t initializeSecurity(std::uint32_t authnLevel, std::uint32_t impLevel,
                                            std::uint32_t capabilities) = 0;
    // CoUninitialize.
    virtual void uninitialize() = 0;
};

// The backend of this build.
Com& systemCom();

namespace detail {
inline std::atomic<Com*> comOverride{nullptr};
}

// Puts another implementation in place of the backend (nullptr restores it)
// and returns the one it replaced. Meant for tests.
inline Com* setCom(Com* replacement) {
    return detail::comOverride.exchange(replacement);
}

inline Com& com() {
    Com* o = detail::comOverride.load();
    return o ? *o : systemCom();
}

inline std::int32_t comInitializeEx() {
    return com().initializeMultithreaded();
}
inline std::int32_t comInitializeSecurity(std::uint32_t authnLevel, std::uint32_t impLevel,
                                          std::uint32_t capabilities) {
    return com().initializeSecurity(authnLevel, impLevel, capabilities);
}
inline void comUninitialize() {
    com().uninitialize();
}

} // namespace platform
