#pragma once

// One visit of the physical drive information operation and its steps. The
// visit reads the drive's identify record once and hands this record, with
// the devices around the drive, to every step in a fixed order; steps pass
// facts to later steps through the drive's attributes and the texts kept
// here. The steps of drive status, sanitize, location, encryption and health
// live in their own files (physicaldrivestatus.cpp, physicaldrivesanitize.cpp,
// physicaldrivelocation.cpp, physicaldriveencryption.cpp,
// physicaldrivehealth.cpp); each tests its own condition, so the visit calls
// every step of its branch.

#include <cstdint>
#include <memory>
#include <string>

#include "projects/COMMON/copyptr.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

class Sanitize;

struct PhysicalDriveVisit {
    explicit PhysicalDriveVisit(Schema::PhysicalDrive& d) : drive(d) {}

    Schema::PhysicalDrive& drive;                      // D
    Common::shared_ptr<Core::Device> self;             // D as a tree node (may be empty)
    Common::shared_ptr<Core::Device> arrayController;  // A (may be empty)
    Common::shared_ptr<Core::Device> parentController; // P (may be empty)
    Common::shared_ptr<Core::Device> controllerBelowP; // C, looked up before the paths step
    Common::copy_ptr<unsigned char> record;            // the identify record
    bool big = false;                                  // A supports drives over 2 TiB
    bool ok = false;                                   // the identify command succeeded
    bool erasing = false; // set by the sanitize steps for the status ladder
    // The drive's sanitize record, made by the capability step and kept for
    // the erase readers of the later steps.
    std::shared_ptr<Sanitize> sanitize;
    // Kept from the identity step for the later ones.
    std::string interfaceText;
    std::string protocolText;
    std::string mediaTypeText;
    std::string shingledText;

    AnswerView Identify() const { return AnswerView(record); }
    // A capability of A or C: false without the controller.
    bool ArrayControllerSays(const std::string& name) const;
    bool ControllerBelowPSays(const std::string& name) const;
};

// ---- health, wear and authentication ---------------------------------------
void ReadDriveHealthLogs(PhysicalDriveVisit& visit);      // NVMe health-log flags, BMIC 0xAA
void ReadDriveAuthentication(PhysicalDriveVisit& visit);  // drive and carrier
void ReadSolidStateWear(PhysicalDriveVisit& visit);       // gas gauge, SCSI or ATA statistics
void PublishDriveTemperatures(PhysicalDriveVisit& visit); // identified drives

// ---- encryption and self-encrypting drives ---------------------------------
void PublishDriveEncryptionFlags(PhysicalDriveVisit& visit);
void ReadSelfEncryptingDriveInfo(PhysicalDriveVisit& visit); // BMIC 0xE8
void PublishDriveSedQualification(PhysicalDriveVisit& visit);

// ---- location, ports and paths ---------------------------------------------
void PublishDrivePortMode(PhysicalDriveVisit& visit); // HBA mixed mode controllers
void PublishDriveLocation(PhysicalDriveVisit& visit); // port, box, bay
void ReadMultiDomainPaths(PhysicalDriveVisit& visit);
void PublishMultiDomainStatus(PhysicalDriveVisit& visit);
void ReadCreatingController(PhysicalDriveVisit& visit); // the reserved information sector
void PublishBootTarget(PhysicalDriveVisit& visit);

// ---- sanitize and erase ----------------------------------------------------
void ReadSanitizeCapabilities(PhysicalDriveVisit& visit);
void ReadEraseProgress(PhysicalDriveVisit& visit);
// The erase state the controller holds (BMIC 0xE5): status, erase status,
// pattern and percent, published whatever the status is.
void PublishControllerEraseState(PhysicalDriveVisit& visit);

// ---- status and RAID suitability -------------------------------------------
// "ATTR_VALUE_RVM_SUPPORT_*" of a modular-storage-array support code.
std::string GetRvmSupportName(std::uint8_t code);
void PublishDriveStatus(PhysicalDriveVisit& visit);
void PublishModularStorageSupport(PhysicalDriveVisit& visit);
void PublishUnsupportedConfigMember(PhysicalDriveVisit& visit);
void PublishRapidParityInitCapable(PhysicalDriveVisit& visit);
void PublishRaidExclusions(PhysicalDriveVisit& visit);
void PublishFailedStatus(PhysicalDriveVisit& visit); // the identify command failed
void PublishDriveUnsupportedReason(PhysicalDriveVisit& visit);

// ---- identity (built with the visit) ---------------------------------------
void PublishDriveIdentity(PhysicalDriveVisit& visit); // interface, LUNs, media
void PublishWriteBufferModes(PhysicalDriveVisit& visit);
void PublishDriveUniqueIds(PhysicalDriveVisit& visit);
void PublishDriveSizes(PhysicalDriveVisit& visit);
void PublishSerialAndModel(PhysicalDriveVisit& visit);
void CheckSerialAndFirmware(PhysicalDriveVisit& visit);
void PublishIdentifiedFields(PhysicalDriveVisit& visit); // WWID, revision, rpm, NCQ

// The model of the one SATA drive whose empty minimum revision field is read
// as a minimum of kSpecialMinimumRevision when it runs kSpecialRevisions.
extern const char* const kSpecialModel;
// The controller vendor id text whose drives get no maximum temperature.
extern const char* const kNoMaximumTemperatureVendor;

// The text of "ATTR_NAME_ARRAY_DRIVE" from the drive's attributes; the empty
// text for a null drive.
std::string GetArrayDriveName(Schema::PhysicalDrive* drive);
// INQUIRY VPD page 0x80 of the drive: "ATTR_NAME_VPD80_SERIAL_NUMBER".
void ReadUnitSerialNumber(Schema::PhysicalDrive& drive);

} // namespace Operations
