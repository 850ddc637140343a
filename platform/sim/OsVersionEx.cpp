/*
 * Answers the version calls from the pnp model's OS details. details() copies them under the state
 * lock on each call, so each call works from one consistent copy.
 */
#include "platform/OsInfo.h"

#include "platform/sim/Utf16Text.h"
#include "sim/Machine.h"
#include "sim/PnpModel.h"

namespace platform {

namespace {

sim::pnp::OsDetails details() {
    sim::pnp::StateLock g;
    return sim::pnp::osDetails();
}

} // namespace

bool getVersionEx(OsVersionInfo& info) {
    const auto d = details();
    info.major = d.major;
    info.minor = d.minor;
    info.build = d.build;
    info.platformId = d.platformId;
    info.servicePackText = simtext::fromUtf8(d.servicePackText);
    return true;
}

bool systemKernelLoadable() {
    return true;
}

// The four inputs are ignored, and the product type comes from the details alone.
bool getProductInfo(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::uint32_t& productType) {
    const auto d = details();
    if (!d.productInfoAvailable)
        return false;
    productType = d.productType;
    return true;
}

int systemMetric(int index) {
    // Only the server R2 metric is answered; every other index gives 0.
    if (index == kSmServerR2)
        return details().serverR2 ? 1 : 0;
    return 0;
}

bool rtlGetNtVersionNumbers(std::uint32_t& major, std::uint32_t& minor, std::uint32_t& build) {
    const auto d = details();
    if (!d.runtimeAvailable)
        return false;
    // Without runtime numbers of its own, the call reports the main version.
    major = d.runtimeGiven ? d.runtimeMajor : d.major;
    minor = d.runtimeGiven ? d.runtimeMinor : d.minor;
    // The kernel marks a free build in the top bits, as the real call does.
    build = (d.runtimeGiven ? d.runtimeBuild : d.build) | 0xF0000000u;
    return true;
}

std::uint32_t getVersion() {
    const auto d = details();
    // Major fills the low byte, minor the next, and build 15 bits from bit 16. For example, 6.1
    // build 7601 gives 0x1DB10106.
    return (d.major & 0xFF) | ((d.minor & 0xFF) << 8) | ((d.build & 0x7FFF) << 16);
}

} // namespace platform
