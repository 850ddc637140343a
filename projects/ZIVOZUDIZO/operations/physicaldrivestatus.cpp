// The drive's status as the rest of the system sees it (the flash engine
// reads "ATTR_NAME_STATUS" before it touches a drive), its RAID suitability
// and the reasons it is not supported.

#include <cstdint>
#include <string>

#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveidentify.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivepublishers.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"

namespace Operations {

namespace {

namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace ID = PhysicalDriveIdentify;

// When the identify record's last failure reason byte equals this code, a failed drive gets the
// FAILED_DUE_TO_PSA status; any other byte gives the plain failed status.
constexpr std::uint8_t kFailureReasonPsa = 0x37;
constexpr unsigned kEraseStateAtController = 1u << 4;
constexpr unsigned kUnsupportedConfigMember = 1u << 6;
// Two bits, 9 and 10 (mask 0x600); the predictive-failure rung needs both set, so w = 0x0200 alone
// does not reach it.
constexpr unsigned kPredictiveFailure = 3u << 9;
constexpr unsigned kRapidParityInitCapable = 1u << 14;

std::string FailedStatus(const AnswerView& id) {
    return id.U8(ID::kLastFailureReason) == kFailureReasonPsa
               ? PD::ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA
               : PD::ATTR_VALUE_STATUS_FAILED;
}

// The block count as the size step reads it.
std::uint64_t BlockCount(const PhysicalDriveVisit& visit) {
    const AnswerView id = visit.Identify();
    std::uint64_t blocks = id.U32(ID::kTotalBlocks);
    // On a controller with big set, an all-ones 32-bit count is replaced by the 64-bit field;
    // without big, 0xFFFFFFFF is returned as it stands.
    if (visit.big && blocks == 0xFFFFFFFFu) {
        blocks = id.U64(ID::kTotalBlocks64);
    }
    return blocks;
}

} // namespace

// Codes 0 to 7 each have their own name; every other code, such as 8 or 255, maps to UNKNOWN,
// which is what PublishDriveStatus publishes for a support code above 7.
std::string GetRvmSupportName(std::uint8_t code) {
    switch (code) {
    case 0:
        return AC::ATTR_VALUE_RVM_SUPPORT_DRIVE_SUPPORTED;
    case 1:
        return AC::ATTR_VALUE_RVM_SUPPORT_SINGLE_PORTED_DRIVE_NOT_SUPPORTED;
    case 2:
        return AC::ATTR_VALUE_RVM_SUPPORT_SATA_DRIVE_NOT_SUPPORTED;
    case 3:
        return AC::ATTR_VALUE_RVM_SUPPORT_SMALLER_CAPACITY_DRIVE_NOT_SUPPORTED;
    case 4:
        return AC::ATTR_VALUE_RVM_SUPPORT_UNRECOGNIZED_DRIVE;
    case 5:
        return AC::ATTR_VALUE_RVM_SUPPORT_UNSUPPORTED_CONFIGURATION_DATA_ON_DRIVE;
    case 6:
        return AC::ATTR_VALUE_RVM_SUPPORT_UNSUPPORTED_BLOCK_SIZE;
    case 7:
        return AC::ATTR_VALUE_RVM_SUPPORT_UNSUPPORTED_SMR_DRIVE;
    default:
        return AC::ATTR_VALUE_RVM_SUPPORT_UNKNOWN;
    }
}

// The rungs are tested in order and the first match picks the status, so a drive that meets the
// failed rung is never reported as predictive failure, not supported or transient, whatever its
// other bits say.
void PublishDriveStatus(PhysicalDriveVisit& visit) {
    Schema::PhysicalDrive& d = visit.drive;
    const AnswerView id = visit.Identify();
    const std::uint16_t w = id.U16(ID::kExtraDriveFlags);
    const std::uint8_t r = id.U8(ID::kExternalArraySupport);
    const std::uint8_t flags = id.U8(ID::kDriveStateFlags);
    std::string status;
    // Failed needs state-flag bits 0 and 1 both clear and no erase state at the controller; e.g.
    // flags 0x04 with w 0 is failed, while flags 0x01 passes on to the next rung.
    if ((flags & 0x03) == 0 && (w & kEraseStateAtController) == 0) {
        status = FailedStatus(id);
    } else if ((w & kPredictiveFailure) == kPredictiveFailure) {
        status = PD::ATTR_VALUE_STATUS_PREDICTIVE_FAILURE;
    } else if ((r >= 2 && r <= 5) || r > 7) {
        status = PD::ATTR_VALUE_STATUS_NOT_SUPPORTED;
        PublishTextValue(d, AC::ATTR_NAME_RVM_SUPPORT, GetRvmSupportName(r));
    } else if (d.HasAttributeValue(PD::ATTR_NAME_TRANSIENT_DATA_DRIVE,
                                   PD::ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE)) {
        status = PD::ATTR_VALUE_STATUS_TRANSIENT_DATA_DRIVE;
    } else if (w & kEraseStateAtController) {
        // A drive being erased keeps the status its own erase reader found.
        if (!visit.erasing) {
            // Both erase cases leave status empty, so the final publish sets nothing and the
            // status written by the controller erase state or by the drive's own erase reader
            // stands.
            PublishControllerEraseState(visit);
        }
    } else if (!visit.erasing) {
        // Reached only when not erasing; an erasing drive without the controller erase bit also
        // ends with an empty status.
        const std::uint8_t more = id.U8(ID::kDriveStateFlags2);
        // Needs bits 0 and 2 both set plus bit 1 or bit 3; e.g. 0x07 or 0x0D give predictive
        // failure, while 0x05 or 0x03 go on to the size test.
        if ((more & 0x05) == 0x05 && (more & 0x0A) != 0) {
            status = PD::ATTR_VALUE_STATUS_PREDICTIVE_FAILURE;
        } else if (BlockCount(visit) != 0) {
            PublishMNPStatistics(visit.parentController, d, id);
            status = PD::ATTR_VALUE_STATUS_OK;
        } else {
            status = PD::ATTR_VALUE_STATUS_SIZE_NOT_VALID;
        }
    }
    // An empty status publishes nothing, leaving any status published earlier in place.
    PublishTextValue(d, PD::ATTR_NAME_STATUS, status);
}

// Handles exactly the codes 6 and 7 that PublishDriveStatus lets through: the drive is typed
// unsupported for RAID and the reason named, while its status is left alone.
void PublishModularStorageSupport(PhysicalDriveVisit& visit) {
    const std::uint8_t r = visit.Identify().U8(ID::kExternalArraySupport);
    if (r == 6 || r == 7) {
        PublishTextValue(visit.drive, PD::ATTR_NAME_DRIVE_TYPE,
                         PD::ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID);
        PublishTextValue(visit.drive, AC::ATTR_NAME_RVM_SUPPORT, GetRvmSupportName(r));
    }
}

void PublishUnsupportedConfigMember(PhysicalDriveVisit& visit) {
    PublishYesNo(visit.drive, PD::ATTR_NAME_UNSUPPORTED_CONFIG_MEMBER,
                 (visit.Identify().U16(ID::kExtraDriveFlags) & kUnsupportedConfigMember) != 0);
}

// Without an array controller, or with one that does not report rapid parity initialization,
// RPI_CAPABLE is not published at all rather than published as false.
void PublishRapidParityInitCapable(PhysicalDriveVisit& visit) {
    if (!visit.arrayController || !visit.arrayController->HasAttributeValue(
                                      AC::ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED,
                                      AC::ATTR_VALUE_RAPID_PARITY_INITIALIZATION_SUPPORTED_TRUE)) {
        return;
    }
    PublishYesNo(visit.drive, PD::ATTR_NAME_RPI_CAPABLE,
                 (visit.Identify().U16(ID::kExtraDriveFlags) & kRapidParityInitCapable) != 0);
}

void PublishRaidExclusions(PhysicalDriveVisit& visit) {
    const AnswerView id = visit.Identify();
    // Skipped when the identify command failed or bit 0 of the state flags is clear.
    if (!visit.ok || !id.Bit8(ID::kDriveStateFlags, 0)) {
        return;
    }
    const std::uint8_t r = id.U8(ID::kExternalArraySupport);
    const std::string& it = visit.interfaceText;
    // The shingled and 4K exclusions count only when the support code is 0; the NVMe exclusion
    // holds for any code.
    const bool shingled =
        r == 0 && visit.shingledText != PD::ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_NONE;
    const bool block4k = r == 0 && !visit.ArrayControllerSays(AC::ATTR_NAME_4K_RAID_SUPPORTED) &&
                         id.U16(ID::kBlockSize) == 4096;
    const bool nvme =
        (it == PD::ATTR_VALUE_INTERFACE_NVME_HDD || it == PD::ATTR_VALUE_INTERFACE_NVME_HDD_4K ||
         it == PD::ATTR_VALUE_INTERFACE_NVME_SSD || it == PD::ATTR_VALUE_INTERFACE_NVME_SSD_4K) &&
        !visit.ArrayControllerSays(AC::ATTR_NAME_CONTROLLER_SUPPORTS_NVME_CONFIGURATION);
    // Nothing is published when no exclusion holds, so a drive type set by an earlier step is
    // kept.
    if (shingled || block4k || nvme) {
        PublishTextValue(visit.drive, PD::ATTR_NAME_DRIVE_TYPE,
                         PD::ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID);
    }
}

void PublishFailedStatus(PhysicalDriveVisit& visit) {
    PublishTextValue(visit.drive, PD::ATTR_NAME_STATUS, FailedStatus(visit.Identify()));
}

void PublishDriveUnsupportedReason(PhysicalDriveVisit& visit) {
    const AnswerView id = visit.Identify();
    const std::uint16_t reasons = id.U16(ID::kUnsupportedReason);
    // Nothing is published when the support code is 0 or no reason bit is set, so the attribute
    // keeps any earlier value.
    if (id.U8(ID::kExternalArraySupport) == 0 || reasons == 0) {
        return;
    }
    const char* const names[] = {
        PD::ATTR_VALUE_DRIVE_UNSUPPORTED_REASON_FORMAT,
        PD::ATTR_VALUE_DRIVE_UNSUPPORTED_REASON_SECURITY,
        PD::ATTR_VALUE_DRIVE_UNSUPPORTED_REASON_BACKPLANE,
        PD::ATTR_VALUE_DRIVE_UNSUPPORTED_REASON_CONTROLLER,
        PD::ATTR_VALUE_DRIVE_UNSUPPORTED_REASON_SWRAID_NVME,
    };
    Core::AttributeValue::List list;
    // Bits 0 to 4 each add their name in bit order; e.g. reasons 0x25 (bits 0, 2 and 5) gives
    // FORMAT, BACKPLANE and then UNKNOWN.
    for (unsigned bit = 0; bit < 5; ++bit) {
        if (reasons >> bit & 1u) {
            list.PushBack(Core::AttributeValue(names[bit]));
        }
    }
    // Any bit above 4 makes reasons exceed 31 and adds a single UNKNOWN, however many such bits
    // are set.
    if (reasons > 31) {
        list.PushBack(Core::AttributeValue(PD::ATTR_VALUE_DRIVE_UNSUPPORTED_REASON_UNKNOWN));
    }
    // A list attribute is set even when empty.
    visit.drive.SetAttribute(
        Core::Attribute(PD::ATTR_NAME_DRIVE_UNSUPPORTED_REASON, Core::AttributeValue(list)));
}

} // namespace Operations
