/*
 * Reads an array controller's identify record and further sense data and publishes them as
 * controller attributes and states. visit issues identify first; without it nothing else is read.
 * When identify says the controller has feature pages, a separate read fills a buffer that the
 * helpers search with FindFeaturePage; when it is absent or fails the buffer stays zeroed, so
 * every search finds nothing. A bottom-up visit publishes only firmware version, device counts and
 * reboot status. The top-down path publishes identity and, for a known firmware family, the reads
 * in ReadKnownFamily, whose failures carry into the operation's result and end in a
 * communication-error state.
 */
#include "projects/ZIVOZUDIZO/operations/readarraycontrollerinfo.h"

#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;

// Size of the buffer the feature-pages answer is copied into and searched within by
// FindFeaturePage.
constexpr std::size_t kFeaturePagesSize = 1024;

// Sets a yes/no attribute whose value text is ATTR_VALUE_, then the name's text past its first ten
// characters, then _TRUE or _FALSE, so the value follows the attribute's own name.
void ControllerInfoSetYesNo(Core::Device& controller, const std::string& name, bool on) {
    const std::string value = "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE");
    controller.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

void ControllerInfoPublishValue(Core::Device& controller, const std::string& name,
                                const Core::AttributeValue& value) {
    Core::AttributePublisher::PublishNonEmpty(controller, Core::Attribute(name, value), false);
}

// When the controller has feature pages their answer wins: page 4 subpage 1 must exist and report
// its bit at (0, 0). Otherwise the identify flag word at 184, bit 22, decides.
bool ExpansionAbilitySupported(const AnswerView& identify, const AnswerView& featurePages,
                               bool hasFeaturePages) {
    if (hasFeaturePages) {
        const FeaturePage page = FindFeaturePage(featurePages, 4, 1);
        return page && page.Bit(0, 0);
    }
    return identify.Bit32(184, 22);
}

// The command runs through Execute, not ExecuteCommand. A failed sense therefore leaves every
// expansion attribute as it was and never touches the operation's result. On success, bits 0 to 3
// of the first word give the four support flags below and bit 5 gives powerless-transformation
// support; the second word is the transformation cache size.
void ReadExpansionAbility(Schema::ArrayController& controller) {
    SenseExpansionAbility command;
    if (!command.Execute(controller)) {
        return;
    }
    const AnswerView data(command.dataBuffer);
    const std::uint32_t d0 = data.U32(0);
    controller.SetPowerlessTransformationSupport((d0 >> 5 & 1u) != 0);
    controller.SetTransformationCacheSizeKb(data.U32(4));
    ControllerInfoSetYesNo(controller, AC::ATTR_NAME_SENSE_SUPPORT_VOLUME_EXPANSION,
                           (d0 & 1u) != 0);
    ControllerInfoSetYesNo(controller, AC::ATTR_NAME_SENSE_SUPPORT_STRIPE_MIGRATION,
                           (d0 >> 1 & 1u) != 0);
    ControllerInfoSetYesNo(controller, AC::ATTR_NAME_SENSE_SUPPORT_RAID_MIGRATION,
                           (d0 >> 2 & 1u) != 0);
    ControllerInfoSetYesNo(controller, AC::ATTR_NAME_SENSE_SUPPORT_VOLUME_EXTENSION,
                           (d0 >> 3 & 1u) != 0);
}

// A logical drive in a state the controller reports as wrongly replaced or
// improperly connected, or the identify flags of such a drive.
void PublishAbnormalLogicalDriveState(Schema::ArrayController& controller,
                                      const AnswerView& identify, std::uint32_t count) {
    // Cleared first and published only when true, so an abnormal state from an earlier visit does
    // not linger.
    controller.RemoveAttribute(AC::ATTR_NAME_HAS_LOGICAL_DRIVE_WITH_ABNORMAL_STATE);
    bool abnormal = false;
    // Every drive number up to the controller's maximum is asked, not only the counted ones. A
    // drive whose sense fails is skipped, and the scan stops at the first drive whose status byte
    // is 6 or 7.
    if (count > 0) {
        const std::uint32_t limit = controller.GetMaxLogicalDrives();
        for (std::uint32_t drive = 0; drive < limit && !abnormal; ++drive) {
            SenseLogicalDriveStatus command(static_cast<std::uint16_t>(drive));
            if (command.Execute(controller)) {
                const std::uint8_t status = AnswerView(command.dataBuffer).U8(0);
                abnormal = status == 6 || status == 7;
            }
        }
    }
    const std::uint16_t flags = identify.U16(234);
    // Any of bits 11 to 13 of the identify word at 234 also marks the controller, even when no
    // drive was scanned.
    if (abnormal || (flags & 0x3800u) != 0) {
        ControllerInfoPublishValue(
            controller, AC::ATTR_NAME_HAS_LOGICAL_DRIVE_WITH_ABNORMAL_STATE,
            Core::AttributeValue(AC::ATTR_VALUE_HAS_LOGICAL_DRIVE_WITH_ABNORMAL_STATE_TRUE));
    }
}

