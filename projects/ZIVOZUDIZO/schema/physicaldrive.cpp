/*
 * Holds the physical-drive node and the decoding of a drive's identify data and PHY codes. The
 * constructor publishes the type, device number, LUN and, for a known code, the drive type.
 * Sameness compares the number the drive was discovered with. The key uses the published
 * device-number text, so SetDeviceNumber changes neither sameness nor key. IdentifyPhysicalDrive
 * fills a byte buffer through the controller. The Get*Name functions read that buffer through
 * PhysicalDriveField, which returns 0 for any field the buffer does not fully hold. The remaining
 * functions map PHY and failure codes to attribute value names.
 */
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

#include <cstring>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/COMMON/stringutils.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::PhysicalDrive;

namespace {

// Two codes each map to data (0 and 5) and to spare (1 and 6). An unlisted code gives nullptr, and
// the constructor then publishes no drive type.
const char* DriveTypeValue(std::int32_t code) {
    switch (code) {
    case 0:
    case 5:
        return Names::ATTR_VALUE_DRIVE_TYPE_DATA;
    case 1:
    case 6:
        return Names::ATTR_VALUE_DRIVE_TYPE_SPARE;
    case 2:
        return Names::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED;
    case 3:
        return Names::ATTR_VALUE_DRIVE_TYPE_HBA_MODE;
    case 4:
        return Names::ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING;
    case 7:
        return Names::ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID;
    default:
        return nullptr;
    }
}

// Little-endian field of the identify data; 0 when the buffer does not hold
// all of it.
std::uint32_t PhysicalDriveField(const Common::copy_ptr<unsigned char>& data, std::uint64_t offset,
                                 unsigned width) {
    // The whole field must fit: offset 116 with width 4 needs Size() of at least 120, or the
    // result is 0.
    if (data.Bytes() == nullptr || offset + width > data.Size()) {
        return 0;
    }
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        // Byte i lands at bits 8*i: bytes 0x00, 0x10 at offset 2 give 0x1000 = 4096.
        value |= static_cast<std::uint32_t>(data.Bytes()[offset + i]) << (8 * i);
    }
    return value;
}

bool IsSolidState(const Common::copy_ptr<unsigned char>& data) {
    // Solid state when the 4-byte field at 116 is exactly 1, or when bit 0x20 of the byte at 1222
    // is set. A buffer too short for both reads as not solid state.
    return PhysicalDriveField(data, 116, 4) == 1 || (PhysicalDriveField(data, 1222, 1) & 0x20) != 0;
}

std::string LinkRateSuffix(std::uint8_t code, bool pcie) {
    static const char* const sas[] = {"1_5_GBPS", "3_0_GBPS", "6_0_GBPS", "12_0_GBPS", "22_5_GBPS"};
    static const char* const gen[] = {"PCIE_GEN1", "PCIE_GEN2", "PCIE_GEN3", "PCIE_GEN4",
                                      "PCIE_GEN5"};
    // Codes 8 to 12 index the two tables. For example, code 10 gives "6_0_GBPS" for SAS and
    // "PCIE_GEN3" for PCIe.
    if (code >= 8 && code <= 12) {
        return pcie ? gen[code - 8] : sas[code - 8];
    }
    // Codes 1 to 3 have names only on the non-PCIe path. On PCIe, they and every other code
    // outside 8 to 12 give "UNKNOWN".
    if (!pcie) {
        switch (code) {
        case 1:
            return "PHY_DISABLED";
        case 2:
            return "NEGOTIATION_FAILED";
        case 3:
            return "SATA_SPIN_UP_HOLD";
        default:
            break;
        }
    }
    return "UNKNOWN";
}

struct FailureReason {
    std::uint8_t code;
    const char* suffix;
};

