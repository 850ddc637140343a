// Encryption status, key management status and managed self-encrypting
// drive status of a controller. The flash operations refuse a controller
// whose firmware encryption has locked, or that waits on a managed-SED
// controller password, so a wrong value here either blocks updates or lets
// one run on a locked controller.
//
// Each pass sends its reads on a result of its own: a failed read stops the
// later reads of the same group and leaves their attributes absent, and
// nothing reaches the operation's result. Recovery questions and key
// identifiers are stored as attributes only, never logged.

#include <cstddef>
#include <cstdint>
#include <string>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfoencryption.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"

namespace Operations {

// Returns the one fixed question that a read recovery question is compared with; a match sets
// one-button mode. The function-local static is built on the first call, and every call returns
// the same object.
const std::string& GetOneButtonRecoveryQuestion() {
    static const std::string question =
        "One-button encryption set-up: this recovery question was written by the controller "
        "configuration utility so that the crypto officer can tell an automatic set-up from a "
        "manual one; it carries no secret and is never shown as a question to answer. "
        "[QJ-OB-01]";
    return question;
}

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;

// The longest recovery question a 512-byte reply holds.
constexpr std::size_t kRecoveryQuestionWidth = 512;
// The identifier bytes that follow offset 8 in the 640-byte extended reply.
constexpr std::uint32_t kMaxExtendedIdentifierBytes = 632;

void EncryptionSet(Core::Device& controller, const std::string& name,
                   const Core::AttributeValue& value) {
    controller.SetAttribute(Core::Attribute(name, value));
}

// Builds the value by dropping the ten-character "ATTR_NAME_" prefix and appending _TRUE or
// _FALSE. HasYesNo checks the same scheme, so a value written here reads back through IsTrue and
// IsFalse.
void EncryptionSetYesNo(Core::Device& controller, const std::string& name, bool on) {
    const std::string value = "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE");
    EncryptionSet(controller, name, Core::AttributeValue(value));
}

// An absent attribute matches neither state, so IsTrue and IsFalse can both be false. Callers that
// need a definite state test each one apart.
bool HasYesNo(const Core::Device& controller, const std::string& name, bool on) {
    return controller.HasAttribute(name) &&
           controller.GetAttribute(name) ==
               "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE");
}

bool IsTrue(const Core::Device& controller, const std::string& name) {
    return HasYesNo(controller, name, true);
}

bool IsFalse(const Core::Device& controller, const std::string& name) {
    return HasYesNo(controller, name, false);
}

// The count must not exceed the array's length; each caller passes the literal length of its own
// table.
void Remove(Core::Device& controller, const char* const* names, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        controller.RemoveAttribute(names[i]);
}

// Sends one read on the group's result. True when its reply may be decoded:
// it was sent, and the result still reads success afterwards.
template <class Command>
bool Read(Command& command, Schema::ArrayController& controller, Core::OperationReturn& result) {
    return ExecuteCommand(command, &controller, result) && result.IsSuccess();
}

// ---- encryption -------------------------------------------------------------

struct BitName {
    // Bit index within the 32-bit identify status value.
    unsigned bit;
    // The attribute that receives that bit as a yes/no value.
    const char* name;
};

// The yes/no flags of the identify status dword at 282 (the inverted bit 24,
// the three self-test statuses and the reason code are handled apart).
const BitName kStatusFlags[] = {
    {0, AC::ATTR_NAME_ENCRYPTION_ENABLED},
    {2, AC::ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED},
    {8, AC::ATTR_NAME_ENCRYPTION_IKEY_REKEY_IN_PROGRESS},
    {10, AC::ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_ENABLED},
    {11, AC::ATTR_NAME_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET},
    {12, AC::ATTR_NAME_ENCRYPTION_USER_PASSWORD_SET},
    {14, AC::ATTR_NAME_ENCRYPTION_FW_LOCKED},
    {16, AC::ATTR_NAME_ENCRYPTION_RECOVERY_PARAMS_SET},
    {17, AC::ATTR_NAME_ENCRYPTION_LOCAL_KEK_SET},
    {18, AC::ATTR_NAME_ENCRYPTION_HAS_LOCKED_VOLUMES_MISSING_BOOT_PASSWORD},
    {19, AC::ATTR_NAME_ENCRYPTION_MIXED_VOLUMES_ENABLED},
};

