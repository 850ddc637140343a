// The three functions the update manager calls. Their C names are fixed; the
// library exports nothing else.

#include <cstdint>

#include "component/componentMain.h"
#include "component/exportGuard.h"
#include "component/exports.h"
#include "component/loadEntry.h"

namespace {

// char16 and char16_t are both 16-bit types here, so the pointer is reinterpreted in place and
// nothing is copied; a null language stays null.
const char16_t* text16(const char16* text) {
    return reinterpret_cast<const char16_t*>(text);
}

} // namespace

void componentExports::logFailure(const char* exportName, const char* what) noexcept {
    try {
        ComponentMain* component = ComponentMain::peekInstance();
        // peekInstance is used so that logging a failure never creates a component.
        if (component != nullptr) {
            component->getLogger().log(ComponentLogger::ToFunction | ComponentLogger::ToFile,
                                       "[%s] failed: %s\n", exportName, what);
        }
    } catch (...) {
        // The log itself failed: the export's 0 is all that can be said.
    }
}

extern "C" {

std::int32_t GetInterfaceVersion(std::int32_t* version) {
    if (version == nullptr) {
        return 0;
    }
    *version = 100;
    return 1;
}

std::int32_t GetProperty(std::uint32_t type, void* buffer, std::uint32_t size,
                         const char16* language) {
    // A null buffer answers 0 without creating the component; any other call goes through
    // getInstance, which creates the component on first use.
    if (buffer == nullptr) {
        return 0;
    }
    return componentExports::guarded("GetProperty", [&] {
        return ComponentMain::getInstance()->GetProperty(static_cast<int>(type), buffer, size,
                                                         text16(language));
    });
}

std::int32_t Install(std::uint32_t value1, std::uintptr_t value2, char16* message,
                     std::uint32_t messageSize, const char16* language) {
    if (message == nullptr) {
        return 0;
    }
    // The flag is set before the guarded body runs, so it is recorded even when Install then
    // throws or answers 0.
    componentEntry::installCalled = 1;
    // Whatever Install throws ends here as 0 and one logged line; Install's own status, from 0 to
    // 3, passes through unchanged.
    return componentExports::guarded("Install", [&] {
        return ComponentMain::getInstance()->Install(
            static_cast<int>(value1), static_cast<intptr_t>(value2),
            reinterpret_cast<char16_t*>(message), static_cast<int>(messageSize), text16(language));
    });
}

} // extern "C"