// Searched linearly by GetLastFailureReasonName. Codes missing from the table, such as 0x2C to
// 0x2F or 0x39 to 0x3F, fall to the unknown name.
const FailureReason failureReasons[] = {
    {0x00, "NO_FAILURE"},
    {0x01, "INIT_REPLACEMENT_TOO_SMALL"},
    {0x02, "ERROR_ERASING_RIS"},
    {0x03, "ERROR_SAVING_RIS"},
    {0x04, "FAIL_DRIVE_COMMAND"},
    {0x05, "MARK_BAD_FAILED"},
    {0x06, "MARK_BAD_FAILED_IN_FINISH_REMAP"},
    {0x07, "TIMEOUT"},
    {0x08, "AUTOSENSE_FAILED"},
    {0x09, "MEDIUM_ERROR_1"},
    {0x0A, "MEDIUM_ERROR_2"},
    {0x0B, "NOT_READY_BAD_SENSE"},
    {0x0C, "NOT_READY"},
    {0x0D, "HARDWARE_ERROR"},
    {0x0E, "ABORTED_COMMAND"},
    {0x0F, "WRITE_PROTECTED"},
    {0x10, "SPIN_UP_FAILURE_IN_RECOVER"},
    {0x11, "REBUILD_WRITE_ERROR"},
    {0x12, "HOT_PLUG_REPLACEMENT_TOO_SMALL"},
    {0x13, "BUS_RESET_RECOVERY_ABORTED"},
    {0x14, "HOT_REMOVED"},
    {0x15, "INIT_REQUEST_SENSE_FAILED"},
    {0x16, "INIT_START_UNIT_FAILED"},
    {0x17, "INQUIRY_FAILED"},
    {0x18, "NON_DISK_DEVICE"},
    {0x19, "READ_CAPACITY_FAILED"},
    {0x1A, "INVALID_BLOCK_SIZE"},
    {0x1B, "HOT_PLUG_REQUEST_SENSE_FAILED"},
    {0x1C, "HOT_PLUG_START_UNIT_FAILED"},
    {0x1D, "WRITE_ERROR_AFTER_REMAP"},
    {0x1E, "INIT_RESET_RECOVERY_ABORTED"},
    {0x1F, "DEFERRED_WRITE_ERROR"},
    {0x20, "MISSING_IN_SAVE_RIS"},
    {0x21, "WRONG_REPLACE"},
    {0x22, "GDP_VPD_INQUIRY_FAILED"},
    {0x23, "GDP_MODE_SENSE_FAILED"},
    {0x24, "DRIVE_NOT_IN_48BIT_MODE"},
    {0x25, "HOT_PLUG_DRIVE_TYPE_MIX"},
    {0x26, "INIT_DRIVE_TYPE_MIX"},
    {0x27, "PROTOCOL_ADAPTER_FAILED"},
    {0x28, "FAULTY_ID_BAY_EMPTY"},
    {0x29, "FAULTY_ID_BAY_OCCUPIED"},
    {0x2A, "FAULTY_ID_INVALID_BAY"},
    {0x2B, "WRITE_RETRIES_FAILED"},
    {0x30, "INVALID_TARGET_TSH"},
    {0x31, "CHIM_HUNG_BUS"},
    {0x32, "HOT_PLUG_DOMAIN_VALIDATION_FAILED"},
    {0x33, "INIT_DOMAIN_VALIDATION_FAILED"},
    {0x34, "INIT_HOT_PLUG_PROBE_FAILED"},
    {0x35, "CHIM_SCAN_FAILED"},
    {0x36, "QUEUE_FULL_ON_ZERO"},
    {0x37, "SMART_ERROR_REPORTED"},
    {0x38, "PHY_RESET_FAILED"},
    {0x40, "ONLY_ONE_CTLR_CAN_SEE_DRIVE"},
    {0x41, "KC_VOLUME_FAILED"},
    {0x42, "UNEXPECTED_REPLACEMENT"},
    {0x4C, "PD_SED_QUAL_FAILED"},
    {0x4D, "PD_SED_CMD_FAILED"},
    {0x52, "PD_SED_LOCKOUT"},
    {0x80, "OFFLINE_ERASE"},
    {0x81, "OFFLINE_TOO_SMALL"},
    {0x82, "OFFLINE_DRIVE_TYPE_MIX"},
    {0x83, "OFFLINE_ERASE_COMPLETE"},
};

} // namespace

