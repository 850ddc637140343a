#pragma once

#include <cstddef>
#include <cstdint>

// The exit statuses a run can end with, which of them wins when devices,
// tasks and roads end differently, and what the update manager receives for
// each. The engine's outcome exceptions carry these values; the installer
// keeps the winner and the component hands on its mapped value.

namespace Corvane {

// The four statuses the update manager understands.
namespace UpdateManagerStatus {
constexpr std::int32_t FatalError = 0;
constexpr std::int32_t Success = 1;
constexpr std::int32_t RebootRequired = 2;
constexpr std::int32_t NotAttempted = 3;
} // namespace UpdateManagerStatus

namespace ExitStatus {

// Nothing left to flash, or a road flashed at once.
constexpr std::int32_t Completed = 0;
constexpr std::int32_t FlashNotRequired = 2;
// Discovery only, nothing to flash, or only refused downgrades.
constexpr std::int32_t NoFlashAttempted = 3;
// The run ended before any flash (help text, or never started).
constexpr std::int32_t NotStarted = 10;
// The new firmware runs.
constexpr std::int32_t ImmediateSuccess = 20;
// The new firmware runs after a reboot or power cycle.
constexpr std::int32_t DeferredSuccess = 21;
// Taken but not confirmed; may run after a reboot.
constexpr std::int32_t DeferredSuccessWithLog = 101;
constexpr std::int32_t Interrupted = 102;
// A status check refused the flash.
constexpr std::int32_t NotAllowed = 103;
// A step of the run failed, or not every task ended.
constexpr std::int32_t RunFailed = 106;
constexpr std::int32_t FlashFailed = 107;
constexpr std::int32_t CommandFailed = 130;
constexpr std::int32_t UnexpectedError = 140;
constexpr std::int32_t InternalError = 150;

struct Row {
    std::int32_t status;
    const char* name;
    std::int32_t updateManager;
};

// Every status, lowest rank first: of two outcomes the later row wins, so a
// failure outranks any success and an interrupted flash outranks a deferred
// one.
constexpr Row kTable[] = {
    {Completed, "Completed", UpdateManagerStatus::Success},
    {FlashNotRequired, "FlashNotRequired", UpdateManagerStatus::NotAttempted},
    {NoFlashAttempted, "NoFlashAttempted", UpdateManagerStatus::NotAttempted},
    {NotStarted, "NotStarted", UpdateManagerStatus::NotAttempted},
    {ImmediateSuccess, "ImmediateSuccess", UpdateManagerStatus::Success},
    {DeferredSuccess, "DeferredSuccess", UpdateManagerStatus::RebootRequired},
    {DeferredSuccessWithLog, "DeferredSuccessWithLog", UpdateManagerStatus::RebootRequired},
    {Interrupted, "Interrupted", UpdateManagerStatus::NotAttempted},
    {NotAllowed, "NotAllowed", UpdateManagerStatus::FatalError},
    {RunFailed, "RunFailed", UpdateManagerStatus::FatalError},
    {FlashFailed, "FlashFailed", UpdateManagerStatus::FatalError},
    {CommandFailed, "CommandFailed", UpdateManagerStatus::FatalError},
    {UnexpectedError, "UnexpectedError", UpdateManagerStatus::FatalError},
    {InternalError, "InternalError", UpdateManagerStatus::FatalError},
};

// Whether an outcome of status `candidate` replaces the one of status
// `current` as the run's outcome. The rank is the value itself, which the
// table's order keeps.
constexpr bool outranks(std::int32_t candidate, std::int32_t current) {
    return candidate > current;
}

constexpr bool tableInRankOrder() {
    for (std::size_t i = 1; i < sizeof kTable / sizeof kTable[0]; ++i) {
        if (!outranks(kTable[i].status, kTable[i - 1].status)) {
            return false;
        }
    }
    return true;
}
static_assert(tableInRankOrder(), "the table lists the statuses lowest rank first");

} // namespace ExitStatus
} // namespace Corvane