// False, with the controller's state set, when a configured logical drive
// carries a value this library does not handle.
bool AreLogicalDrivesSupported(Schema::ArrayController& controller, std::uint32_t count) {
    const std::uint32_t limit = controller.GetMaxLogicalDrives();
    std::uint32_t found = 0;
    bool ok = true;
    // The loop stops once `count` configured drives have been seen or one is unsupported. A drive
    // counts as configured when its 16-bit field at 10 is nonzero, and as unsupported when its
    // byte at 82 exceeds 20. For example, with count 2 and drives 0 and 3 configured, the loop
    // ends after drive 3; with count 0 it never runs and the answer is true.
    for (std::uint32_t drive = 0; drive < limit && found < count && ok; ++drive) {
        SenseLogicalDriveConfiguration command(static_cast<std::uint16_t>(drive));
        if (!command.Execute(controller)) {
            continue; // a failed read counts as no drive
        }
        const AnswerView data(command.dataBuffer);
        if (data.U16(10) != 0) {
            ++found;
            if (data.U8(82) > 20) {
                ok = false;
            }
        }
    }
    if (!ok) {
        controller.SetControllerState(
            AC::ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_ZIVOZUDIZO_VERSION);
    }
    return ok;
}

bool IsCacheOperationsSupported(const AnswerView& identify, const AnswerView& cache,
                                const AnswerView& featurePages, bool hasFeaturePages) {
    // Feature pages decide first: page 1 subpage 1 must be nonempty and report its bit at (0, 2).
    // Next, on controllers with the second extended flags, the identify bit at 286/7 decides,
    // inverted. Otherwise a nonzero byte 210 of the cache answer decides.
    if (hasFeaturePages) {
        const FeaturePage page = FindFeaturePage(featurePages, 1, 1);
        return page && page.length > 0 && page.Bit(0, 2);
    }
    if (IdentifyControllerHasSecondExtendedFlags(identify)) {
        return !identify.Bit32(286, 7);
    }
    return cache.U8(210) != 0;
}