// Bits 25 to 28, which PublishStatusFlags publishes after the inverted bit 24.
const BitName kStatusFlagsHigh[] = {
    {25, AC::ATTR_NAME_ENCRYPTION_CONTROLLER_PASSWORD_ENABLED},
    {26, AC::ATTR_NAME_ENCRYPTION_REMOTE_MODE_KEY_MISMATCH},
    {27, AC::ATTR_NAME_ENCRYPTION_REMOTE_KEK_SET},
    {28, AC::ATTR_NAME_ENCRYPTION_SKIP_CONTROLLER_PASSWORD_ENABLED},
};

// Enabled features, bits 0 to 23 of the 32-bit value at 4 of sub-page 13.
const char* const kEnabledFeatures[] = {
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_CONFIGURABLE_USER_ROLES,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_PASSWORD_RECOVERY_USER_ROLE,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_USERS,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_FIRMWARE_LOCK,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_ENCRYPTION_DISABLE,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_ALLOW_PLAINTEXT_VOLUMES,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_REMOTE_MODE,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_LOCAL_MODE,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_LOCAL_EXPRESS,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_DESTRUCTIVE_ENCODE,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_ENCODE,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_DATA_REKEY,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_DRIVE_REKEY,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_MASTER_KEY_REKEY,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_VOLATILE_KEYS,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_LOCAL_KEY_CACHE,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_BOOT_PASSWORD,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_BOOT_TIME_REMOTE_AUTH,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_CRYPTO_ERASE,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_IMPORT_FOREIGN_KEYS,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_PAUSE_RESUME_BOOT_PASSWORD,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_KEY_MANAGER_CONVERSION,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_RETURN_TO_FACTORY,
    AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_DISABLE_ENCRYPTION_ON_UNIT,
};
// Ties the table to the literal 24 in PublishEnabledFeatures, which both removes the names and
// loops over the feature bits with it.
static_assert(sizeof kEnabledFeatures / sizeof kEnabledFeatures[0] == 24, "24 feature bits");

// Indexed by the status code in the key-encryption-key reply; its 14 entries cover codes 0 to 13.
const char* const kInitialStatus[] = {
    AC::ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_NOT_APPLICABLE,
    AC::ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_NEEDED_BUT_NOT_REQUESTED,
    AC::ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_REQUESTED,
    AC::ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_OBTAINED,
    AC::ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_NOT_FOUND,
    AC::ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_CONNECTION_ERROR,
    AC::ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_MISMATCH,
    AC::ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_NEEDS_VERIFY,
    AC::ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_VERIFY_IN_PROGRESS,
    AC::ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_VERIFY_FAILED,
    AC::ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_NEEDS_CHECK_REPLICATION,
    AC::ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_CHECK_REPLICATION,
    AC::ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_FAILED_REPLICATION,
    AC::ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_BEING_IMPORTED,
};

const char* InitialStatus(std::uint8_t code) {
    // Codes 14 and above map to UNKNOWN instead of indexing past the table.
    return code < sizeof kInitialStatus / sizeof kInitialStatus[0]
               ? kInitialStatus[code]
               : AC::ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_UNKNOWN;
}

