// The surface analysis of a logical drive: parity initialisation, the
// surface scan's passes, errors, reassigned blocks and completion time.

#include <cstdint>
#include <cstdio>
#include <string>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/operations/readlogicaldriveinfo.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;

using DevicePtr = Common::shared_ptr<Core::Device>;

// Whether a per-drive array cut out of the answer lies wholly inside it:
// an array placed outside reads as zeros, which must not pass for entries.
bool MapInside(const DriveMap& map, const AnswerView& answer) {
    // The map's offset is either the array's start itself or, when the map has an offset field
    // width, the position of a field holding that start. A width of 2 reads a 16-bit start and any
    // other nonzero width a 32-bit one. The field must lie in the answer before it is read.
    std::uint64_t at = map.GetOffset();
    const std::uint8_t width = map.GetOffsetFieldWidth();
    if (width != 0) {
        if (!answer.Holds(static_cast<std::size_t>(at), width)) {
            return false;
        }
        at = width == 2 ? answer.U16(static_cast<std::size_t>(at))
                        : answer.U32(static_cast<std::size_t>(at));
    }
    // Written as size <= total - start rather than start + size <= total so that a huge start or
    // size cannot wrap the sum. For example, a 2048-byte answer with start 2000 and size 64 fails,
    // because 64 > 48.
    return at <= answer.Size() && map.GetSize() <= answer.Size() - at;
}

// Drive `n`'s 32-bit entry; false when the array has none for it.
bool DWordEntry(DriveMap& map, const AnswerView& answer, std::uint64_t n, std::uint32_t& out) {
    // The capacity test comes first, so a drive number past the array's entries never reaches the
    // data. The entry is read at byte n * 4 of the map's own data, so drive 3 reads bytes 12 to
    // 15. `out` is written only on success.
    if (n >= map.Capacity() || !MapInside(map, answer)) {
        return false;
    }
    out = AnswerView(map.GetData(), static_cast<std::size_t>(map.GetSize()))
              .U32(static_cast<std::size_t>(n * 4));
    return true;
}

// A completion date (year in bits 16-31, month 8-15, day 0-7) and time of
// day in seconds as text; empty outside the ranges a controller reports.
std::string SurfaceTimestamp(std::uint32_t date, std::uint32_t seconds) {
    // The time of day is split by division. For example, 3725 seconds gives 3725 / 3600 = 1 hour,
    // 125 / 60 = 2 minutes and 5 seconds, printed as 01:02:05.
    const unsigned year = date >> 16;
    const unsigned month = date >> 8 & 0xFFu;
    const unsigned day = date & 0xFFu;
    if (date == 0xFFFFFFFFu || year < 2001 || year > 2099 || month > 12 || day > 31 ||
        seconds >= 86400) {
        return std::string();
    }
    // The checks cap every field, so the text never exceeds 19 characters plus the terminator,
    // well inside 32.
    char text[32];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", static_cast<int>(year),
                  static_cast<int>(month), static_cast<int>(day), static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds % 3600 / 60), static_cast<int>(seconds % 60));
    return text;
}

} // namespace