// The reads whose failures the operation's result carries, with their
// publishers; each runs only while the result is still successful.
void ReadCommandData(Schema::ArrayController& controller, Core::OperationReturn& result,
                     const AnswerView& identify, const AnswerView& featurePages,
                     bool hasFeaturePages, const std::string& family, bool raidMode) {
    // The subsystem data stays zero when its read is skipped or fails; the
    // result has then failed, so nothing below reads it.
    Common::copy_ptr<BmicBuffer<2048>> subsystemHolder =
        Common::copy_ptr<BmicBuffer<2048>>::MakeZeroed();
    {
        SenseSubsystemInformation command;
        // ExecuteCommand records a failure on `result`, and that makes every later read below skip
        // itself.
        if (ExecuteCommand(command, &controller, result)) {
            // The answer is kept past the command's scope because the cache and parameter
            // publishers below also read it.
            subsystemHolder = command.dataBuffer;
            const AnswerView subsystem(subsystemHolder);
            PublishSubsystemInformation(controller, subsystem);
            // Offset 1580 is read only on controllers whose identify record has the second
            // extended flags.
            if (IdentifyControllerHasSecondExtendedFlags(identify)) {
                controller.SetAttribute(Core::Attribute(
                    AC::ATTR_NAME_CONTROLLER_CURRENT_POWER_MW,
                    Core::AttributeValue(static_cast<unsigned int>(subsystem.U32(1580)))));
            }
        }
    }
    const AnswerView subsystem(subsystemHolder);
    if (result.IsSuccess()) {
        SenseCacheConfigStatus command;
        if (ExecuteCommand(command, &controller, result)) {
            const AnswerView cache(command.dataBuffer);
            ControllerInfoSetYesNo(
                controller, AC::ATTR_NAME_CACHE_OPERATIONS_SUPPORTED,
                IsCacheOperationsSupported(identify, cache, featurePages, hasFeaturePages));
            PublishCacheInfo(controller, cache, identify, subsystem, featurePages, hasFeaturePages);
            PublishBackupPowerStatus(controller, cache);
        }
    }
    if (result.IsSuccess()) {
        SenseControllerParameters command;
        if (ExecuteCommand(command, &controller, result)) {
            PublishControllerParameters(controller, identify, AnswerView(command.dataBuffer),
                                        subsystem, featurePages, hasFeaturePages);
        }
    }
    // Without RAID mode the surface-analysis and MNP reads never run, whatever the result; the MNP
    // read is also skipped for the RVM_SKERLAN family.
    if (!raidMode) {
        return;
    }
    if (result.IsSuccess()) {
        SenseSurfaceStatus command;
        if (ExecuteCommand(command, &controller, result)) {
            PublishSurfaceAnalysisInfo(controller, identify, AnswerView(command.dataBuffer));
        }
    }
    if (result.IsSuccess() && family != AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN) {
        SenseMNPStatus command;
        if (ExecuteCommand(command, &controller, result)) {
            PublishMNPDelay(controller, identify, AnswerView(command.dataBuffer));
        }
    }
}

// Everything that a known firmware family adds to the top-down visit.
void ReadKnownFamily(Schema::ArrayController& controller, Core::OperationReturn& result,
                     const AnswerView& identify, const AnswerView& featurePages,
                     bool hasFeaturePages, const std::string& name, const std::string& family,
                     bool raidMode) {
    // Expansion ability is read only when the feature page or the identify flag says the
    // controller supports it.
    if (ExpansionAbilitySupported(identify, featurePages, hasFeaturePages)) {
        ReadExpansionAbility(controller);
    }
    // Only for Pellora-named controllers: the lockout attribute is cleared, then published as true
    // when identify byte 282 has bit 0 clear.
    if (name == AC::ATTR_VALUE_CONTROLLER_NAME_PELLORA) {
        controller.RemoveAttribute(AC::ATTR_NAME_ENCRYPTION_CONFIG_LOCKOUT);
        if (!identify.Bit8(282, 0)) {
            ControllerInfoPublishValue(
                controller, AC::ATTR_NAME_ENCRYPTION_CONFIG_LOCKOUT,
                Core::AttributeValue(AC::ATTR_VALUE_ENCRYPTION_CONFIG_LOCKOUT_TRUE));
        }
    }
    // The extended flags must be present before the flag word at 268 is read.
    if (IdentifyControllerHasExtendedFlags(identify) && identify.Bit32(268, 8)) {
        controller.SetControllerState(AC::ATTR_VALUE_CONTROLLER_STATE_UNSUPPORTED_ZMR_MODE);
    }
    ControllerInfoSetYesNo(controller, AC::ATTR_NAME_PMS_RUNNING, identify.Bit16(102, 10));
    PublishControllerModes(controller, identify, featurePages, hasFeaturePages);
    if (raidMode) {
        PublishDisabledConfigStatus(controller, identify);
    }
    // The logical-drive count is identify byte 0, or the 16-bit field at 154 when that byte is
    // 255; for example a byte of 4 gives 4.
    const std::uint32_t logicalDrives = identify.U8(0) == 255 ? identify.U16(154) : identify.U8(0);
    // The mode attribute is read after PublishControllerModes has run. An unknown mode skips every
    // remaining read of logical drives, identify details and command data.
    if (controller.HasAttributeValue(AC::ATTR_NAME_CONTROLLER_MODE,
                                     AC::ATTR_VALUE_CONTROLLER_MODE_UNKNOWN)) {
        controller.SetControllerState(AC::ATTR_VALUE_CONTROLLER_STATE_UNSUPPORTED_CONTROLLER_MODE);
    } else {
        PublishAbnormalLogicalDriveState(controller, identify, logicalDrives);
        // AreLogicalDrivesSupported sets a controller state when it returns false. In that case
        // identify details, SSD caching sizes and all command reads are skipped, and the
        // operation's result stays successful.
        if (AreLogicalDrivesSupported(controller, logicalDrives)) {
            PublishIdentifyControllerInfo(controller, identify, featurePages, hasFeaturePages);
            PublishFeaturePageAttributes(controller, identify, featurePages, hasFeaturePages);
            PublishMinimumStripSizes(controller, identify);
            PublishFamilyId(controller, identify);
            if (raidMode && controller.IsAttributeTrue(AC::ATTR_NAME_SSD_CACHING_ENABLED)) {
                // The cacheable-size algorithm is 2 when the SSD caching version attribute is "1"
                // and 1 otherwise. Both sizes are halved before being published as KB.
                const std::uint32_t algorithm =
                    controller.HasAttributeValue(AC::ATTR_NAME_SSD_CACHING_VERSION, "1") ? 2 : 1;
                ControllerInfoPublishValue(
                    controller, AC::ATTR_NAME_SSD_CACHING_MAX_CACHEABLE_DATA_VOLUME_SIZE_KB,
                    Core::AttributeValue(static_cast<unsigned long long>(
                        GetMaxCacheableDataVolumeSize(controller, algorithm) / 2)));
                ControllerInfoPublishValue(
                    controller, AC::ATTR_NAME_SSD_CACHING_MIN_CACHEABLE_DATA_VOLUME_SIZE_KB,
                    Core::AttributeValue(
                        static_cast<unsigned long long>(GetMinCacheableDataVolumeSize() / 2)));
            }
            ReadCommandData(controller, result, identify, featurePages, hasFeaturePages, family,
                            raidMode);
        }
    }
    // Published on every known-family visit, also when the controller mode or the logical drives
    // cut the reads above short.
    PublishManagementInterfaceSettings(controller);
}

} // namespace