// Decides whether encryption is supported and whether the enabled features come from a breakout
// sub-page, publishing the support flags on the way. Both outputs are reset first, so an early
// return leaves them false.
void PublishSupport(Schema::ArrayController& controller, const AnswerView& identify,
                    const AnswerView& featurePages, bool hasFeaturePages, bool& supported,
                    bool& breakout) {
    supported = false;
    breakout = false;
    if (hasFeaturePages) {
        // The identify byte is never consulted when the controller reports
        // feature pages; an absent page means no encryption.
        const FeaturePage page = FindFeaturePage(featurePages, 7, 1);
        if (!page)
            return;
        // The data is cut to the declared length: a length of 0 reads d0 = 0.
        supported = page.Bit(0, 0);
        // Published whether or not encryption is supported, but only when feature pages exist.
        EncryptionSetYesNo(controller, AC::ATTR_NAME_ENCRYPTION_FEATURE_UEFI_KMS_SUPPORTED,
                           page.Bit(0, 7));
        if (supported) {
            static const char* const bits[] = {
                AC::ATTR_NAME_ENCRYPTION_KEYMANAGER_MODE_CONVERSION_SUPPORTED,
                AC::ATTR_NAME_ENCRYPTION_KOLBRIX_MIXING_SUPPORTED,
                AC::ATTR_NAME_ENCRYPTION_ACOUSTICS_MIXING_SUPPORTED,
                AC::ATTR_NAME_ENCRYPTION_DYNAMIC_ROLES_SUPPORTED,
                AC::ATTR_NAME_ENCRYPTION_SKIP_CONTROLLER_PASSWORD_SUPPORTED,
                AC::ATTR_NAME_ENCRYPTION_FEATURE_BREAKOUT_SUPPORTED,
            };
            // Bits 1 to 6 of byte 0 map to the six names in order, and bit 6 also sets breakout.
            for (unsigned i = 0; i < 6; ++i)
                EncryptionSetYesNo(controller, bits[i], page.Bit(0, i + 1));
            breakout = page.Bit(0, 6);
        }
        return;
    }
    // Without feature pages, bit 0 of identify byte 126 decides support, and breakout stays false.
    supported = identify.Bit8(126, 0);
    if (supported) {
        static const char* const bits[] = {
            AC::ATTR_NAME_ENCRYPTION_KEYMANAGER_MODE_CONVERSION_SUPPORTED,
            AC::ATTR_NAME_ENCRYPTION_KOLBRIX_MIXING_SUPPORTED,
            AC::ATTR_NAME_ENCRYPTION_ACOUSTICS_MIXING_SUPPORTED,
            AC::ATTR_NAME_ENCRYPTION_DYNAMIC_ROLES_SUPPORTED,
            AC::ATTR_NAME_ENCRYPTION_SKIP_CONTROLLER_PASSWORD_SUPPORTED,
        };
        // Bits 2 to 6 of byte 126 give the five names; bit 1 is not read.
        for (unsigned i = 0; i < 5; ++i)
            EncryptionSetYesNo(controller, bits[i], identify.Bit8(126, i + 2));
    }
}

// Publishes every flag of the identify status value in this order: bits 0 and 2, the self-test
// results of bits 3 to 5, the table's bits 8 to 19, the reason in bits 20 to 23, the inverted bit
// 24 and bits 25 to 28.
void PublishStatusFlags(Schema::ArrayController& controller, std::uint32_t status) {
    const auto bit = [status](unsigned b) { return (status >> b & 1u) != 0; };
    EncryptionSetYesNo(controller, kStatusFlags[0].name, bit(kStatusFlags[0].bit));
    EncryptionSetYesNo(controller, kStatusFlags[1].name, bit(kStatusFlags[1].bit));
    // A set bit reports FAILED and a clear one PASSED; the next two statuses follow the same rule.
    EncryptionSet(controller, AC::ATTR_NAME_ENCRYPTION_SELFTEST_STATUS,
                  Core::AttributeValue(bit(3) ? AC::ATTR_VALUE_ENCRYPTION_SELFTEST_STATUS_FAILED
                                              : AC::ATTR_VALUE_ENCRYPTION_SELFTEST_STATUS_PASSED));
    EncryptionSet(controller, AC::ATTR_NAME_ENCRYPTION_CSP_NVRAM_STATUS,
                  Core::AttributeValue(bit(4) ? AC::ATTR_VALUE_ENCRYPTION_CSP_NVRAM_STATUS_FAILED
                                              : AC::ATTR_VALUE_ENCRYPTION_CSP_NVRAM_STATUS_PASSED));
    EncryptionSet(controller, AC::ATTR_NAME_ENCRYPTION_RTC_SRAM_STATUS,
                  Core::AttributeValue(bit(5) ? AC::ATTR_VALUE_ENCRYPTION_RTC_SRAM_STATUS_FAILED
                                              : AC::ATTR_VALUE_ENCRYPTION_RTC_SRAM_STATUS_PASSED));
    // Starts at index 2 because the first two entries were published above.
    for (std::size_t i = 2; i < sizeof kStatusFlags / sizeof kStatusFlags[0]; ++i)
        EncryptionSetYesNo(controller, kStatusFlags[i].name, bit(kStatusFlags[i].bit));
    static const char* const reasons[] = {
        AC::ATTR_VALUE_ENCRYPTION_REASON_RTF_NOT_ME,
        AC::ATTR_VALUE_ENCRYPTION_REASON_RTF_CORRUPT_CSP_NVRAM,
        AC::ATTR_VALUE_ENCRYPTION_REASON_RTF_SRAM_POWER_LOST,
        AC::ATTR_VALUE_ENCRYPTION_REASON_RTF_CACHE_MODULE_CHANGED,
        AC::ATTR_VALUE_ENCRYPTION_REASON_RTF_ZMR_MODE,
    };
    // Bits 20 to 23 give the reason: codes 0 to 4 name a reason, and 5 to 15 report UNKNOWN.
    // Example: a status of 0x00300000 gives code 3, the cache-module-changed reason.
    const unsigned reason = status >> 20 & 0xFu;
    EncryptionSet(controller, AC::ATTR_NAME_ENCRYPTION_REASON_RTF,
                  Core::AttributeValue(reason < 5 ? reasons[reason]
                                                  : AC::ATTR_VALUE_ENCRYPTION_REASON_RTF_UNKNOWN));
    // The one inverted flag: set means volume creation is disabled.
    EncryptionSetYesNo(controller, AC::ATTR_NAME_ENCRYPTION_VOLUME_CREATION_ENABLED, !bit(24));
    for (const BitName& flag : kStatusFlagsHigh)
        EncryptionSetYesNo(controller, flag.name, bit(flag.bit));
}