PhysicalDrive::PhysicalDrive(const std::string& address, std::uint32_t number, std::int32_t type,
                             std::uint8_t lun)
    : ConcreteSCSIDevice(address), ConcreteATADevice(address), deviceNumber(number),
      discoveredNumber(number), lunNumber(lun), driveType(type) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
    // GetKey reads this attribute back, so the key keeps the number given here even after
    // SetDeviceNumber.
    PublishText(*this, Names::ATTR_NAME_DEVICE_NUMBER, Common::ToString(number));
    PublishText(*this, Names::ATTR_NAME_LUN_NUMBER, Common::ToString(lun));
    // An unknown drive-type code leaves the attribute unpublished rather than setting it to empty
    // text.
    if (const char* value = DriveTypeValue(type)) {
        PublishText(*this, Names::ATTR_NAME_DRIVE_TYPE, value);
    }
}

PhysicalDrive::PhysicalDrive(const PhysicalDrive& other)
    : CloneableInherit(other), BMICForwardDevice(), ConcreteSCSIDevice(other),
      ConcreteATADevice(other), DeviceOperationRegistry<PhysicalDrive>(),
      deviceNumber(other.deviceNumber), discoveredNumber(other.discoveredNumber),
      lunNumber(other.lunNumber), driveType(other.driveType) {}

PhysicalDrive::~PhysicalDrive() = default;

bool PhysicalDrive::IsSameDevice(Core::Device& other) {
    // The information read rewrites an actuator's number to its drive's for
    // the commands; a rediscovered actuator still carries the synthetic one.
    auto* drive = dynamic_cast<PhysicalDrive*>(&other);
    return drive != nullptr && drive->discoveredNumber == discoveredNumber;
}

void PhysicalDrive::UpdateFrom(Common::shared_ptr<Core::Device> newer) {
    // The newer drive's attributes are merged in afterwards; what only the
    // earlier reads published goes.
    ClearAttributes();
    if (auto* drive = dynamic_cast<PhysicalDrive*>(newer.get())) {
        // Only the drive type is taken over. The device, discovered and LUN numbers stay, since
        // the drives matched on the discovered number.
        driveType = drive->driveType;
    }
}

std::string PhysicalDrive::GetKey() {
    // Controller id "C", device number attribute "3" and LUN 0 give "C,PD:3.0". With no controller
    // found, the key starts at ",PD:".
    return ControllerKeyFromParent(*this) + ",PD:" + GetAttribute(Names::ATTR_NAME_DEVICE_NUMBER) +
           "." + Common::ToString(lunNumber);
}

Core::OperationReturn PhysicalDrive::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorPhysicalDrive>(*this, visitor);
}

std::uint32_t PhysicalDrive::MakeActuatorDeviceNumber(std::uint32_t drive, std::uint8_t lun) {
    // Drive 2, LUN 1 gives 2 * 1000 + 500 + 1 = 2501.
    return drive * 1000 + 500 + lun;
}

bool PhysicalDrive::IsActuatorDeviceNumber(std::uint32_t number) {
    // Any number of 500 or more counts, so a plain device number of 500 or above would be taken
    // for an actuator number.
    return number >= 500;
}

std::uint32_t PhysicalDrive::GetDriveNumberFromActuatorNumber(std::uint32_t number) {
    // For 2501: (2501 - 500) / 1000 = 2. The LUN, at most 255, never reaches the next thousand and
    // is dropped by the integer division.
    return number < 500 ? 0 : (number - 500) / 1000;
}