void ReadLogicalDriveInfo::PublishSurfaceStatusInfo(Schema::LogicalDrive& drive,
                                                    const SurfaceBuffer& surface) {
    // Every attribute this method can publish is removed first. Without this, a value from an
    // earlier read would survive when the new answer lacks this drive's entry. Completed is
    // likewise reset to no and only turns yes when a valid timestamp is published.
    static const char* const stale[] = {
        LD::ATTR_NAME_PARITY_INITIALIZATION_STATUS,
        LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_IN_PROGRESS,
        LD::ATTR_NAME_SURFACE_ANALYSIS_PASS_TIME,
        LD::ATTR_NAME_SURFACE_ANALYSIS_PASS_COUNT,
        LD::ATTR_NAME_SURFACE_ANALYSIS_BLOCKS_REASSIGNED,
        LD::ATTR_NAME_SURFACE_ANALYSIS_UNCORRECTED_ERROR,
        LD::ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE,
        LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETION_TIMESTAMP,
        LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_LAST_PASS_TIME_SECONDS,
    };
    for (const char* name : stale) {
        drive.RemoveAttribute(name);
    }
    PublishYesNo(drive, LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETED, false);

    const AnswerView answer(surface);
    BMICDevice& bmic = static_cast<BMICForwardDevice&>(drive);
    // This number indexes every per-drive array read below, as a byte, a 16-bit or 8-bit flag
    // word, or a 32-bit entry.
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
    // Each attribute needs the drive's own entry: a drive at or beyond an
    // array's entries has none, and zeros must not pass for a clean scan.
    SurfaceLogicalDriveDWords1 passTimes(bmic, surface);
    std::uint32_t passTime = 0;
    // The pass time is read once and used twice. It becomes the last-pass-time when the controller
    // supports completion timestamps, and the pass-time attribute after the RAID and status check.
    const bool hasPassTime = DWordEntry(passTimes, answer, number, passTime);

    const DevicePtr controller = FindParentArrayController(drive.GetSharedThis());
    // The timestamp and last-pass-time are published only when a parent controller exists and
    // reports completion date and time support. The timestamp also needs both the date entry and
    // the seconds entry for this drive.
    if (controller &&
        controller->IsAttributeTrue(AC::ATTR_NAME_SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED)) {
        SurfaceLogicalDriveDWords4 dates(bmic, surface);
        SurfaceLogicalDriveDWords5 times(bmic, surface);
        std::uint32_t date = 0;
        std::uint32_t seconds = 0;
        if (DWordEntry(dates, answer, number, date) && DWordEntry(times, answer, number, seconds)) {
            const std::string stamp = SurfaceTimestamp(date, seconds);
            if (!stamp.empty()) {
                PublishTextValue(
                    drive, LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETION_TIMESTAMP, stamp);
                PublishYesNo(drive, LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETED, true);
            }
        }
        if (hasPassTime) {
            PublishValue(drive, LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_LAST_PASS_TIME_SECONDS,
                         Core::AttributeValue(passTime));
        }
    }

    // RAID 0 and failed drives stop here. Their error, parity, in-progress, pass-time, pass-count
    // and reassigned-block attributes stay removed, and only the completion attributes above may
    // be set.
    if (drive.HasAttributeValue(LD::ATTR_NAME_RAID, LD::ATTR_VALUE_RAID_0) ||
        drive.HasAttributeValue(QM::ATTR_NAME_STATUS, QM::ATTR_VALUE_STATUS_FAILED)) {
        return;
    }

    SurfaceLogicalDriveByteWords flagMap(bmic, surface);
    if (number < flagMap.Capacity() && MapInside(flagMap, answer)) {
        const Common::Any entry = flagMap.GetValue(number);
        const unsigned short* word = entry.Get<unsigned short>();
        const unsigned char* byte = entry.Get<unsigned char>();
        // An entry may hold a 16-bit or an 8-bit word. When it holds neither, flags is 0, which
        // publishes no uncorrected error and not in progress, and no parity status.
        const unsigned flags = word != nullptr ? *word : byte != nullptr ? *byte : 0u;

        // Bit 0x10 marks the previous pass and 0x20 the current one. For example, flags 0x30 gives
        // both passes and 0x20 gives the current pass only.
        const bool previous = (flags & 0x10u) != 0;
        const bool current = (flags & 0x20u) != 0;
        PublishTextValue(
            drive, LD::ATTR_NAME_SURFACE_ANALYSIS_UNCORRECTED_ERROR,
            current && previous ? LD::ATTR_VALUE_SURFACE_ANALYSIS_UNCORRECTED_ERROR_BOTH_PASSES
            : current           ? LD::ATTR_VALUE_SURFACE_ANALYSIS_UNCORRECTED_ERROR_CURRENT_PASS
            : previous          ? LD::ATTR_VALUE_SURFACE_ANALYSIS_UNCORRECTED_ERROR_PREVIOUS_PASS
                                : LD::ATTR_VALUE_SURFACE_ANALYSIS_UNCORRECTED_ERROR_NONE);

        // A parity status is published only when 0x08 is set. Failed (0x02) outranks completed
        // (0x01), which outranks in progress (0x80 or 0x200); otherwise the status is not started.
        // For example, 0x0B has 0x02 and 0x01 set and gives failed.
        if ((flags & 0x08u) != 0) {
            const char* parity = LD::ATTR_VALUE_PARITY_INITIALIZATION_STATUS_NOT_STARTED;
            if ((flags & 0x02u) != 0) {
                parity = LD::ATTR_VALUE_PARITY_INITIALIZATION_STATUS_FAILED;
            } else if ((flags & 0x01u) != 0) {
                parity = LD::ATTR_VALUE_PARITY_INITIALIZATION_STATUS_COMPLETED;
            } else if ((flags & 0x80u) != 0) {
                parity = LD::ATTR_VALUE_PARITY_INITIALIZATION_STATUS_IN_PROGRESS;
            } else if ((flags & 0x200u) != 0) {
                parity = LD::ATTR_VALUE_PARITY_INITIALIZATION_STATUS_IN_PROGRESS;
                // For the 0x200 case, the percentage comes from a per-drive byte array when the
                // 32-bit value at 1430 exceeds 1442. Otherwise it comes from the byte at 1392, but
                // only when the 16-bit value at 1390 equals this drive's number. If neither holds,
                // the status stays in progress with no percentage.
                if (answer.U32(1430) > 1442) {
                    SurfaceLogicalDriveBytes percentages(bmic, surface);
                    if (number < percentages.Capacity() && MapInside(percentages, answer)) {
                        PublishValue(drive, LD::ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE,
                                     Core::AttributeValue(static_cast<unsigned char>(
                                         percentages.GetData()[number])));
                    }
                } else if (answer.U16(1390) == number) {
                    PublishValue(drive, LD::ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE,
                                 Core::AttributeValue(static_cast<unsigned char>(answer.U8(1392))));
                }
            }
            PublishTextValue(drive, LD::ATTR_NAME_PARITY_INITIALIZATION_STATUS, parity);
        }
        // Unlike the parity status, in-progress is published for every drive whose flag entry
        // could be read, whatever bit 0x08 says.
        PublishYesNo(drive, LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_IN_PROGRESS,
                     (flags & 0x100u) != 0);
    }

    if (hasPassTime) {
        PublishValue(drive, LD::ATTR_NAME_SURFACE_ANALYSIS_PASS_TIME,
                     Core::AttributeValue(passTime));
    }
    SurfaceLogicalDriveDWords2 passCounts(bmic, surface);
    std::uint32_t value = 0;
    // `value` is reused for the reassigned count. DWordEntry writes it only on success and
    // publishing happens only then, so a pass count never passes for a reassigned-block total.
    if (DWordEntry(passCounts, answer, number, value)) {
        PublishValue(drive, LD::ATTR_NAME_SURFACE_ANALYSIS_PASS_COUNT, Core::AttributeValue(value));
    }
    SurfaceLogicalDriveDWords3 reassigned(bmic, surface);
    if (DWordEntry(reassigned, answer, number, value)) {
        PublishValue(drive, LD::ATTR_NAME_SURFACE_ANALYSIS_BLOCKS_REASSIGNED,
                     Core::AttributeValue(value));
    }
}

} // namespace Operations