// Bit 0 of the first flags says whether the key cache is supported. Bits 1 and 2 say whether the
// retry attempts at 8 and the retry interval at 14 are present, and each is published only then.
void PublishLocalKeyCache(Schema::ArrayController& controller, Core::OperationReturn& result,
                          bool standalone) {
    // Removed first because it is published only for a supported cache outside standalone mode.
    controller.RemoveAttribute(AC::ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_PERSISTENT);
    SenseEncryptionLocalKEKCacheAttributes command;
    if (!Read(command, controller, result))
        return;
    const AnswerView reply(command.dataBuffer);
    const std::uint32_t flags = reply.U32(0);
    const bool supported = (flags & 1u) != 0;
    EncryptionSetYesNo(controller, AC::ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_SUPPORTED, supported);
    if (!supported)
        return;
    if (!standalone)
        EncryptionSetYesNo(controller, AC::ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_PERSISTENT,
                           reply.Bit32(16, 1));
    if ((flags & 2u) != 0)
        EncryptionSet(controller, AC::ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_ATTEMPTS,
                      Core::AttributeValue(static_cast<unsigned short>(reply.U16(8))));
    if ((flags & 4u) != 0)
        EncryptionSet(controller, AC::ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_INTERVAL,
                      Core::AttributeValue(static_cast<unsigned short>(reply.U16(14))));
}

// Removes its four names before reading, so a failed read leaves them all absent. The unlock
// attempts are the top four bits of the 16-bit value at 0: 0x3005 gives 3 attempts.
void PublishBootPassword(Schema::ArrayController& controller, Core::OperationReturn& result) {
    static const char* const names[] = {
        AC::ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET,
        AC::ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED,
        AC::ATTR_NAME_ENCRYPTION_HAS_SUSPENDED_BOOT_PASSWORD,
        AC::ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_UNLOCK_ATTEMPTS,
    };
    Remove(controller, names, 4);
    SenseEncryptionBootPasswordStatus command;
    if (!Read(command, controller, result))
        return;
    const AnswerView reply(command.dataBuffer);
    EncryptionSetYesNo(controller, names[0], reply.Bit8(0, 0));
    EncryptionSetYesNo(controller, names[1], reply.Bit8(0, 1));
    EncryptionSetYesNo(controller, names[2], reply.Bit8(0, 2));
    EncryptionSet(controller, names[3],
                  Core::AttributeValue(static_cast<unsigned short>(reply.U16(0) >> 12 & 0xFu)));
}

// A first value of 0 means the reply carries no counters. Otherwise the four names take the 32-bit
// values at 4, 8, 12 and 16, in table order.
void PublishPasswordCounters(Schema::ArrayController& controller, Core::OperationReturn& result) {
    static const char* const names[] = {
        AC::ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_CRYPTO,
        AC::ATTR_NAME_ENCRYPTION_LOCKOUT_SECONDS_REMAINING_CRYPTO,
        AC::ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_USER,
        AC::ATTR_NAME_ENCRYPTION_LOCKOUT_SECONDS_REMAINING_USER,
    };
    Remove(controller, names, 4);
    SenseEncryptionPasswordStatus command;
    if (!Read(command, controller, result))
        return;
    const AnswerView reply(command.dataBuffer);
    if (reply.U32(0) == 0)
        return; // no counters: not a failure
    for (std::size_t i = 0; i < 4; ++i)
        EncryptionSet(controller, names[i],
                      Core::AttributeValue(static_cast<unsigned int>(reply.U32(4 + 4 * i))));
}