// True when identify bit 184/20 is set and the 32-bit value at 240 exceeds 268. That is the offset
// of the flag word the callers then read with Bit32(268, ...).
bool IdentifyControllerHasExtendedFlags(const AnswerView& identify) {
    return identify.Bit32(184, 20) && identify.U32(240) > 268;
}

// The same test with 286, the offset of the second flag word read with Bit32(286, ...).
bool IdentifyControllerHasSecondExtendedFlags(const AnswerView& identify) {
    return identify.Bit32(184, 20) && identify.U32(240) > 286;
}

// Feature pages need both the extended flags and bit 31 of the word at 268.
bool IdentifyControllerSupportsFeaturePages(const AnswerView& identify) {
    return IdentifyControllerHasExtendedFlags(identify) && identify.Bit32(268, 31);
}

// The answer starts with a 4-byte header whose 16-bit value at 2 is the total length, header
// included. Each entry holds a page byte, a subpage byte, a 16-bit data length and then its data.
// The first entry matching both page and subpage is returned, and an empty FeaturePage means none
// was found. A zeroed buffer has total 0 and finds nothing.
FeaturePage FindFeaturePage(const AnswerView& featurePages, std::uint8_t page,
                            std::uint8_t subpage) {
    FeaturePage found;
    // The stated total may claim more than the buffer holds: the scan stays
    // inside the smaller of the two.
    std::uint32_t total = featurePages.U16(2);
    if (total > featurePages.Size()) {
        total = static_cast<std::uint32_t>(featurePages.Size());
    }
    if (total < 4) {
        return found;
    }
    std::uint32_t position = 4;
    std::uint32_t remaining = total - 4;
    // Worked example: a total of 20 leaves 16 bytes. An entry at 4 with length 4 takes 8, so the
    // next header is read at 12 with 8 bytes remaining. The loop ends when fewer than 4 bytes
    // remain for a header.
    while (remaining >= 4) {
        const std::uint16_t length = featurePages.U16(position + 2);
        if (featurePages.U8(position) == page && featurePages.U8(position + 1) == subpage) {
            found.present = true;
            found.page = page;
            found.subpage = subpage;
            found.length = length;
            found.data = featurePages.Sub(position + 4, length);
            return found;
        }
        const std::uint32_t step = 4u + length;
        if (step > remaining) {
            break; // an entry that runs past the total hides the ones after it
        }
        position += step;
        remaining -= step;
    }
    return found;
}

