/*
 * Holds the installed command-cache fronts in an atomic pointer, so installing and reading need no
 * lock; setting returns the table it replaced.
 */
#include "projects/SYSMOD/core/commandcachefronts.h"

#include <atomic>

namespace Interface {
namespace SysMod {

namespace {
std::atomic<const CommandCacheFronts*> installedFronts{nullptr};
}

const CommandCacheFronts* SetCommandCacheFronts(const CommandCacheFronts* fronts) {
    return installedFronts.exchange(fronts);
}

const CommandCacheFronts* GetCommandCacheFronts() {
    return installedFronts.load();
}

} // namespace SysMod
} // namespace Interface
