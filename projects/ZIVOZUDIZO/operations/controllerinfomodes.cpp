// Controller and port modes: mode support, the running and pending mode, the
// mode the port modes add up to, and the port and connector features.

#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfoports.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;

// Builds the value name from the attribute name by dropping its first ten characters (the length
// of "ATTR_NAME_") and adding "_TRUE" or "_FALSE". For example, "ATTR_NAME_ZONING_ENABLED" with on
// set gives "ATTR_VALUE_ZONING_ENABLED_TRUE". The value is stored with SetAttribute whatever it
// is, so the name must be at least ten characters long, or substr throws std::out_of_range.
void ModesSetYesNo(Core::Device& controller, const std::string& name, bool on) {
    const std::string value = "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE");
    controller.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Stores the text unconditionally, even an empty string. PublishValue does not do this.
void SetText(Core::Device& controller, const std::string& name, const std::string& value) {
    controller.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Hands the attribute to Core::AttributePublisher::PublishNonEmpty instead of calling
// SetAttribute, so the publisher decides what is stored.
void PublishValue(Core::Device& controller, const std::string& name,
                  const Core::AttributeValue& value) {
    Core::AttributePublisher::PublishNonEmpty(controller, Core::Attribute(name, value), false);
}

// Offset in the subsystem answer where the first external or internal port record starts; records
// follow each other PortRecordLayout::kSize bytes apart.
std::size_t GroupAt(bool external) {
    return external ? PortRecordLayout::kExternalAt : PortRecordLayout::kInternalAt;
}

// Default port rate codes of feature page (5,1); other codes have no text.
struct RateCode {
    // Raw byte 2 of feature page (5,1), which PublishPortFeatures compares against this code.
    std::uint8_t code;
    // Vocabulary value stored for the code.
    const char* value;
};
// Searched linearly in PublishPortFeatures; a code not listed here leaves the default-rate text
// empty.
const RateCode kRateCodes[] = {
    {0, AC::ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_NOT_SET},
    {8, AC::ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_1G},
    {9, AC::ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_3G},
    {10, AC::ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_6G},
    {11, AC::ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_12G},
    {12, AC::ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_24G},
};

} // namespace

// Takes the record count from the group's count byte, then counts how many leading records have
// their `field` byte held by the answer. It stops at the first record whose byte falls outside, so
// the result never exceeds the count. For example, a count of 4 with only two records' field bytes
// held returns 2. Callers bound PortRecordByte with this result.
std::size_t ReadablePortRecords(const AnswerView& subsystem, bool external, std::size_t field) {
    const std::size_t count = subsystem.U8(external ? PortRecordLayout::kExternalCountAt
                                                    : PortRecordLayout::kInternalCountAt);
    std::size_t k = 0;
    while (k < count && subsystem.Holds(GroupAt(external) + PortRecordLayout::kSize * k + field, 1))
        ++k;
    return k;
}

// Reads without a bounds test, so k must be below ReadablePortRecords for the same group and
// field.
std::uint8_t PortRecordByte(const AnswerView& subsystem, bool external, std::size_t k,
                            std::size_t field) {
    return subsystem.U8(GroupAt(external) + PortRecordLayout::kSize * k + field);
}

bool IdentifyControllerHasControllerMode(const AnswerView& identify) {
    // Needs bit 20 of the dword at 184, and needs the dword at 240 to exceed 292, the offset of
    // the mode byte read in PublishControllerModes.
    return identify.Bit32(184, 20) && identify.U32(240) > 292;
}