ReadArrayControllerInfo::ReadArrayControllerInfo() : Core::DeviceOperation(15) {}

ReadArrayControllerInfo::~ReadArrayControllerInfo() = default;

Core::OperationReturn ReadArrayControllerInfo::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    const Common::shared_ptr<Core::OperationContext> context = GetContext();
    // Bottom-up (mode 2) visits publish only counts, firmware version and reboot status; a visit
    // without a context is top-down.
    const bool bottomUp = context && context->IsMode2();

    SenseIdentifyController identifyCommand;
    // A controller that does not answer identify has no record to decode:
    // the failure stays on the result and nothing reads the zeroed record.
    if (!ExecuteCommand(identifyCommand, &controller, result)) {
        controller.SetControllerState(
            AC::ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR);
        // Device counts need no identify data, so bottom-up visits still publish them for
        // RAID-capable controllers.
        if (bottomUp && controller.IsRaidModeAvailable()) {
            PublishDeviceCounts(controller);
        }
        return result;
    }
    const AnswerView identify(identifyCommand.dataBuffer);
    const bool raidMode = controller.IsRaidModeAvailable();
    const std::string name = controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_NAME);
    // The firmware version is published in both modes, before the modes split.
    PublishFirmwareVersion(controller, name, identify);

    const bool hasFeaturePages = IdentifyControllerSupportsFeaturePages(identify);
    Common::copy_ptr<BmicBuffer<kFeaturePagesSize>> pages =
        Common::copy_ptr<BmicBuffer<kFeaturePagesSize>>::MakeZeroed();
    if (hasFeaturePages) {
        GetSenseFeaturePages command;
        // The feature-pages read reports into its own result, so its failure leaves the operation
        // successful and only means the buffer stays zeroed.
        Core::OperationReturn own(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
        if (ExecuteCommand(command, &controller, own) && own.IsSuccess()) {
            pages = command.dataBuffer;
        }
    }
    const AnswerView featurePages(pages);

    if (bottomUp) {
        if (raidMode) {
            PublishDeviceCounts(controller);
        }
    } else {
        // The bus is rescanned only when both the general and the discovery settings allow it.
        if (IsBusScanAllowed() && IsDiscoveryBusScanAllowed()) {
            controller.RescanBus(); // its outcome changes nothing here
        }
        ControllerInfoPublishValue(controller, AC::ATTR_NAME_STATUS,
                                   Core::AttributeValue(AC::ATTR_VALUE_STATUS_OK));
        // Cleared before any state is set in this visit, so only states found now remain.
        controller.RemoveAttribute(AC::ATTR_NAME_CONTROLLER_STATE);
        PublishControllerIdentity(controller, name);
        if (identify.Bit32(286, 28)) {
            controller.SetControllerState(
                AC::ATTR_VALUE_CONTROLLER_STATE_DIRTY_CACHE_NEEDS_FIRMWARE_DOWNGRADE);
        }
        const std::string family =
            controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY);
        // A controller of unknown family gets only identity, vendor, marketing name and revision
        // data.
        if (family != AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN) {
            ReadKnownFamily(controller, result, identify, featurePages, hasFeaturePages, name,
                            family, raidMode);
        }
        PublishVendorAndProductId(controller, identify);
        ControllerInfoPublishValue(controller, AC::ATTR_NAME_MARKETING_NAME,
                                   Core::AttributeValue(GetControllerMarketingName(controller)));
        PublishHardwareRevisionMinor(controller, identify);
        // Any command read that failed inside ReadKnownFamily ends up here as a
        // communication-error state, and the failed result is returned.
        if (!result.IsSuccess()) {
            controller.SetControllerState(
                AC::ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR);
        }
    }
    // Reboot status is published in both modes.
    PublishRebootStatus(controller, identify);
    return result;
}

std::string ReadArrayControllerInfo::GetOperationName() {
    return AC::OPERATION_READ_ARRAY_CONTROLLER_INFO;
}

int ReadArrayControllerInfo::GetCategory() {
    return CATEGORY_READ;
}

Common::shared_ptr<Core::Filter> ReadArrayControllerInfo::pFilterImpl() {
    // The operation is offered on every controller.
    class ReadArrayControllerInfoFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return Core::FilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadArrayControllerInfoFilter());
}

} // namespace Operations