Core::OperationReturn IdentifyPhysicalDrive(Common::shared_ptr<Core::Device> /*requester*/,
                                            BMICDevice& controller, std::uint16_t driveNumber,
                                            Common::copy_ptr<unsigned char>& dataOut,
                                            std::uint8_t lun) {
    using Command = SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1>;
    // The command reads into plain bytes from the start, so that its answer
    // is handed out below without a copy of the 3 KB record.
    Command command(driveNumber, lun, 0, Command::Buffer());
    // The raw buffer is sized to the command's record structure. The swap moves the empty buffer
    // given to the constructor into bytes, which is dropped on return.
    Command::Buffer bytes = Command::Buffer::MakeRaw(sizeof(Command::Structure));
    command.dataBuffer.swap(bytes);
    Core::OperationReturn result(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    // result starts as success and is passed to publishCommandStatus with the command and
    // controller. The buffer below is handed out however result ends.
    publishCommandStatus(command, controller, result);
    Common::copy_ptr<unsigned char> data;
    // If the bytes cannot be taken over as they are, they are copied into a new raw buffer of the
    // same size. A zero size or null bytes leave that buffer allocated but unfilled.
    if (!data.TakeRawFrom(command.dataBuffer)) {
        const std::uint64_t size = command.dataBuffer.Size();
        data = Common::copy_ptr<unsigned char>::MakeRaw(size);
        if (size > 0 && command.dataBuffer.Bytes() != nullptr) {
            std::memcpy(data.Bytes(), command.dataBuffer.Bytes(), static_cast<std::size_t>(size));
        }
    }
    // The swap leaves dataOut's earlier contents in the local, which is dropped on return.
    dataOut.swap(data);
    return result;
}

std::string GetInterfaceTypeName(std::uint8_t code) {
    // Codes 3 and 4, and any code not listed, give the unknown interface name.
    switch (code) {
    case 1:
        return Names::ATTR_VALUE_INTERFACE_SATA;
    case 2:
        return Names::ATTR_VALUE_INTERFACE_SAS;
    case 5:
        return Names::ATTR_VALUE_INTERFACE_EXPANDER;
    case 6:
        return Names::ATTR_VALUE_INTERFACE_SEP;
    case 7:
        return Names::ATTR_VALUE_INTERFACE_CONTROLLER;
    case 8:
        return Names::ATTR_VALUE_INTERFACE_SMP;
    case 9:
        return Names::ATTR_VALUE_INTERFACE_NVME_HDD;
    case 255:
        return Names::ATTR_VALUE_INTERFACE_PHY_NOT_CONNECTED;
    default:
        return Names::ATTR_VALUE_INTERFACE_UNKNOWN;
    }
}

std::string GetDriveInterfaceName(const Common::copy_ptr<unsigned char>& identify) {
    // The interface code is the byte at offset 120. A buffer shorter than 121 bytes reads as code
    // 0, and so as unknown.
    const std::uint8_t code = static_cast<std::uint8_t>(PhysicalDriveField(identify, 120, 1));
    std::string text = GetInterfaceTypeName(code);
    // The solid-state test comes first. SATA, SAS and NVMe codes (1, 2, 9) take their SSD names;
    // other codes keep the plain type name.
    if (IsSolidState(identify)) {
        if (code == 1) {
            text = Names::ATTR_VALUE_INTERFACE_SATA_SSD;
        } else if (code == 2) {
            text = Names::ATTR_VALUE_INTERFACE_SAS_SSD;
        } else if (code == 9) {
            text = Names::ATTR_VALUE_INTERFACE_NVME_SSD;
        }
    } else if ((PhysicalDriveField(identify, 103, 1) & 1) == 0 &&
               PhysicalDriveField(identify, 116, 4) == 0) {
        // Reached when the drive is not solid state and both bit 0 of byte 103 and the field at
        // 116 are zero. The three protocol codes then get their UNKNOWN names.
        if (code == 1) {
            text = Names::ATTR_VALUE_INTERFACE_SATA_UNKNOWN;
        } else if (code == 2) {
            text = Names::ATTR_VALUE_INTERFACE_SAS_UNKNOWN;
        } else if (code == 9) {
            text = Names::ATTR_VALUE_INTERFACE_NVME_UNKNOWN;
        }
    }
    // Any name above gets "_4K" when the 16-bit field at offset 2 is 4096. For example, the SAS
    // SSD name becomes that name plus "_4K".
    if (PhysicalDriveField(identify, 2, 2) == 4096) {
        text += "_4K";
    }
    return text;
}

std::string GetDriveInterfaceAndMediaType(const Common::copy_ptr<unsigned char>& identify) {
    const std::uint8_t code = static_cast<std::uint8_t>(PhysicalDriveField(identify, 120, 1));
    // Only SATA, SAS and NVMe codes reach the media tests; every other code is OTHER.
    if (code != 1 && code != 2 && code != 9) {
        return Names::ATTR_VALUE_MEDIA_TYPE_OTHER;
    }
    if (IsSolidState(identify)) {
        return Names::ATTR_VALUE_MEDIA_TYPE_SSD;
    }
    // This is the inverse of the UNKNOWN branch in GetDriveInterfaceName: either value being
    // nonzero means HDD.
    if ((PhysicalDriveField(identify, 103, 1) & 1) != 0 ||
        PhysicalDriveField(identify, 116, 4) != 0) {
        return Names::ATTR_VALUE_MEDIA_TYPE_HDD;
    }
    return Names::ATTR_VALUE_MEDIA_TYPE_OTHER;
}

std::string GetDriveProtocolName(const Common::copy_ptr<unsigned char>& identify) {
    switch (PhysicalDriveField(identify, 120, 1)) {
    case 1:
        return Names::ATTR_VALUE_PROTOCOL_SATA;
    case 2:
        return Names::ATTR_VALUE_PROTOCOL_SAS;
    case 9:
        return Names::ATTR_VALUE_PROTOCOL_NVME;
    default:
        return Names::ATTR_VALUE_PROTOCOL_OTHER;
    }
}

std::string GetShingledMagneticRecordingName(const Common::copy_ptr<unsigned char>& identify) {
    // Bits 11, 12 and 13 of the 4-byte field at 1932 are tested in that order, so with several set
    // the lowest one wins. No bit set, or a buffer too short, gives NONE.
    const std::uint32_t bits = PhysicalDriveField(identify, 1932, 4);
    if (bits & (1u << 11)) {
        return Names::ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_HA;
    }
    if (bits & (1u << 12)) {
        return Names::ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_HM;
    }
    if (bits & (1u << 13)) {
        return Names::ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_DM;
    }
    return Names::ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_NONE;
}

std::string GetLastFailureReasonName(std::uint8_t code) {
    for (const FailureReason& reason : failureReasons) {
        if (reason.code == code) {
            // The name is built from the table suffix at run time: code 0x07 gives
            // "ATTR_VALUE_LAST_FAILURE_REASON_TIMEOUT".
            return std::string("ATTR_VALUE_LAST_FAILURE_REASON_") + reason.suffix;
        }
    }
    return Names::ATTR_VALUE_LAST_FAILURE_REASON_UNKNOWN;
}

std::string GetMaximumLinkRateName(std::uint8_t code, bool pcie) {
    // Code 11 on SAS gives "ATTR_VALUE_MAXIMUM_LINK_RATE_12_0_GBPS". The two functions below
    // differ only in their prefix.
    return "ATTR_VALUE_MAXIMUM_LINK_RATE_" + LinkRateSuffix(code, pcie);
}

std::string GetNegotiatedLinkRateName(std::uint8_t code, bool pcie) {
    return "ATTR_VALUE_NEGOTIATED_LINK_RATE_" + LinkRateSuffix(code, pcie);
}

std::string GetNegotiatedPhysicalLinkRateName(std::uint8_t code, bool pcie) {
    return "ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_" + LinkRateSuffix(code, pcie);
}

} // namespace Schema
