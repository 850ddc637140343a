// Controller encryption and self-encrypting drive state: the controller's own
// data encryption of the drive (keys held by the controller or a key
// manager), and the ownership, locking, foreign keys and qualification of a
// self-encrypting drive that the controller manages.

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveidentify.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"

namespace Operations {

namespace {

namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;
namespace ID = PhysicalDriveIdentify;

// The key name field is this many bytes of padded text, trimmed before publishing.
constexpr std::size_t kKeyNameWidth = 64;
// This and the constants below are bit indexes passed to Bit, not masks.
constexpr unsigned kEncryptedByController = 1; // bit of the drive flags

// Bits of the self-encrypting drive flags.
constexpr unsigned kSelfEncrypting = 0;
constexpr unsigned kLocked = 5;
constexpr unsigned kForeignOwned = 12;
constexpr unsigned kResetKeyPresent = 16;
constexpr unsigned kUsedUnderRemote = 18;

// The foreign key identifier answers.
constexpr std::size_t kIdentifierWidth = 32; // the 64-byte answer: two texts
// The extended answer holds the master length at 0 and the reset length at 4. The master
// identifier starts at 8 with 256 bytes of room, and the reset identifier at 264 (8 + 256) with
// 376 bytes, ending at 640.
constexpr std::size_t kMasterLength = 0;     // the 640-byte answer: two lengths,
constexpr std::size_t kResetLength = 4;      // then the two identifiers
constexpr std::size_t kMasterBytes = 8;
constexpr std::size_t kMasterRoom = 256;
constexpr std::size_t kResetBytes = 264;
constexpr std::size_t kResetRoom = 376;

bool Bit(std::uint32_t word, unsigned bit) {
    return (word >> bit & 1u) != 0;
}

bool NeedsResetKey(std::uint32_t f) {
    return Bit(f, kForeignOwned) && Bit(f, kResetKeyPresent);
}

// The identifiers of a foreign-owned drive; a failed command publishes
// neither, and its status stays in a result of its own.
void ReadForeignKeyIdentifiers(PhysicalDriveVisit& visit, std::uint32_t f) {
    Schema::PhysicalDrive& d = visit.drive;
    const std::uint16_t number = static_cast<std::uint16_t>(d.GetDeviceNumber());
    // The command's status lands in this scratch result rather than the visit's, so a failed
    // identifier read does not fail the drive read.
    Core::OperationReturn scratch(QM::ATTR_VALUE_STATUS_SUCCESS);
    // A drive used under remote needs the extended command, whose length-prefixed identifiers are
    // published as hex. Other drives answer with two fixed 32-byte texts.
    if (Bit(f, kUsedUnderRemote)) {
        SenseManagedSEDForeignKeyIdentifierExtended command(number);
        if (!publishCommandStatus(command, static_cast<BMICDevice&>(d), scratch)) {
            return;
        }
        const AnswerView answer(command.dataBuffer);
        // A length beyond its field's room publishes no identifier.
        const std::uint32_t master = answer.U32(kMasterLength);
        // Each length is checked against its own room. A master length of 300 publishes no master
        // identifier, yet the reset identifier can still be published.
        if (master <= kMasterRoom) {
            PublishTextValue(d, PD::ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_MASTER_KEY_IDENTIFIER,
                             answer.Hex(kMasterBytes, master));
        }
        const std::uint32_t reset = answer.U32(kResetLength);
        // The reset identifier is wanted only when the drive is both foreign-owned and has a reset
        // key present, matching the needs-reset-key attribute.
        if (NeedsResetKey(f) && reset <= kResetRoom) {
            PublishTextValue(d, PD::ATTR_NAME_DRIVE_MANAGED_SED_RESET_FOREIGN_MASTER_KEY_IDENTIFIER,
                             answer.Hex(kResetBytes, reset));
        }
        return;
    }
    SenseManagedSEDForeignKeyIdentifier command(number);
    if (!publishCommandStatus(command, static_cast<BMICDevice&>(d), scratch)) {
        return;
    }
    const AnswerView answer(command.dataBuffer);
    PublishTextValue(d, PD::ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_MASTER_KEY_IDENTIFIER,
                     answer.Text(0, kIdentifierWidth));
    if (NeedsResetKey(f)) {
        PublishTextValue(d, PD::ATTR_NAME_DRIVE_MANAGED_SED_RESET_FOREIGN_MASTER_KEY_IDENTIFIER,
                         answer.Text(kIdentifierWidth, kIdentifierWidth));
    }
}

} // namespace

void PublishDriveEncryptionFlags(PhysicalDriveVisit& visit) {
    const Common::shared_ptr<Core::Device>& a = visit.arrayController;
    // Without a controller that has encryption enabled, nothing is published and nothing is
    // removed, since the removal below comes after this test.
    if (!a || !a->HasAttributeValue(AC::ATTR_NAME_ENCRYPTION_ENABLED,
                                    AC::ATTR_VALUE_ENCRYPTION_ENABLED_TRUE)) {
        return;
    }
    Schema::PhysicalDrive& d = visit.drive;
    // The key flags are removed first so that only the bits set in this answer show as yes.
    const char* const removed[] = {
        PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_NEEDS_KEY,
        PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_KEY,
        PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY,
        PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_NVRAM_KEY,
        PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_KEY_SAVE_PENDING,
        PD::ATTR_NAME_ENCRYPTION_UNABLE_TO_DECRYPT_KEK,
        PD::ATTR_NAME_ENCRYPTION_KEK_NOT_FOUND,
        PD::ATTR_NAME_ENCRYPTION_KEK_NOT_RETRIEVED_FROM_TRUV_CONNECTION_ISSUE,
    };
    for (const char* name : removed) {
        d.RemoveAttribute(name);
    }
    const AnswerView id = visit.Identify();
    const std::uint8_t keyFlags = id.U8(ID::kEncryptionKeyFlags);
    const bool encrypted = id.Bit32(ID::kDriveFlags, kEncryptedByController);
    // The key flags count only on a controller-encrypted drive with some flag set. A set bit
    // publishes yes, and a clear bit leaves its attribute absent rather than no. For example, 0x24
    // sets bits 2 and 5, giving bad key and unable to decrypt KEK.
    if (keyFlags != 0 && encrypted) {
        struct KeyFlag {
            unsigned bit;
            const char* name;
        };
        const KeyFlag flags[] = {
            {2, PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY},
            {4, PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_KEY_SAVE_PENDING},
            {5, PD::ATTR_NAME_ENCRYPTION_UNABLE_TO_DECRYPT_KEK},
            {6, PD::ATTR_NAME_ENCRYPTION_KEK_NOT_FOUND},
            {7, PD::ATTR_NAME_ENCRYPTION_KEK_NOT_RETRIEVED_FROM_TRUV_CONNECTION_ISSUE},
        };
        for (const KeyFlag& flag : flags) {
            if (Bit(keyFlags, flag.bit)) {
                PublishYesNo(d, flag.name, true);
            }
        }
    }
    // Encrypted is always published as yes or no, but the key name only for an encrypted drive.
    PublishYesNo(d, PD::ATTR_NAME_ENCRYPTION_ENCRYPTED_DRIVE, encrypted);
    if (encrypted) {
        PublishTextValue(d, PD::ATTR_NAME_ENCRYPTION_DRIVE_KEY_NAME,
                         Common::Trim(id.Text(ID::kEncryptionKeyName, kKeyNameWidth)));
    }
    // The two volatility flags come from bits 3 and 4 of the data key flags and are published
    // whatever the encryption state.
    PublishYesNo(d, PD::ATTR_NAME_ENCRYPTION_DATA_KEYS_VOLATILE, id.Bit8(ID::kDataKeyFlags, 3));
    PublishYesNo(d, PD::ATTR_NAME_ENCRYPTION_DATA_KEYS_VOLATILE_BACKUP,
                 id.Bit8(ID::kDataKeyFlags, 4));
}

void ReadSelfEncryptingDriveInfo(PhysicalDriveVisit& visit) {
    Schema::PhysicalDrive& d = visit.drive;
    // Both attributes are removed before the support test, so a drive that no longer reports
    // self-encryption loses them.
    d.RemoveAttribute(PD::ATTR_NAME_DRIVE_SED_SECURITY_STATUS);
    d.RemoveAttribute(PD::ATTR_NAME_DRIVE_FEATURE_SED);
    const std::uint32_t f = visit.Identify().U32(ID::kSedFlags);
    // Nothing is published unless the controller supports SED info and the drive's flags have bit
    // 0 set.
    if (!visit.ArrayControllerSays(AC::ATTR_NAME_SED_INFO_SUPPORTED) || !Bit(f, kSelfEncrypting)) {
        return;
    }
    PublishTextValue(d, PD::ATTR_NAME_DRIVE_FEATURE_SED, PD::ATTR_VALUE_DRIVE_FEATURE_SED_TRUE);
    // The security status is published only when the drive is locked; otherwise it stays removed.
    if (Bit(f, kLocked)) {
        PublishTextValue(d, PD::ATTR_NAME_DRIVE_SED_SECURITY_STATUS,
                         PD::ATTR_VALUE_DRIVE_SED_SECURITY_STATUS_LOCKED);
    }
    struct SedFlag {
        unsigned bit;
        const char* name;
    };
    const SedFlag flags[] = {
        {9, PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_OFS},
        {10, PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_OTHERWISE_OWNED},
        {11, PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_ZOZO_OWNED},
        {kForeignOwned, PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_FOREIGN_OWNED},
        {13, PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_OPAL},
        {14, PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_ENTERPRISE},
        {15, PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_INCOMPATIBLE},
        {19, PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_DATA_LOCKED},
    };
    // Unlike the key flags, each ownership and type flag is published as yes or no.
    for (const SedFlag& flag : flags) {
        PublishYesNo(d, flag.name, Bit(f, flag.bit));
    }
    PublishYesNo(d, PD::ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_DRIVE_NEEDS_RESET_KEY,
                 NeedsResetKey(f));
    PublishYesNo(d, PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_LOCKED_OUT, Bit(f, 17));
    PublishYesNo(d, PD::ATTR_NAME_DRIVE_MANAGED_SED_USED_UNDER_REMOTE, Bit(f, kUsedUnderRemote));
    // The old identifiers are cleared and reread only for a foreign-owned drive. A failed read
    // leaves both absent.
    if (Bit(f, kForeignOwned)) {
        d.RemoveAttribute(PD::ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_MASTER_KEY_IDENTIFIER);
        d.RemoveAttribute(PD::ATTR_NAME_DRIVE_MANAGED_SED_RESET_FOREIGN_MASTER_KEY_IDENTIFIER);
        ReadForeignKeyIdentifiers(visit, f);
    }
}

void PublishDriveSedQualification(PhysicalDriveVisit& visit) {
    Schema::PhysicalDrive& d = visit.drive;
    // The first set bit among 6, 7 and 8 decides the qualification. For example, flags with bits 7
    // and 8 set give the range-length failure. With none of the three set, the attribute stays
    // removed.
    d.RemoveAttribute(PD::ATTR_NAME_DRIVE_SED_QUAL);
    const std::uint32_t f = visit.Identify().U32(ID::kSedFlags);
    if (Bit(f, 6)) {
        PublishTextValue(d, PD::ATTR_NAME_DRIVE_SED_QUAL,
                         PD::ATTR_VALUE_DRIVE_SED_QUAL_FAILED_LOCKING_ENABLED);
    } else if (Bit(f, 7)) {
        PublishTextValue(d, PD::ATTR_NAME_DRIVE_SED_QUAL,
                         PD::ATTR_VALUE_DRIVE_SED_QUAL_FAILED_RANGE_LENGTH_SET);
    } else if (Bit(f, 8)) {
        PublishTextValue(d, PD::ATTR_NAME_DRIVE_SED_QUAL,
                         PD::ATTR_VALUE_DRIVE_SED_QUAL_IN_PROGRESS);
    }
}

} // namespace Operations
