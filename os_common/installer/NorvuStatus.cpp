/*
 * Keeps the status rows in a std::map from internal exit status to update-manager status, with at
 * most one row per status. Looking up or removing a missing status throws, and so does a second
 * add for the same status, instead of failing quietly. getMessage turns an update-manager status
 * into a fixed text for the user.
 */
#include "os_common/installer/NorvuStatus.h"

namespace Corvane {

NorvuStatus::NorvuStatus() = default;

NorvuStatus::~NorvuStatus() = default;

std::int32_t NorvuStatus::map(std::int32_t status) {
    const auto found = statuses.find(status);
    if (found == statuses.end()) {
        throw UnknownExitStatusException(__FILE__, __LINE__)
            << "Attempted to map status " << status;
    }
    return found->second;
}

// The check comes first so that an existing row is reported with its current value and never
// replaced; to change a row, remove it and then add it again.
void NorvuStatus::add(std::int32_t status, std::int32_t value) {
    const auto found = statuses.find(status);
    if (found != statuses.end()) {
        throw InvalidMapOverrideException(__FILE__, __LINE__)
            << "Existing map: " << status << " => " << found->second;
    }
    statuses.emplace(status, value);
}

void NorvuStatus::remove(std::int32_t status) {
    const auto found = statuses.find(status);
    if (found == statuses.end()) {
        throw UnknownExitStatusException(__FILE__, __LINE__)
            << "Attempted to map status " << status;
    }
    statuses.erase(found);
}

bool NorvuStatus::contains(std::int32_t status) {
    return statuses.find(status) != statuses.end();
}

// Only the four UpdateManagerStatus values have a text; any other number, an internal exit status
// included, gives Unknown.
std::string NorvuStatus::getMessage(std::int32_t updateManagerStatus) {
    switch (updateManagerStatus) {
    case UpdateManagerStatus::FatalError:
        return "A fatal error occurred. See engineering log for details.";
    case UpdateManagerStatus::Success:
        return "Selected devices updated successfully.";
    case UpdateManagerStatus::RebootRequired:
        return "A reboot is required to complete update.";
    case UpdateManagerStatus::NotAttempted:
        return "Update not attempted (or interrupted). All selected devices are either "
               "up-to-date or have newer versions installed.";
    default:
        return "Unknown";
    }
}

} // namespace Corvane
