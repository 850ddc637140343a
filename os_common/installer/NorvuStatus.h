#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "os_common/exception_handling/exitStatus.h"
#include "os_common/exception_handling/runtimeExceptionBase.h"

// A map from the engine's internal exit statuses to the four statuses the
// update manager understands (UpdateManagerStatus); Installer::setUpStatusMap
// fills it from ExitStatus::kTable.
class StatusInterface {
public:
    virtual std::int32_t map(std::int32_t status) = 0;
    virtual void add(std::int32_t status, std::int32_t value) = 0;
    virtual void remove(std::int32_t status) = 0;
    virtual bool contains(std::int32_t status) = 0;
    virtual std::string getMessage(std::int32_t updateManagerStatus) = 0;
    virtual ~StatusInterface() = default;
};

namespace Corvane {

class NorvuStatus : public StatusInterface {
public:
    CP_DECLARE_EXCEPTION(UnknownExitStatusException, RuntimeExceptionBase,
                         "The exit status cannot be mapped to any known Norvu status");
    CP_DECLARE_EXCEPTION(InvalidMapOverrideException, RuntimeExceptionBase,
                         "The exit status cannot be re-mapped without first being unmapped");

    NorvuStatus();
    ~NorvuStatus() override;

    // Throws UnknownExitStatusException for a status without a row.
    std::int32_t map(std::int32_t status) override;
    // Throws InvalidMapOverrideException when the status has a row already;
    // the row stays as it was.
    void add(std::int32_t status, std::int32_t value) override;
    // Throws UnknownExitStatusException for a status without a row.
    void remove(std::int32_t status) override;
    bool contains(std::int32_t status) override;
    // The message of an update-manager status; "Unknown" outside 0 to 3.
    std::string getMessage(std::int32_t updateManagerStatus) override;

private:
    std::map<std::int32_t, std::int32_t> statuses;
};

} // namespace Corvane