// Stores the three mode-support flags and the current mode from identify. When any HBA mode is
// supported, it then issues SenseControllerParameters to get the write-cache bypass threshold and
// the pending mode. Several early returns leave the later attributes unset: an unknown mode byte,
// no HBA support, a failed read, or mixed mode for the pending-mode part.
void PublishControllerModes(Schema::ArrayController& controller, const AnswerView& identify,
                            const AnswerView& featurePages, bool hasFeaturePages) {
    const bool extended = IdentifyControllerHasSecondExtendedFlags(identify);
    const bool hbaSupported = identify.Bit32(184, 25);
    // The two newer flags count only when the identify answer has the second extended flags; HBA
    // support does not need them.
    const bool tarvo = extended && identify.Bit32(286, 5);
    const bool mixed = extended && identify.Bit32(286, 12);
    ModesSetYesNo(controller, AC::ATTR_NAME_HBA_MODE_SUPPORTED, hbaSupported);
    ModesSetYesNo(controller, AC::ATTR_NAME_TARVO_HBA_MODE_SUPPORTED, tarvo);
    ModesSetYesNo(controller, AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED, mixed);

    // Mixed mode wins without reading the mode byte. If neither branch applies, CONTROLLER_MODE is
    // not touched here.
    if (mixed) {
        SetText(controller, AC::ATTR_NAME_CONTROLLER_MODE, AC::ATTR_VALUE_CONTROLLER_MODE_MIXED);
    } else if (IdentifyControllerHasControllerMode(identify)) {
        const std::uint8_t mode = identify.U8(292);
        // Any mode byte above 1 publishes UNKNOWN and ends the method, so no bypass threshold or
        // pending mode is stored.
        if (mode > 1) {
            SetText(controller, AC::ATTR_NAME_CONTROLLER_MODE,
                    AC::ATTR_VALUE_CONTROLLER_MODE_UNKNOWN);
            return;
        }
        SetText(controller, AC::ATTR_NAME_CONTROLLER_MODE,
                mode == 0 ? AC::ATTR_VALUE_CONTROLLER_MODE_RAVELIN
                          : AC::ATTR_VALUE_CONTROLLER_MODE_HBA);
    }
    // Without any HBA-style support the parameters command is never sent.
    if (!hbaSupported && !tarvo && !mixed) {
        return;
    }

    // A failed read here stays out of the operation's result.
    SenseControllerParameters command;
    // The command reports into its own return object, so a failure is only logged under code 0x64
    // and the caller's result is unchanged.
    Core::OperationReturn own(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    if (!ExecuteCommand(command, &controller, own)) {
        LogDroppedRead(0x64, 0, own);
        return;
    }
    const AnswerView parameters(command.dataBuffer);

    bool bypass = false;
    // Bypass support comes only from bit 3 of byte 0 of feature page (1,1). Without feature pages,
    // or with an empty page, it is false; identify has no fallback.
    if (hasFeaturePages) {
        const FeaturePage page = FindFeaturePage(featurePages, 1, 1);
        bypass = page && page.length > 0 && page.Bit(0, 3);
    }
    ModesSetYesNo(controller, AC::ATTR_NAME_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SUPPORTED, bypass);
    // Reads back the flag just stored. A stored threshold of 0 is published as 65: for example, 0
    // becomes 65 and 128 stays 128.
    if (controller.IsAttributeTrue(AC::ATTR_NAME_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SUPPORTED)) {
        const std::uint32_t threshold = parameters.U32(224);
        controller.SetAttribute(Core::Attribute(
            AC::ATTR_NAME_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SIZE,
            Core::AttributeValue(static_cast<unsigned int>(threshold == 0 ? 65u : threshold))));
    }
    // In mixed mode the pending mode is not reported.
    if (mixed) {
        return;
    }
    const std::uint8_t pending = parameters.U8(123);
    // Changed when the current mode byte at identify 237 differs from the pending byte. For
    // example, 0x00 against 0x08 sets it true.
    ModesSetYesNo(controller, AC::ATTR_NAME_HBA_MODE_CHANGED, identify.U8(237) != pending);
    if (tarvo) {
        // Bits 3 and 2 of the pending byte are read separately. Only 0x08 maps to HBA and 0x00 to
        // the base mode; 0x04 and 0x0C both give UNKNOWN.
        ModesSetYesNo(controller, AC::ATTR_NAME_HBA_MODE_ENABLED, (pending & 0x08) != 0);
        ModesSetYesNo(controller, AC::ATTR_NAME_HBA_MIXED_MODE_ENABLED, (pending & 0x04) != 0);
        const std::uint8_t bits = pending & 0x0C;
        SetText(controller, AC::ATTR_NAME_PENDING_CONTROLLER_MODE,
                bits == 0x08   ? AC::ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA
                : bits == 0x00 ? AC::ATTR_VALUE_PENDING_CONTROLLER_MODE_RAVELIN
                               : AC::ATTR_VALUE_PENDING_CONTROLLER_MODE_UNKNOWN);
    } else {
        // On older controllers, either bit counts as HBA enabled.
        ModesSetYesNo(controller, AC::ATTR_NAME_HBA_MODE_ENABLED, (pending & 0x0C) != 0);
    }
}

// Walks the mode byte of the internal records, then the external ones. It stores whether all modes
// agree and which mode they add up to.
void PublishControllerModeFromPorts(Schema::ArrayController& controller,
                                    const AnswerView& subsystem) {
    bool match = true;
    // 0xFF means no reference yet, so a record whose mode is 0xFF never becomes the reference and
    // never breaks a match.
    std::uint8_t reference = 0xFF;
    std::uint16_t counts[3] = {0, 0, 0};
    for (bool external : {false, true}) {
        const std::size_t n = ReadablePortRecords(subsystem, external, PortRecordLayout::kMode);
        // Once a mismatch is found, the loop stops in this group and skips the next group
        // entirely. The mismatching record is still counted below.
        for (std::size_t i = 0; i < n && match; ++i) {
            const std::uint8_t mode =
                PortRecordByte(subsystem, external, i, PortRecordLayout::kMode);
            if (reference == 0xFF)
                reference = mode;
            else if (mode != 0xFF && mode != reference)
                match = false;
            // Only modes 0, 1 and 2 are tallied.
            if (mode < 3)
                ++counts[mode];
        }
    }
    ModesSetYesNo(controller, AC::ATTR_NAME_ALL_PORTS_MATCH, match);
    // MIXED is also the result when nothing was counted, such as with no readable records.
    // Example: modes 0, 0, 1 give counts {2,1,0}, so match is false and the mode is MIXED.
    const char* mode = AC::ATTR_VALUE_CONTROLLER_MODE_MIXED;
    if (counts[0] > 0 && counts[1] == 0 && counts[2] == 0)
        mode = AC::ATTR_VALUE_CONTROLLER_MODE_RAVELIN;
    else if (counts[1] > 0 && counts[0] == 0 && counts[2] == 0)
        mode = AC::ATTR_VALUE_CONTROLLER_MODE_HBA;
    PublishValue(controller, AC::ATTR_NAME_CONTROLLER_MODE, Core::AttributeValue(mode));
}

void PublishPortModeChangeStatus(Schema::ArrayController& controller,
                                 const AnswerView& parameters) {
    // Only the low two bits are used. A value of 1 means changed without user input and 2 means
    // conflict; 0 and 3 set both flags false.
    const unsigned status = parameters.U8(278) & 3u;
    ModesSetYesNo(controller, AC::ATTR_NAME_PORT_MODE_CHANGED_WITHOUT_USER_INPUT, status == 1);
    ModesSetYesNo(controller, AC::ATTR_NAME_PORT_MODE_CONFLICT_USER_INPUT_REQUIRED, status == 2);
}

// With feature pages, the flags come from page (5,1) and identify is ignored. Without them, they
// come from identify bits, and rate limit and boot connector stay false. A missing page leaves
// every flag false.
void PublishPortFeatures(Schema::ArrayController& controller, const AnswerView& identify,
                         const AnswerView& featurePages, bool hasFeaturePages) {
    bool dualDomain = false, dualDomainEnabled = false, multiPath = false, zoning = false;
    bool longNames = false, phySwitch = false, longBox = false, rateSupported = false;
    bool bootConnector = false;
    std::uint8_t rateDefault = 0, rateBitmap = 0;
    if (hasFeaturePages) {
        // A byte past the page's data reads 0.
        const FeaturePage page = FindFeaturePage(featurePages, 5, 1);
        if (page) {
            const std::uint8_t d0 = page.length >= 1 ? page.Byte(0) : 0;
            const std::uint8_t d1 = page.length >= 2 ? page.Byte(1) : 0;
            dualDomain = (d0 & 0x01) != 0;
            zoning = (d0 & 0x02) != 0;
            longNames = (d0 & 0x08) != 0;
            phySwitch = (d0 & 0x10) != 0;
            longBox = (d1 & 0x01) != 0;
            rateSupported = (d1 & 0x02) != 0;
            bootConnector = (d1 & 0x10) != 0;
            // The default and bitmap bytes are read only when the page declares rate-limit
            // support; otherwise both stay 0 and go unpublished.
            if (rateSupported) {
                rateDefault = page.length >= 3 ? page.Byte(2) : 0;
                rateBitmap = page.length >= 4 ? page.Byte(3) : 0;
            }
            // The page has no separate bits for these, so both copy dual-domain support.
            dualDomainEnabled = dualDomain;
            multiPath = dualDomain;
        }
    } else {
        dualDomain = identify.Bit8(119, 6);
        dualDomainEnabled = identify.Bit8(119, 7);
        multiPath = identify.Bit32(184, 17);
        zoning = identify.Bit32(184, 19);
        // These three identify bits exist only when the second extended flags are present.
        if (IdentifyControllerHasSecondExtendedFlags(identify)) {
            phySwitch = identify.Bit32(286, 4);
            longNames = identify.Bit32(286, 15);
            longBox = identify.Bit32(286, 25);
        }
    }
    ModesSetYesNo(controller, AC::ATTR_NAME_DUAL_DOMAIN_SUPPORTED, dualDomain);
    ModesSetYesNo(controller, AC::ATTR_NAME_DUAL_DOMAIN_ENABLED, dualDomainEnabled);
    ModesSetYesNo(controller, AC::ATTR_NAME_MULTI_PATH_SUPPORTED, multiPath);
    ModesSetYesNo(controller, AC::ATTR_NAME_ZONING_ENABLED, zoning);
    ModesSetYesNo(controller, AC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED, longNames);
    ModesSetYesNo(controller, AC::ATTR_NAME_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED, phySwitch);
    ModesSetYesNo(controller, AC::ATTR_NAME_LONG_BOX_CONNECTOR_NAME_SUPPORTED, longBox);
    ModesSetYesNo(controller, AC::ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED, rateSupported);
    // The last matching table entry wins. An unlisted code such as 5 stores an empty string, while
    // 10 stores the 6G value.
    if (rateSupported) {
        std::string value;
        for (const RateCode& r : kRateCodes)
            if (r.code == rateDefault)
                value = r.value;
        SetText(controller, AC::ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_DEFAULT, value);
        controller.SetAttribute(
            Core::Attribute(AC::ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_BITMAP,
                            Core::AttributeValue(static_cast<unsigned int>(rateBitmap))));
    }
    // Written on every path, so it is false whenever feature pages are absent.
    ModesSetYesNo(controller, AC::ATTR_NAME_BOOT_CONNECTOR_SUPPORTED, bootConnector);
}

} // namespace Operations