// Retrieval codes 0 to 3 are published, and any other code leaves the attribute absent. The
// connection status needs code 3, the valid state, and a connection code below 6.
void PublishKeyManager(Schema::ArrayController& controller, Core::OperationReturn& result) {
    controller.RemoveAttribute(AC::ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS);
    controller.RemoveAttribute(AC::ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS);
    SenseEncryptionKeyManagerStatus command;
    if (!Read(command, controller, result))
        return;
    const AnswerView reply(command.dataBuffer);
    static const char* const retrieval[] = {
        AC::ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_NOT_NEEDED,
        AC::ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_NEEDED,
        AC::ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_REQUESTED,
        AC::ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_VALID,
    };
    static const char* const connection[] = {
        AC::ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_NOT_CONFIGURED,
        AC::ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_REDUNDANT_OK,
        AC::ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_REDUNDANT_ONE_CONNECTION,
        AC::ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_REDUNDANT_NO_CONNECTION,
        AC::ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_NOT_REDUNDANT_OK,
        AC::ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_NOT_REDUNDANT_NO_CONNECTION,
    };
    const std::uint8_t code = reply.U8(0);
    if (code < 4)
        EncryptionSet(controller, AC::ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS,
                      Core::AttributeValue(retrieval[code]));
    // The connection state means something only once the key is valid.
    if (code == 3 && reply.U8(1) < 6)
        EncryptionSet(controller, AC::ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS,
                      Core::AttributeValue(connection[reply.U8(1)]));
}

// A first value other than exactly 1 leaves the five flags absent. With 1, bits 0 to 4 of byte 4
// are published in table order.
void PublishDrivesDisabledAtBoot(Schema::ArrayController& controller,
                                 Core::OperationReturn& result) {
    static const char* const names[] = {
        AC::ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_KEY_RETREIVAL_CONNECTIVITY_ERROR,
        AC::ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_KEY_MISSING_FROM_TRUV,
        AC::ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_DEK_WONT_DECRYPT,
        AC::ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_BAD_BOOT_PASSWORD,
        AC::ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_IKEK_MISMATCH,
    };
    Remove(controller, names, 5);
    SenseEncryptionBootStatus command;
    if (!Read(command, controller, result))
        return;
    const AnswerView reply(command.dataBuffer);
    if (reply.U32(0) != 1)
        return; // no information, not a failure
    for (unsigned i = 0; i < 5; ++i)
        EncryptionSetYesNo(controller, names[i], reply.Bit8(4, i));
}

// Reads only when this pass's status flags show encryption enabled and standalone mode explicitly
// off, which is why PublishStatusFlags runs first. Bytes 0, 1 and 2 each go through InitialStatus.
void PublishKeyEncryptionKeyStatus(Schema::ArrayController& controller,
                                   Core::OperationReturn& result) {
    static const char* const names[] = {
        AC::ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK,
        AC::ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_RESET,
        AC::ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_CONTROLLER_KEY,
    };
    Remove(controller, names, 3);
    // Only a controller in remote key-manager mode has these requests.
    if (!IsTrue(controller, AC::ATTR_NAME_ENCRYPTION_ENABLED) ||
        !IsFalse(controller, AC::ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED))
        return;
    SenseEncryptionIKEKStatus command;
    if (!Read(command, controller, result))
        return;
    const AnswerView reply(command.dataBuffer);
    for (std::size_t i = 0; i < 3; ++i)
        EncryptionSet(controller, names[i], Core::AttributeValue(InitialStatus(reply.U8(i))));
}

// Removes the 24 names, then either sets them all true or reads them from the breakout sub-page. A
// failed read leaves them all absent.
void PublishEnabledFeatures(Schema::ArrayController& controller, Core::OperationReturn& result,
                            bool breakout) {
    Remove(controller, kEnabledFeatures, 24);
    if (!breakout) {
        // Without a breakout every feature of the firmware is on.
        for (const char* name : kEnabledFeatures)
            EncryptionSetYesNo(controller, name, true);
        return;
    }
    SenseEncryptionFeaturesAttributes command;
    if (!Read(command, controller, result))
        return;
    // Bits 0 to 23 of the value at 4 map to the table in order; higher bits are ignored.
    const std::uint32_t bits = AnswerView(command.dataBuffer).U32(4);
    for (unsigned i = 0; i < 24; ++i)
        EncryptionSetYesNo(controller, kEnabledFeatures[i], (bits >> i & 1u) != 0);
}

