#pragma once

// Rebuild and expansion progress of a logical drive, shared by the full
// logical-drive read and the progress poll. A total of 0 (an attribute that
// was never published) gives no percentage, and more blocks left than the
// total gives 0 percent rather than a wrapped difference.

#include <cstdint>

#include "projects/ZIVOZUDIZO/operations/answerview.h"

namespace Operations {
namespace LogicalDriveProgress {

// Blocks left of the status answer: the 32-bit field, or its large form when
// the short one is saturated and the large one is set.
inline std::uint64_t BlocksLeft(const AnswerView& status) {
    const std::uint64_t left = status.U32(421);
    const std::uint64_t large = status.U64(988);
    return left == 0xFFFFFFFFu && large != 0 ? large : left;
}

// Percentage of `total` done with `left` to go; false when there is no total.
inline bool PercentComplete(std::uint64_t total, std::uint64_t left, double& percent) {
    if (total == 0) {
        return false;
    }
    const std::uint64_t done = left > total ? 0 : total - left;
    percent = static_cast<double>(done) * 100.0 / static_cast<double>(total);
    return true;
}

// How much of the drive's fault tolerance is back: the drives not being
// rebuilt count whole, the ones being rebuilt by the rebuild percentage.
// False without fault-tolerance drives or with more drives rebuilding than
// it has.
inline bool FaultTolerancePercent(double rebuildPercent, std::uint16_t faultToleranceDrives,
                                  std::uint64_t rebuilding, double& percent) {
    if (faultToleranceDrives == 0 || rebuilding > faultToleranceDrives) {
        return false;
    }
    const double f = faultToleranceDrives;
    percent =
        static_cast<double>(faultToleranceDrives - rebuilding) * (100.0 / f) + rebuildPercent / f;
    return true;
}

} // namespace LogicalDriveProgress
} // namespace Operations
