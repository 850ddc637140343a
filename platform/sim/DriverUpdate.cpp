/*
 * Simulates a driver update for a hardware ID: the request is always recorded, then it fails if no
 * machine device carries that ID or the INF file is missing, and otherwise returns the error and
 * reboot need configured for the machine.
 */
#include "platform/DriverUpdate.h"

#include "platform/sim/CaseFold.h"

#include "platform/sim/Utf16Text.h"
#include "sim/InfReader.h"
#include "sim/Machine.h"
#include "sim/PnpModel.h"
#include <filesystem>

namespace platform {

bool updateDriverForPlugAndPlayDevices(const std::u16string& hardwareId,
                                       const std::u16string& infPath, std::uint32_t flags,
                                       bool& reboot, std::uint32_t& error) {
    sim::pnp::StateLock g;
    auto& st = sim::pnp::state();
    // Recorded before any check, so failed requests are logged too.
    st.records.driverUpdates.push_back(sim::pnp::DriverUpdateRecord{hardwareId, infPath, flags});
    reboot = false;
    bool present = false;
    // Any machine device with a matching hardware ID counts, compared without regard to case.
    for (const auto& d : sim::pnp::pnpSection().devices)
        for (const auto& id : d.hardwareIds)
            present = present || sim::equalNoCase(simtext::fromUtf8(id), hardwareId);
    if (!present) {
        error = kErrorNoSuchDevInst;
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(simcase::hostPathAnyCase(infPath), ec)) {
        error = 2; // the INF is not there
        return false;
    }
    // A configured nonzero error fails every request that passes the checks above.
    if (sim::pnp::pnpSection().updateDriver.error != 0) {
        error = sim::pnp::pnpSection().updateDriver.error;
        return false;
    }
    error = 0;
    reboot = sim::pnp::pnpSection().updateDriver.needsReboot;
    return true;
}

} // namespace platform
