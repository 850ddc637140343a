// The sanitize steps of the physical drive information visit: what the drive
// can do to erase itself, and whether an erase is running now. The facts
// come from the drive's Sanitize record, made once per visit.

#include <cstdint>
#include <memory>
#include <string>

#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/limitedcontrollerdrivers.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveidentify.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/operations/sanitize.h"

namespace Operations {

namespace {

namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace ID = PhysicalDriveIdentify;

// A missing attribute reads as empty text, which matches none of the erase pattern values compared
// against it.
std::string Text(const Core::Device& device, const std::string& name) {
    return device.HasAttribute(name) ? device.GetAttribute(name) : std::string();
}

// Builds the visit's Sanitize record on first use from the drive, its identify record and
// visit.ok. Every later step gets the same record until ReadSanitizeCapabilities resets it.
Sanitize& RecordOf(PhysicalDriveVisit& visit) {
    if (!visit.sanitize) {
        visit.sanitize = std::make_shared<Sanitize>(visit.drive, visit.Identify(), visit.ok);
    }
    return *visit.sanitize;
}

// Freeze locks are SATA's, and only while no sanitize is set as the drive's
// erase pattern.
bool PublishesLocks(const PhysicalDriveVisit& visit) {
    if (visit.protocolText != PD::ATTR_VALUE_PROTOCOL_SATA) {
        return false;
    }
    const std::string pattern = Text(visit.drive, PD::ATTR_NAME_ERASE_PATTERN);
    if (pattern == PD::ATTR_VALUE_ERASE_PATTERN_BLOCK_ERASE ||
        pattern == PD::ATTR_VALUE_ERASE_PATTERN_OVERWRITE ||
        pattern == PD::ATTR_VALUE_ERASE_PATTERN_CRYPTO_SCRAMBLE ||
        pattern == PD::ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN) {
        return false;
    }
    return visit.ArrayControllerSays(AC::ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED) ||
           visit.ArrayControllerSays(AC::ATTR_NAME_SANITIZE_LOCK_ANTIFREEZE_SUPPORTED);
}

// Maps lock states 0, 1 and 2 to none, freeze and antifreeze; any other value, such as 3, reports
// unknown.
std::string LockName(int state) {
    switch (state) {
    case 0:
        return PD::ATTR_VALUE_SANITIZE_LOCK_NONE;
    case 1:
        return PD::ATTR_VALUE_SANITIZE_LOCK_FREEZE;
    case 2:
        return PD::ATTR_VALUE_SANITIZE_LOCK_ANTIFREEZE;
    default:
        return PD::ATTR_VALUE_SANITIZE_LOCK_UNKNOWN;
    }
}

} // namespace

void ReadSanitizeCapabilities(PhysicalDriveVisit& visit) {
    // Made for every drive, also where nothing of it is published.
    visit.sanitize.reset();
    // After the reset, RecordOf always builds a fresh record, so a record made before this step is
    // not reused.
    const Sanitize& s = RecordOf(visit);
    // Behind a limited controller driver nothing is published, but the record stays on the visit
    // for the erase steps.
    if (IsBehindLimitedControllerDriver(visit.arrayController.get())) {
        return;
    }
    Schema::PhysicalDrive& d = visit.drive;
    // A drive without sanitize support gets only the false value, with no method, lock or time
    // attributes.
    if (!s.IsSanitizeSupported()) {
        PublishTextValue(d, PD::ATTR_NAME_SANITIZE_ERASE_SUPPORTED,
                         PD::ATTR_VALUE_SANITIZE_ERASE_SUPPORTED_FALSE);
        return;
    }
    // Whitelisting is judged from the identify record's model text at its fixed width.
    PublishYesNo(d, PD::ATTR_NAME_SANITIZE_WHITELISTED_DRIVE,
                 s.IsWhitelistedDrive(visit.Identify().Chars(ID::kModel, ID::kModelWidth)));
    PublishTextValue(d, PD::ATTR_NAME_SANITIZE_ERASE_SUPPORTED,
                     PD::ATTR_VALUE_SANITIZE_ERASE_SUPPORTED_TRUE);
    PublishYesNo(d, PD::ATTR_NAME_SANITIZE_METHOD_CRYPTO_SCRAMBLE_SUPPORTED,
                 s.IsCryptoScrambleSupported());
    PublishYesNo(d, PD::ATTR_NAME_SANITIZE_METHOD_BLOCK_ERASE_SUPPORTED, s.IsBlockEraseSupported());
    PublishYesNo(d, PD::ATTR_NAME_SANITIZE_METHOD_OVERWRITE_SUPPORTED, s.IsOverwriteSupported());
    PublishYesNo(d, PD::ATTR_NAME_SANITIZE_UNRESTRICTED_SUPPORTED, s.IsUnrestrictedExitSupported());
    // Lock attributes follow only for SATA drives without a sanitize erase pattern, on a
    // controller with freeze or antifreeze support.
    if (PublishesLocks(visit)) {
        PublishYesNo(d, PD::ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED, s.IsLockFreezeSupported());
        PublishYesNo(d, PD::ATTR_NAME_SANITIZE_LOCK_ANTIFREEZE_SUPPORTED,
                     s.IsLockAntifreezeSupported());
        PublishYesNo(d, PD::ATTR_NAME_SANITIZE_LOCK_FREEZE_ERROR, s.HasFreezeError());
        PublishYesNo(d, PD::ATTR_NAME_SANITIZE_LOCK_ANTIFREEZE_ERROR, s.HasAntifreezeError());
        PublishTextValue(d, PD::ATTR_NAME_SANITIZE_LOCK, LockName(s.GetLockState()));
    }
    // A zero erase time counts as no estimate and is not published.
    if (s.GetEraseTime() != 0) {
        PublishValue(d, PD::ATTR_NAME_SANITIZE_ESTIMATED_TIME,
                     Core::AttributeValue(s.GetEraseTime()));
    }
    // FFFFh: the drive gives no time.
    if (s.GetCryptoEraseTime() != 0 && s.GetCryptoEraseTime() != 0xFFFF) {
        PublishValue(d, PD::ATTR_NAME_SANITIZE_CRYPTO_SCRAMBLE_ESTIMATED_TIME,
                     Core::AttributeValue(s.GetCryptoEraseTime()));
    }
}

void ReadEraseProgress(PhysicalDriveVisit& visit) {
    Schema::PhysicalDrive& d = visit.drive;
    // Removed first, so a drive whose erase has ended, or that fails a check below, no longer
    // shows as erasing.
    d.RemoveAttribute(PD::ATTR_NAME_SANITIZE_ERASE_RUNNING);
    Sanitize& s = RecordOf(visit);
    const bool controllerSanitize =
        visit.arrayController &&
        visit.arrayController->HasAttributeValue(AC::ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED,
                                                 AC::ATTR_VALUE_CONTROLLER_SANITIZE_SUPPORTED_TRUE);
    const std::string& it = visit.interfaceText;
    const bool direct = it == PD::ATTR_VALUE_INTERFACE_SAS_SSD ||
                        it == PD::ATTR_VALUE_INTERFACE_SATA_SSD ||
                        it == PD::ATTR_VALUE_INTERFACE_SAS || it == PD::ATTR_VALUE_INTERFACE_SATA;
    // A controller that handles sanitize itself, an interface other than the four SAS and SATA
    // values, or a record that forbids direct access ends here with nothing published.
    if (controllerSanitize || !direct || !s.IsDirectAccessAllowed()) {
        return;
    }
    std::string status, eraseStatus, pattern;
    std::uint16_t percent = 0;
    s.GetEraseStatus(status, eraseStatus, pattern, percent);
    // Only an erase in progress is published; any other status leaves the status and erase
    // attributes as they were.
    if (status != PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS) {
        return;
    }
    // Set on the visit only when the status is in progress, before the attributes are published.
    visit.erasing = true;
    PublishTextValue(d, PD::ATTR_NAME_SANITIZE_ERASE_RUNNING,
                     PD::ATTR_VALUE_SANITIZE_ERASE_RUNNING_TRUE);
    PublishTextValue(d, PD::ATTR_NAME_STATUS, status);
    PublishTextValue(d, PD::ATTR_NAME_ERASE_STATUS, eraseStatus);
    PublishTextValue(d, PD::ATTR_NAME_ERASE_PATTERN, pattern);
    PublishValue(d, PD::ATTR_NAME_ERASE_PERCENT_COMPLETE, Core::AttributeValue(percent));
}

void PublishControllerEraseState(PhysicalDriveVisit& visit) {
    // The record of the capability step serves: the controller's answer
    // needs only the drive number and the controller.
    std::string status, eraseStatus, pattern;
    std::uint16_t percent = 0;
    // Unlike ReadEraseProgress, there is no status check: all four attributes are published
    // whatever the controller reports.
    RecordOf(visit).GetControllerEraseStatus(status, eraseStatus, pattern, percent);
    Schema::PhysicalDrive& d = visit.drive;
    PublishTextValue(d, PD::ATTR_NAME_STATUS, status);
    PublishTextValue(d, PD::ATTR_NAME_ERASE_STATUS, eraseStatus);
    PublishTextValue(d, PD::ATTR_NAME_ERASE_PATTERN, pattern);
    PublishValue(d, PD::ATTR_NAME_ERASE_PERCENT_COMPLETE, Core::AttributeValue(percent));
}

} // namespace Operations