// The question stops at the first NUL and at the reply's end, whichever
// comes first: a reply without a NUL is never read past.
std::string RecoveryQuestion(const SenseEncryptionRecoveryParams& command) {
    return AnswerView(command.dataBuffer).Text(0, kRecoveryQuestionWidth);
}

// EncryptionSet-up error of a one-button controller: it must be enabled, standalone,
// with its local key set, no boot password and the firmware not locked.
bool OneButtonSetupIsWrong(const Core::Device& controller) {
    // An absent flag reads as not set, so a boot-password flag left absent by a failed read
    // passes. A missing required flag makes the set-up wrong.
    return !IsTrue(controller, AC::ATTR_NAME_ENCRYPTION_ENABLED) ||
           !IsTrue(controller, AC::ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED) ||
           !IsTrue(controller, AC::ATTR_NAME_ENCRYPTION_LOCAL_KEK_SET) ||
           IsTrue(controller, AC::ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET) ||
           IsTrue(controller, AC::ATTR_NAME_ENCRYPTION_FW_LOCKED);
}

// ---- managed self-encrypting drives -------------------------------------------

const char* const kManagedSEDStatusFlags[] = {
    AC::ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD,
    AC::ATTR_NAME_CONTROLLER_MANAGED_SED_UNLOCKING_OR_IMPORTING,
    AC::ATTR_NAME_CONTROLLER_MANAGED_SED_REKEYING,
    AC::ATTR_NAME_CONTROLLER_MANAGED_SED_FOREIGN_SEDS_PRESENT,
    AC::ATTR_NAME_CONTROLLER_MANAGED_SED_SECURING_VOLUME,
    AC::ATTR_NAME_CONTROLLER_MANAGED_SED_TAKING_OWNERSHIP,
    AC::ATTR_NAME_CONTROLLER_MANAGED_SED_REVERTING_OR_DISABLING,
    AC::ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_MASTER_KEY,
    AC::ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_REKEY,
    AC::ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CREATE_KEY,
};

// PublishManagedSEDPassword indexes these names 0 to 3, and PublishManagedSEDInfo removes them as
// a block.
const char* const kManagedSEDPasswordNames[] = {
    AC::ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_SET,
    AC::ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_SUSPENDED,
    AC::ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_UNLOCK_ATTEMPTS_LEFT,
    AC::ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_LOCKOUT_TIMER,
};

// Bits 0 and 1 of byte 0 are the set and suspended flags, and byte 5 holds the unlock attempts
// left. The 32-bit value starting at byte 1 is the lockout timer.
void PublishManagedSEDPassword(Schema::ArrayController& controller) {
    // A result of its own: a failure here does not stop the later reads.
    Core::OperationReturn own(QM::ATTR_VALUE_STATUS_SUCCESS);
    SenseManagedSEDControllerPassword command;
    if (!Read(command, controller, own))
        return;
    const AnswerView reply(command.dataBuffer);
    EncryptionSetYesNo(controller, kManagedSEDPasswordNames[0], reply.Bit8(0, 0));
    EncryptionSetYesNo(controller, kManagedSEDPasswordNames[1], reply.Bit8(0, 1));
    EncryptionSet(controller, kManagedSEDPasswordNames[2],
                  Core::AttributeValue(static_cast<unsigned char>(reply.U8(5))));
    EncryptionSet(controller, kManagedSEDPasswordNames[3],
                  Core::AttributeValue(static_cast<unsigned int>(reply.U32(1))));
}

void PublishKMSAction(Schema::ArrayController& controller, Core::OperationReturn& result) {
    SenseManagedSEDKMSAction command;
    if (!Read(command, controller, result))
        return;
    static const char* const actions[] = {
        AC::ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_NONE_PENDING,
        AC::ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_WAITING_ON_MASTER_KEY_CREATION,
        AC::ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_WAITING_ON_MASTER_KEY_POST,
        AC::ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_WAITING_ON_MASTER_KEY_REKEY,
        AC::ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_WAITING_ON_FOREIGN_KEY_POST,
    };
    // Codes 0 to 4 name an action, and any other code reports UNKNOWN.
    const std::uint32_t code = AnswerView(command.dataBuffer).U32(0);
    EncryptionSet(
        controller, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_KMS_ACTION,
        Core::AttributeValue(code < 5 ? actions[code]
                                      : AC::ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_UNKNOWN));
}

