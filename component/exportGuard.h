#pragma once

#include <cstdint>
#include <exception>

// The update manager is a long-lived service in another module: an exception
// that crossed an export would unwind through frames that know nothing of it
// and take the service down. Every export runs its body through here, so
// whatever is thrown below ends as the export's failure answer (0) and one
// line in the component's logs.
namespace componentExports {

// Writes "[<export>] failed: <what>" to the framework and engineering logs
// when the component object exists. Never throws.
void logFailure(const char* exportName, const char* what) noexcept;

template <typename Body>
std::int32_t guarded(const char* exportName, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        logFailure(exportName, error.what());
    } catch (...) {
        logFailure(exportName, "unknown exception");
    }
    return 0;
}

} // namespace componentExports
