/*
 * Forwards the COM setup calls to the system and returns their HRESULTs unchanged. The one shared
 * instance comes from systemCom.
 */
#include "platform/Com.h"
#include "platform/Module.h"

#include <windows.h>

#include <objbase.h>

namespace platform {

namespace {

class WindowsCom : public Com {
public:
    std::int32_t initializeMultithreaded() override {
        return CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    std::int32_t initializeSecurity(std::uint32_t authnLevel, std::uint32_t impLevel,
                                    std::uint32_t capabilities) override {
        // A service count of -1 lets COM choose the authentication services, and no security
        // descriptor is given.
        return CoInitializeSecurity(nullptr, -1, nullptr, nullptr, authnLevel, impLevel, nullptr,
                                    capabilities, nullptr);
    }
    void uninitialize() override { CoUninitialize(); }
};

} // namespace

Com& systemCom() {
    static platform::LibraryStatic<WindowsCom> com;
    return *com;
}

} // namespace platform
