// Health logs, wear, authentication and temperatures of the drive: what the
// identify record and a few cheap reads tell about how close the drive is to
// failing.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveidentify.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivepublishers.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/operations/wearestimate.h"

namespace Operations {

// The controller vendor whose drives report no usable maximum temperature.
const char* const kNoMaximumTemperatureVendor = "Halvane";

namespace {

namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;
namespace ID = PhysicalDriveIdentify;

// Bit positions, counted from the least significant bit, that are passed to AnswerView's Bit8 and
// Bit32 or used as shift counts on the extra drive flags word.
constexpr unsigned kHealthLogPresent = 0; // bit of the drive state flags
constexpr unsigned kHealthFlagLog = 18;   // bits of the drive flags
constexpr unsigned kHealthFlagExtendedLog = 19;
constexpr unsigned kHealthExtraWearoutTrip = 9; // bits of the extra drive flags
constexpr unsigned kHealthExtraGasGauge = 10;
// Top bit of the endurance word. When it is set, the low bits are not read as a utilisation: a
// word of 0x8005 publishes log full and no utilisation.
constexpr std::uint16_t kHealthWearLogFull = 0x8000;

// printf's %f always gives six digits after the point, so 0.42 becomes "0.420000". snprintf
// truncates a longer text rather than writing past the 64 bytes.
std::string HealthSixDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// Returns an empty string when there is no array controller or the attribute is unset, so callers
// can compare against an expected value without checking either case.
std::string HealthControllerText(const PhysicalDriveVisit& visit, const std::string& name) {
    const Core::Device* a = visit.arrayController.get();
    return a && a->HasAttribute(name) ? a->GetAttribute(name) : std::string();
}

// The support flag is published as yes or no first. Only when it is set are the log-full flag,
// power-on hours, wear-out trip and, for a log that is not full, the utilisation published. An
// endurance word of 250 gives utilisation 2.5, published as "2.500000".
void ReadHealthGasGauge(PhysicalDriveVisit& visit) {
    Schema::PhysicalDrive& d = visit.drive;
    const AnswerView b = visit.Identify();
    const std::uint16_t w = b.U16(ID::kExtraDriveFlags);
    const bool gasGauge = (w >> kHealthExtraGasGauge & 1u) != 0;
    PublishYesNo(d, PD::ATTR_NAME_EXINFO_SUPPORTED, gasGauge);
    if (!gasGauge) {
        return;
    }
    const std::uint16_t e = b.U16(ID::kEnduranceUsed);
    const bool full = (e & kHealthWearLogFull) != 0;
    PublishYesNo(d, PD::ATTR_NAME_EXINFO_LOG_FULL, full);
    const std::uint16_t hours = b.U16(ID::kPowerOnHours);
    PublishTextValue(d, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS, std::to_string(hours));
    const bool trip = (w >> kHealthExtraWearoutTrip & 1u) != 0;
    PublishYesNo(d, PD::ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT, trip);
    // This stays 0 when the log is full, so a full log still reaches PublishWearEstimate with zero
    // utilisation unless the trip bit is set.
    double utilisation = 0;
    if (!full) {
        utilisation = e / 100.0;
        PublishTextValue(d, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION, HealthSixDecimals(utilisation));
    }
    // A drive whose wear-out trip bit is set gets no wear estimate.
    if (!trip) {
        PublishWearEstimate(utilisation, hours, d);
    }
}

// SAS solid-state drives without gas gauge: pages 11h and 15h.
void ReadHealthScsiWear(Schema::PhysicalDrive& d, double& utilisation, std::uint64_t& hours) {
    // The two log-page reads are independent. A failing read leaves its output argument untouched,
    // and the other read can still publish.
    SCSIDevice& scsi = d;
    std::uint8_t media[12] = {};
    ReadSSMLogPage mediaPage(media);
    if (mediaPage.Execute(scsi)) {
        // Byte 11 of the media page is taken as the utilisation directly, so 37 publishes
        // "37.000000".
        utilisation = media[11];
        PublishTextValue(d, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION, HealthSixDecimals(utilisation));
    }
    std::uint8_t scan[20] = {};
    ReadPDLogPage scanPage(scan);
    if (scanPage.Execute(scsi)) {
        // The command leaves the minutes in host order; the hours are kept
        // whole (a 16-bit cut turns 66666 hours into 1130).
        std::uint32_t minutes = 0;
        std::memcpy(&minutes, scan + 8, sizeof minutes);
        // Integer division drops the remainder: 4,000,019 minutes give 66,666 hours.
        hours = minutes / 60u;
        PublishTextValue(d, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS, std::to_string(hours));
    }
}

} // namespace

// Only interface texts containing "NVME" are handled. Each log's support needs the log-present
// state bit as well as its own drive flag. The logs are then read only when the array controller
// is a BMIC device.
void ReadDriveHealthLogs(PhysicalDriveVisit& visit) {
    Schema::PhysicalDrive& d = visit.drive;
    if (visit.interfaceText.find("NVME") == std::string::npos) {
        return;
    }
    const AnswerView b = visit.Identify();
    const bool present = b.Bit8(ID::kDriveStateFlags, kHealthLogPresent);
    const bool health = present && b.Bit32(ID::kDriveFlags, kHealthFlagLog);
    const bool extended = present && b.Bit32(ID::kDriveFlags, kHealthFlagExtendedLog);
    PublishYesNo(d, PD::ATTR_NAME_DRIVE_HEALTH_LOG_SUPPORT, health);
    PublishYesNo(d, PD::ATTR_NAME_DRIVE_HEALTH_LOG_EXTENDED_SUPPORT, extended);
    BMICDevice* bmic = dynamic_cast<BMICDevice*>(visit.arrayController.get());
    if (bmic == nullptr) {
        return;
    }
    // The number comes from the drive's device-number attribute; when that attribute is missing,
    // an empty string is passed to the conversion.
    const std::uint16_t number = Common::StringToInt16(
        d.HasAttribute(PD::ATTR_NAME_DEVICE_NUMBER) ? d.GetAttribute(PD::ATTR_NAME_DEVICE_NUMBER)
                                                    : std::string());
    // Sent whatever the flags say; only a success feeds the log readers.
    SensePhysicalDriveCommand<ReadNVMELogPagesTrait, 0> command(number, 0);
    // The command status is published into this local return, which starts as success. It is then
    // used only to decide whether the buffer is parsed.
    Core::OperationReturn scratch(QM::ATTR_VALUE_STATUS_SUCCESS);
    publishCommandStatus(command, *bmic, scratch);
    if (!scratch.IsSuccess()) {
        return;
    }
    // One answer buffer feeds both log readers, and each reader runs only if its support flag was
    // set.
    const AnswerView answer(command.dataBuffer);
    if (health) {
        PublishNVMeHealthLog(d, answer);
    }
    if (extended) {
        PublishNVMeExtendedHealthLog(d, answer);
    }
}

// Runs only when the array controller reports drive and carrier authentication support. A carrier
// result of 0 marks both statuses not applicable. The carrier versions are published whenever the
// controller check passes.
void ReadDriveAuthentication(PhysicalDriveVisit& visit) {
    if (HealthControllerText(visit, AC::ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT) !=
        AC::ATTR_VALUE_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT_TRUE) {
        return;
    }
    Schema::PhysicalDrive& d = visit.drive;
    const AnswerView b = visit.Identify();
    const std::uint8_t driveResult = b.U8(ID::kDriveAuthentication);
    const std::uint8_t carrierResult = b.U8(ID::kCarrierAuthentication);
    if (carrierResult != 0) {
        // Drive results 0 and 1 are distinct failure codes and 128 is OK. Any other value is a
        // generic failure; a result of 2, for example, publishes the plain fail value.
        const char* driveStatus =
            driveResult == 0     ? PD::ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL_RESULT0
            : driveResult == 1   ? PD::ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL_RESULT1
            : driveResult == 128 ? PD::ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_OK
                                 : PD::ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL;
        // Carrier result 1 is OK and 2 is no communication. Any other nonzero value is a failure.
        const char* carrierStatus =
            carrierResult == 1   ? PD::ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK
            : carrierResult == 2 ? PD::ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NO_COMMUNICATION
                                 : PD::ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_FAIL;
        PublishTextValue(d, PD::ATTR_NAME_DRIVE_AUTHENTICATION_STATUS, driveStatus);
        PublishTextValue(d, PD::ATTR_NAME_CARRIER_AUTHENTICATION_STATUS, carrierStatus);
    } else {
        PublishTextValue(d, PD::ATTR_NAME_CARRIER_AUTHENTICATION_STATUS,
                         PD::ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK);
        PublishTextValue(d, PD::ATTR_NAME_DRIVE_AUTHENTICATION_STATUS,
                         PD::ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK);
    }
    PublishTextValue(d, PD::ATTR_NAME_CARRIER_APPLICATION_VERSION,
                     std::to_string(b.U8(ID::kCarrierApplicationVersion)));
    PublishTextValue(d, PD::ATTR_NAME_CARRIER_BOOTLOADER_VERSION,
                     std::to_string(b.U8(ID::kCarrierBootloaderVersion)));
}

// With gas-gauge support, only the four SSD interfaces read the identify wear block, and the
// fallback reads are never tried. Without it, SAS SSDs read SCSI log pages, SATA SSDs read ATA
// power-on hours and percentage used, and every other interface publishes nothing.
void ReadSolidStateWear(PhysicalDriveVisit& visit) {
    const std::string& it = visit.interfaceText;
    if (HealthControllerText(visit, AC::ATTR_NAME_GASGAUGE_SUPPORTED) ==
        AC::ATTR_VALUE_GASGAUGE_SUPPORTED_TRUE) {
        if (it == PD::ATTR_VALUE_INTERFACE_SATA_SSD || it == PD::ATTR_VALUE_INTERFACE_SAS_SSD ||
            it == PD::ATTR_VALUE_INTERFACE_NVME_SSD || it == PD::ATTR_VALUE_INTERFACE_NVME_SSD_4K) {
            ReadHealthGasGauge(visit);
        }
        return;
    }
    Schema::PhysicalDrive& d = visit.drive;
    double utilisation = 0;
    std::uint64_t hours = 0;
    if (it == PD::ATTR_VALUE_INTERFACE_SAS_SSD) {
        ReadHealthScsiWear(d, utilisation, hours);
    } else if (it == PD::ATTR_VALUE_INTERFACE_SATA_SSD) {
        ATADevice& ata = d;
        hours = ReadATAPowerOnHours(ata);
        utilisation = ReadATAPercentageUsed(ata);
    } else {
        return;
    }
    // A wear estimate needs at least one nonzero input. Utilisation 0 with 1200 hours still
    // publishes, but two failed reads publish nothing.
    if (utilisation != 0 || hours != 0) {
        PublishWearEstimate(utilisation, hours, d);
    }
}

void PublishDriveTemperatures(PhysicalDriveVisit& visit) {
    Schema::PhysicalDrive& d = visit.drive;
    const AnswerView b = visit.Identify();
    const std::uint8_t current = b.U8(ID::kCurrentTemperature);
    // Holds guards against an answer too short to contain the byte. Both 0 and FFh count as no
    // reading.
    if (b.Holds(ID::kCurrentTemperature, 1) && current != 0 && current != 0xFF) {
        PublishTextValue(d, PD::ATTR_NAME_CURRENT_TEMPERATURE, std::to_string(current));
    }
    const std::uint8_t threshold = b.U8(ID::kTemperatureThreshold);
    // A threshold byte of 0 is treated as not reported.
    if (threshold != 0) {
        PublishTextValue(d, PD::ATTR_NAME_TEMPERATURE_THRESHOLD, std::to_string(threshold));
    }
    const std::uint8_t maximum = b.U8(ID::kMaximumTemperature);
    // The maximum is withheld only when the controller's vendor id equals
    // kNoMaximumTemperatureVendor. A missing controller or vendor id gives an empty string, so the
    // maximum is still published.
    if (maximum != 0 && HealthControllerText(visit, AC::ATTR_NAME_CONTROLLER_VENDOR_ID) !=
                            kNoMaximumTemperatureVendor) {
        PublishTextValue(d, PD::ATTR_NAME_MAXIMUM_TEMPERATURE, std::to_string(maximum));
    }
}

} // namespace Operations
