/*
 * Polls a logical drive's expansion or rebuild progress. visit clears the previous progress
 * attributes, senses the drive status past the cache and publishes the status name. It then
 * derives blocks left and percentages from the answer according to the status, putting each
 * progress value both on the drive and into the result. The filter admits only drives that already
 * carry the status, both block sizes and a blocks-left attribute, so polling relies on attributes
 * set by an earlier read.
 */
#include "projects/ZIVOZUDIZO/operations/readexpandrebuildinfo.h"

#include <cstring>

#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/logicaldriveprogress.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

namespace {

namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace QM = Interface::QUORMod;

// Gives 0 when the attribute is absent.
std::uint64_t ExpandRebuildNumber(const Core::Device& device, const std::string& name) {
    std::uint64_t value = 0;
    if (device.HasAttribute(name)) {
        Common::ParseInt64(value, device.GetAttribute(name));
    }
    return value;
}

// Progress goes on the drive and into the result, where a poller reads it.
void PublishBoth(Schema::LogicalDrive& drive, Core::OperationReturn& result,
                 const std::string& name, const std::string& text) {
    const Core::Attribute attribute(name, Core::AttributeValue(text));
    Core::AttributePublisher::PublishNonEmpty(drive, attribute, false);
    Core::AttributePublisher::PublishNonEmpty(result, attribute, false);
}

} // namespace

ReadExpandRebuildInfo::ReadExpandRebuildInfo() : Core::DeviceOperation(0) {}

ReadExpandRebuildInfo::~ReadExpandRebuildInfo() = default;

Core::OperationReturn ReadExpandRebuildInfo::visit(Schema::LogicalDrive& drive) {
    static const char* const progress[] = {
        LD::ATTR_NAME_BLOCKS_LEFT_TO_EXPAND,
        LD::ATTR_NAME_BLOCKS_LEFT_TO_REBUILD,
        LD::ATTR_NAME_EXPAND_PERCENT_COMPLETE,
        LD::ATTR_NAME_REBUILD_PERCENT_COMPLETE,
        LD::ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE,
    };
    // Clearing first means a drive whose state has moved on shows no stale progress. A drive left
    // in a state that publishes no blocks-left value is then no longer admitted by the filter
    // below.
    for (const char* name : progress) {
        drive.RemoveAttribute(name);
    }
    BMICDevice& bmic = static_cast<BMICForwardDevice&>(drive);
    SenseLogicalDriveStatus command(Schema::LogicalDrive::GetDriveNumber(drive));
    // A poll must see the controller's progress, not a cached answer.
    command.SetBypassCache(true);
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    // On failure the progress attributes stay removed, and the result is returned as
    // ExecuteCommand left it.
    if (!ExecuteCommand(command, bmic, result)) {
        return result;
    }
    // The status name is derived from a separate raw byte copy of the answer; the answer's own
    // buffer is still read below for blocks left and the rebuilding drives.
    Common::copy_ptr<unsigned char> raw =
        Common::copy_ptr<unsigned char>::MakeRaw(command.dataBuffer.Size());
    std::memcpy(raw.Bytes(), command.dataBuffer.Bytes(),
                static_cast<std::size_t>(command.dataBuffer.Size()));
    const std::string status = Schema::GetLogicalDriveStatusName(raw);
    // The status goes on the drive only, not into the result.
    Core::AttributePublisher::PublishNonEmpty(
        drive, Core::Attribute(QM::ATTR_NAME_STATUS, Core::AttributeValue(status)), false);
    const AnswerView answer(command.dataBuffer);
    const std::uint64_t left = LogicalDriveProgress::BlocksLeft(answer);
    const std::string leftText = Common::ToString(static_cast<unsigned long long>(left));
    double percent = 0;
    if (status == LD::ATTR_VALUE_STATUS_RECOVERING) {
        // Rebuild percentages are taken against blocks per drive; if PercentComplete fails, only
        // the blocks left are published.
        if (LogicalDriveProgress::PercentComplete(
                ExpandRebuildNumber(drive, LD::ATTR_NAME_BLOCKS_PER_DRIVE), left, percent)) {
            LogicalDriveStatusRebuildingDrives map(bmic, command.dataBuffer);
            // The fault-tolerance count is cut to 16 bits before use.
            const std::uint16_t f = static_cast<std::uint16_t>(
                ExpandRebuildNumber(drive, LD::ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE));
            double tolerance = 0;
            // Fault-tolerance progress follows from the rebuild percent, the drives needed for
            // fault tolerance and how many drives the answer lists as rebuilding.
            if (LogicalDriveProgress::FaultTolerancePercent(percent, f, map.Count(), tolerance)) {
                PublishBoth(drive, result, LD::ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE,
                            Common::DoubleToString(tolerance));
            }
            PublishBoth(drive, result, LD::ATTR_NAME_REBUILD_PERCENT_COMPLETE,
                        Common::DoubleToString(percent));
        }
        PublishBoth(drive, result, LD::ATTR_NAME_BLOCKS_LEFT_TO_REBUILD, leftText);
    } else if (status == LD::ATTR_VALUE_STATUS_READY_FOR_RECOVERY) {
        // A drive waiting to recover reports 0 percent and no blocks left.
        PublishBoth(drive, result, LD::ATTR_NAME_REBUILD_PERCENT_COMPLETE,
                    Common::DoubleToString(0.0));
    } else if (status == LD::ATTR_VALUE_STATUS_EXPANDING ||
               status == LD::ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING ||
               status == LD::ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION) {
        // Expansion, rekeying and encryption migration share one progress measure, taken against
        // the useable blocks.
        if (LogicalDriveProgress::PercentComplete(
                ExpandRebuildNumber(drive, LD::ATTR_NAME_USEABLE_BLOCKS), left, percent)) {
            PublishBoth(drive, result, LD::ATTR_NAME_EXPAND_PERCENT_COMPLETE,
                        Common::DoubleToString(percent));
        }
        PublishBoth(drive, result, LD::ATTR_NAME_BLOCKS_LEFT_TO_EXPAND, leftText);
    } else if (status == LD::ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION) {
        PublishBoth(drive, result, LD::ATTR_NAME_EXPAND_PERCENT_COMPLETE,
                    Common::DoubleToString(0.0));
    }
    return result;
}

std::string ReadExpandRebuildInfo::GetOperationName() {
    return LD::OPERATION_READ_EXPAND_REBUILD_INFO;
}

int ReadExpandRebuildInfo::GetCategory() {
    return CATEGORY_READ;
}

Core::FilterReturn ReadExpandRebuildInfoFilter::Evaluate(Common::shared_ptr<Core::Device> device) {
    // A null device is also not applicable.
    Core::FilterReturn verdict;
    // Only a drive that the full read found rebuilding or expanding.
    const bool applies = device && device->HasAttribute(QM::ATTR_NAME_STATUS) &&
                         device->HasAttribute(LD::ATTR_NAME_BLOCKS_PER_DRIVE) &&
                         device->HasAttribute(LD::ATTR_NAME_USEABLE_BLOCKS) &&
                         (device->HasAttribute(LD::ATTR_NAME_BLOCKS_LEFT_TO_EXPAND) ||
                          device->HasAttribute(LD::ATTR_NAME_BLOCKS_LEFT_TO_REBUILD));
    if (!applies) {
        verdict.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
    }
    return verdict;
}

Common::shared_ptr<Core::Filter> ReadExpandRebuildInfo::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new ReadExpandRebuildInfoFilter());
}

} // namespace Operations