void PublishManagementStatus(Schema::ArrayController& controller, Core::OperationReturn& result) {
    SenseManagedSEDManagementStatus command;
    if (!Read(command, controller, result))
        return;
    // Bits 0 to 9 map to kManagedSEDStatusFlags in order. PublishManagedSEDInfo removed these
    // names first, so a failed read leaves them absent.
    const std::uint32_t flags = AnswerView(command.dataBuffer).U32(0);
    for (unsigned i = 0; i < 10; ++i)
        EncryptionSetYesNo(controller, kManagedSEDStatusFlags[i], (flags >> i & 1u) != 0);
}

void PublishMasterKeyIdentifier(Schema::ArrayController& controller,
                                Core::OperationReturn& result) {
    // The remote-mode flag was published from bit 2 of identify byte 540 just before, so the
    // extended read runs only in remote mode.
    if (IsTrue(controller, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_ENABLED_REMOTE_MODE)) {
        SenseManagedSEDMasterKeyIdentifierExtended command;
        if (!Read(command, controller, result))
            return;
        const AnswerView reply(command.dataBuffer);
        // The first 32-bit value is the identifier's byte count. The identifier starts at 8 and is
        // stored as hex text; 632 is the most the 640-byte reply holds after that offset.
        const std::uint32_t count = reply.U32(0);
        // A count past the reply makes it malformed: no identifier, as after
        // a failed read, and nothing read beyond the buffer.
        if (count > kMaxExtendedIdentifierBytes || !reply.Holds(8, count))
            return;
        EncryptionSet(controller, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_MASTER_KEY_IDENTIFIER,
                      Core::AttributeValue(reply.Hex(8, count)));
        return;
    }
    SenseManagedSEDMasterKeyIdentifier command;
    if (!Read(command, controller, result))
        return;
    // Outside remote mode, the identifier is text of at most 32 bytes from the start of the reply.
    EncryptionSet(controller, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_MASTER_KEY_IDENTIFIER,
                  Core::AttributeValue(AnswerView(command.dataBuffer).Text(0, 32)));
}

} // namespace

// Publishes support, then the mode and status flags from the identify record, then the sub-page
// reads in a fixed order on one result. Later steps depend on flags that earlier ones set.
void PublishEncryptionInfo(Schema::ArrayController& controller, const AnswerView& identify,
                           const AnswerView& featurePages, bool hasFeaturePages) {
    bool supported = false;
    bool breakout = false;
    PublishSupport(controller, identify, featurePages, hasFeaturePages, supported, breakout);
    EncryptionSetYesNo(controller, AC::ATTR_NAME_ENCRYPTION_SUPPORTED, supported);
    // When encryption is unsupported, nothing after the support flag is published or removed.
    if (!supported)
        return;
    EncryptionSetYesNo(controller, AC::ATTR_NAME_HBA_ENCRYPTION_SUPPORTED, false);

    // Removed first so that a mode code of 3, which has no name, leaves the mode absent.
    controller.RemoveAttribute(AC::ATTR_NAME_ENCRYPTION_MODE);
    static const char* const modes[] = {
        AC::ATTR_VALUE_ENCRYPTION_MODE_BYPASS,
        AC::ATTR_VALUE_ENCRYPTION_MODE_ALTERNATING_BYPASS,
        AC::ATTR_VALUE_ENCRYPTION_MODE_NO_BYPASS,
    };
    // Only bits 0 and 1 of the 32-bit value at 286 are used.
    const std::uint32_t mode = identify.U32(286) & 3u;
    if (mode < 3)
        EncryptionSet(controller, AC::ATTR_NAME_ENCRYPTION_MODE, Core::AttributeValue(modes[mode]));

    // Published before any read, so PublishKeyEncryptionKeyStatus and OneButtonSetupIsWrong see
    // this pass's flags.
    const std::uint32_t status = identify.U32(282);
    PublishStatusFlags(controller, status);

    // One result for every read of the pass: after the first failure no
    // later read is sent and the later steps keep their names absent.
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    // One-button mode defaults to FALSE and the set-up error is removed. Both change only when the
    // recovery parameters are read below.
    EncryptionSetYesNo(controller, AC::ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE, false);
    controller.RemoveAttribute(AC::ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR);
    bool questionRead = false;
    // Bit 16 is the recovery-parameters-set flag of kStatusFlags; without it, no recovery read is
    // made at this point.
    if ((status >> 16 & 1u) != 0) {
        SenseEncryptionRecoveryParams command;
        if (Read(command, controller, result)) {
            questionRead = true;
            // Only exact equality with the fixed question sets one-button mode.
            EncryptionSetYesNo(controller, AC::ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE,
                               RecoveryQuestion(command) == GetOneButtonRecoveryQuestion());
        }
    }

    // Bit 2 is the standalone-mode flag, passed so that the persistent flag is skipped in
    // standalone mode.
    PublishLocalKeyCache(controller, result, (status >> 2 & 1u) != 0);
    PublishBootPassword(controller, result);
    // The set-up rule needs this pass's boot-password state, which the read
    // above has just given (absent when it was not read: not set).
    if (questionRead && OneButtonSetupIsWrong(controller))
        EncryptionSet(
            controller, AC::ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR,
            Core::AttributeValue(AC::ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR_TRUE));
    PublishPasswordCounters(controller, result);
    PublishKeyManager(controller, result);
    PublishDrivesDisabledAtBoot(controller, result);
    PublishKeyEncryptionKeyStatus(controller, result);
    PublishEnabledFeatures(controller, result, breakout);

    // Removed first, then read again on the shared result. After any earlier failure in the pass
    // the question stays absent, and an empty question is never stored.
    controller.RemoveAttribute(AC::ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION);
    SenseEncryptionRecoveryParams command;
    if (Read(command, controller, result)) {
        const std::string question = RecoveryQuestion(command);
        if (!question.empty())
            EncryptionSet(controller, AC::ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION,
                          Core::AttributeValue(question));
    }
}

// Starts by marking managed SEDs unsupported and removing the password, status and identifier
// names. A controller without feature page 17, or without its bit 0, ends with only the
// unsupported flag.
void PublishManagedSEDInfo(Schema::ArrayController& controller, const AnswerView& identify,
                           const AnswerView& featurePages, bool hasFeaturePages) {
    EncryptionSetYesNo(controller, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED, false);
    Remove(controller, kManagedSEDPasswordNames, 4);
    Remove(controller, kManagedSEDStatusFlags, 10);
    controller.RemoveAttribute(AC::ATTR_NAME_CONTROLLER_MANAGED_SED_MASTER_KEY_IDENTIFIER);
    if (!hasFeaturePages)
        return;
    const FeaturePage page = FindFeaturePage(featurePages, 17, 1);
    if (!page || !page.Bit(0, 0))
        return;
    EncryptionSetYesNo(controller, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED, true);
    EncryptionSetYesNo(controller, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_LOCAL_MODE_SUPPORT,
                       page.Bit(0, 1));
    EncryptionSetYesNo(controller, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_REMOTE_MODE_SUPPORT,
                       page.Bit(0, 2));
    EncryptionSetYesNo(controller, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_REMOTE_MODE_REKEY_SUPPORT,
                       page.Bit(0, 3));

    static const char* const enabled[] = {
        AC::ATTR_NAME_CONTROLLER_MANAGED_SED_ENABLED,
        AC::ATTR_NAME_CONTROLLER_MANAGED_SED_ENABLED_LOCAL_MODE,
        AC::ATTR_NAME_CONTROLLER_MANAGED_SED_ENABLED_REMOTE_MODE,
        AC::ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_ENABLED,
        AC::ATTR_NAME_CONTROLLER_MANAGED_SED_KMS_INACTIVE,
        AC::ATTR_NAME_CONTROLLER_MANAGED_SED_OPERATION_IN_PROGRESS,
        AC::ATTR_NAME_CONTROLLER_KMS_EXTRACTED_MASTER_KEY,
        AC::ATTR_NAME_CONTROLLER_MANAGED_SED_FLASHED_UNSUPPORTED_FW,
    };
    // Each of the eight bits of identify byte 540 goes to the enabled table in order: bit 0 is
    // enabled, bit 2 remote mode and bit 3 controller password enabled.
    const std::uint8_t state = identify.U8(540);
    for (unsigned i = 0; i < 8; ++i)
        EncryptionSetYesNo(controller, enabled[i], (state >> i & 1u) != 0);

    // The password read uses its own result and runs even when managed SEDs are not enabled.
    if ((state & 0x08u) != 0)
        PublishManagedSEDPassword(controller);
    // The remaining reads need bit 0, the enabled flag.
    if ((state & 0x01u) == 0)
        return;
    // A fresh result for the last three reads, kept apart from the password read's.
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    // The KMS action is read only in remote mode.
    if ((state & 0x04u) != 0)
        PublishKMSAction(controller, result);
    PublishManagementStatus(controller, result);
    PublishMasterKeyIdentifier(controller, result);
}

} // namespace Operations
