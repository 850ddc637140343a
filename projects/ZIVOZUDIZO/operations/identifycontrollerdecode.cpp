// The identify-controller record turned into controller attributes and the
// controller device's capability flags.

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;

// Replaces any existing attribute of that name with the given value, whatever it held before.
void IdentifySet(Core::Device& controller, const std::string& name,
                 const Core::AttributeValue& value) {
    controller.SetAttribute(Core::Attribute(name, value));
}

// Used for the record's free-text fields; IdentifySet serves the values that are set
// unconditionally.
void IdentifyPublishText(Core::Device& controller, const std::string& name,
                         const std::string& text) {
    Core::AttributePublisher::PublishNonEmpty(
        controller, Core::Attribute(name, Core::AttributeValue(text)), false);
}

void IdentifySetYesNo(Core::Device& controller, const std::string& name, bool on) {
    // Builds the value name by dropping the attribute name's first ten characters, so a name
    // "ATTR_NAME_NCQ" with on true gives "ATTR_VALUE_NCQ_TRUE". A name shorter than ten characters
    // makes substr throw std::out_of_range.
    const std::string value = "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE");
    IdentifySet(controller, name, Core::AttributeValue(value));
}

std::string Decimal(std::uint64_t value) {
    return std::to_string(value);
}

// Bits set in either drive map, each drive once. A map that reaches past the
// record counts only its bytes inside it.
std::uint32_t CountPresentDrives(const AnswerView& identify, std::uint16_t maxPhysical) {
    // Up to 128 drives, the two maps sit at fixed offsets 54 and 70 and each spans 16 bytes, which
    // is 128 bits.
    std::size_t first = 54;
    std::size_t second = 70;
    std::size_t length = 16;
    // Above 128 drives the record holds the maps' offsets at 162 and 164. The length rounds up to
    // whole bytes: 200 drives gives (200 + 7) / 8 = 25 bytes.
    if (maxPhysical > 128) {
        first = identify.U16(162);
        second = identify.U16(164);
        length = (static_cast<std::size_t>(maxPhysical) + 7) / 8;
    }
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // OR-ing the two maps byte by byte counts a drive that is present in both only once.
        std::uint8_t both =
            static_cast<std::uint8_t>(identify.U8(first + i) | identify.U8(second + i));
        // Each pass clears the lowest set bit, so the loop runs once per set bit: 0x0B goes to
        // 0x0A, 0x08, 0x00 and adds 3.
        for (; both != 0; both = static_cast<std::uint8_t>(both & (both - 1)))
            ++count;
    }
    return count;
}

void PublishGroupA(Schema::ArrayController& controller, const AnswerView& id,
                   const std::string& family, bool zeroMemoryRaid) {
    // Set to true or false for every controller that reaches this group.
    IdentifySetYesNo(controller, AC::ATTR_NAME_CONTROLLER_ZMR_MODE, zeroMemoryRaid);
    const std::uint32_t safeStripe = id.U32(192);
    // A zero field publishes neither size, leaving any earlier values in place.
    if (safeStripe != 0) {
        // Widening to 64 bits before multiplying keeps a large 32-bit field from overflowing. A
        // field of 3 gives 6144 and 3072.
        IdentifySet(controller, AC::ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE,
                    Core::AttributeValue(static_cast<unsigned long long>(safeStripe) * 2048ull));
        IdentifySet(controller, AC::ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE_KB,
                    Core::AttributeValue(static_cast<unsigned long long>(safeStripe) * 1024ull));
    }
    IdentifySet(controller, AC::ATTR_NAME_RAID_01_STRIPE_SIZE,
                Core::AttributeValue(static_cast<unsigned short>(id.U16(228))));
    IdentifySet(controller, AC::ATTR_NAME_RAID_45_STRIPE_SIZE,
                Core::AttributeValue(static_cast<unsigned short>(id.U16(230))));
    IdentifySet(controller, AC::ATTR_NAME_RAID_6_STRIPE_SIZE,
                Core::AttributeValue(static_cast<unsigned short>(id.U16(232))));
    // True when either byte 30 or byte 114 is non-zero.
    IdentifySetYesNo(controller, AC::ATTR_NAME_HAS_SWAPPED_CABLE_FLAGS,
                     id.U8(30) != 0 || id.U8(114) != 0);
    const unsigned int memory = id.U16(143);
    // Both products fit in 32 bits, because the 16-bit field's maximum, 65535, times 2048 stays
    // under 2^32.
    IdentifySet(controller, AC::ATTR_NAME_CONTROLLER_MEMORY_SIZE,
                Core::AttributeValue(memory * 2048u));
    IdentifySet(controller, AC::ATTR_NAME_CONTROLLER_MEMORY_SIZE_KB,
                Core::AttributeValue(memory * 1024u));
    // A byte 0 of 0xFF sends the count to the 16-bit field at offset 154. Otherwise byte 0 is the
    // count itself, so 5 publishes "5".
    const unsigned int logical = id.U8(0) == 0xFF ? id.U16(154) : id.U8(0);
    IdentifySet(controller, AC::ATTR_NAME_LOGICAL_DRIVE_COUNT,
                Core::AttributeValue(Decimal(logical)));

    const bool orvelith = family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ORVELITH;
    // These flags are set only for the three listed families; for any other family they keep
    // whatever they held.
    if (orvelith || family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDAL ||
        family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TORVIK) {
        IdentifySetYesNo(controller, AC::ATTR_NAME_FIRMWARE_SUPPORTS_ORVELITH_HOTPLUG,
                         id.Bit8(120, 0));
        IdentifySetYesNo(controller, AC::ATTR_NAME_FIRMWARE_ENABLES_ORVELITH_HOTPLUG,
                         id.Bit8(120, 1));
        IdentifySetYesNo(controller, AC::ATTR_NAME_QUENDAL_BASE_SUPPORT, id.Bit8(120, 3));
        // The option ROM revision and build are read only when bit 3 of byte 120 is set, the same
        // bit published as base support just above.
        if (id.Bit8(120, 3)) {
            IdentifyPublishText(controller, AC::ATTR_NAME_QUENDAL_OPTION_ROM_FW_REVISION,
                                id.Text(276, 4));
            IdentifySet(controller, AC::ATTR_NAME_QUENDAL_OPTION_ROM_FW_BUILD,
                        Core::AttributeValue(Decimal(id.U16(280))));
        }
        IdentifySetYesNo(controller, AC::ATTR_NAME_QUENDAL_ACCEL_PCI_INSTALLED, id.Bit8(120, 4));
        IdentifySetYesNo(controller, AC::ATTR_NAME_QUENDAL_ACCEL_PCI_FUNCTIONAL, id.Bit8(120, 5));
        IdentifySetYesNo(controller, AC::ATTR_NAME_QUENDAL_I2C_FUNCTIONAL, id.Bit8(120, 6));
        IdentifySetYesNo(controller, AC::ATTR_NAME_QUENDAL_SAS_SUPPORTED, id.Bit8(120, 7));
        IdentifySetYesNo(controller, AC::ATTR_NAME_QUENDAL_SAS_ENABLED, id.Bit8(121, 0));
        IdentifySetYesNo(controller, AC::ATTR_NAME_QUENDAL_CACHE_SUPPORTED, id.Bit8(121, 1));
        IdentifySetYesNo(controller, AC::ATTR_NAME_QUENDAL_CACHE_INSTALLED, id.Bit8(121, 2));
    }
    // Only the Orvelith family takes hotplug support from bit 1 of byte 120. Every other family,
    // including Quendal and Torvik, publishes true.
    IdentifySetYesNo(controller, AC::ATTR_NAME_HOTPLUG_SUPPORTED,
                     orvelith ? id.Bit8(120, 1) : true);
}

void PublishGroupB(Schema::ArrayController& controller, const AnswerView& id) {
    // These flags come one bit each from the 32-bit field at offset 184.
    IdentifySetYesNo(controller, AC::ATTR_NAME_REDUNDANT_PATHS_TO_SOME_DRIVES, id.Bit32(184, 6));
    IdentifySetYesNo(controller, AC::ATTR_NAME_REDUNDANT_PATHS_TO_ALL_DRIVES, id.Bit32(184, 8));
    IdentifySetYesNo(controller, AC::ATTR_NAME_MINIMUM_MEMORY_RAID, id.Bit32(184, 5));
    IdentifySetYesNo(controller, AC::ATTR_NAME_NCQ_SUPPORTED, id.Bit32(184, 9));
    IdentifySetYesNo(controller, AC::ATTR_NAME_ALTERNATE_RVM_CACHE_ALGORITHM, id.Bit32(184, 10));
    IdentifySetYesNo(controller, AC::ATTR_NAME_ALTERNATE_RVM_SURFACE_DELAY_ALGORITHM,
                     id.Bit32(184, 11));
    IdentifySetYesNo(controller, AC::ATTR_NAME_ALTERNATE_RVM_PREFERRED_PATH_ALGORITHM,
                     id.Bit32(184, 12));
    IdentifySetYesNo(controller, AC::ATTR_NAME_MULTI_PATH_SUPPORTED, id.Bit32(184, 17));
    // A set bit 4 of byte 133 means no recovery ROM, so the supported flag is its inverse.
    const bool noRecoveryRom = id.Bit8(133, 4);
    IdentifySetYesNo(controller, AC::ATTR_NAME_RECOVERY_ROM_SUPPORTED, !noRecoveryRom);
    // The active image is published only when there is a recovery ROM. Bit 0 of byte 133 picks B
    // when set and A when clear.
    if (!noRecoveryRom) {
        IdentifySet(controller, AC::ATTR_NAME_RECOVERY_ROM_ACTIVE_IMAGE,
                    Core::AttributeValue(id.Bit8(133, 0)
                                             ? AC::ATTR_VALUE_RECOVERY_ROM_ACTIVE_IMAGE_B
                                             : AC::ATTR_VALUE_RECOVERY_ROM_ACTIVE_IMAGE_A));
    }
    const std::uint16_t perArray = id.U16(158);
    // A zero field falls back to the controller's own maximum, so the attribute is set in either
    // case.
    IdentifySet(controller, AC::ATTR_NAME_MAX_DRIVES_PER_ARRAY,
                Core::AttributeValue(static_cast<unsigned short>(
                    perArray != 0 ? perArray : controller.GetMaxPhysicalDrives())));
    const std::uint16_t volumes = id.U16(152);
    IdentifySet(controller, AC::ATTR_NAME_MAX_LOGICAL_VOLUMES,
                Core::AttributeValue(static_cast<unsigned short>(
                    volumes != 0 ? volumes : controller.GetMaxLogicalDrives())));
    // A zero byte stands for 256, which a byte cannot hold. So 0 publishes "256" and 12 publishes
    // "12".
    const unsigned int perPort = id.U8(53) != 0 ? id.U8(53) : 256u;
    IdentifySet(controller, AC::ATTR_NAME_DRIVES_PER_PORT, Core::AttributeValue(Decimal(perPort)));
}

void PublishFirmwareTexts(Schema::ArrayController& controller, const AnswerView& id) {
    // The 32-bit field at 240 bounds the record's valid length. Each later optional field is read
    // only when this value passes that field's offset.
    const std::uint32_t valid = id.U32(240);
    // Removed first so that a build from an earlier read does not survive when bit 29 of the field
    // at 286 is set or the build reads 0.
    controller.RemoveAttribute(AC::ATTR_NAME_FIRMWARE_BUILD);
    std::string tag;
    // With bit 29 set, neither the build nor the tag is published, and the tag stays empty for the
    // compile stamp below.
    if (!id.Bit32(286, 29)) {
        if (id.U16(190) > 0) {
            IdentifyPublishText(controller, AC::ATTR_NAME_FIRMWARE_BUILD, Decimal(id.U16(190)));
        }
        if (valid > 325) {
            tag = Common::Trim(id.Text(325, 32));
            IdentifyPublishText(controller, AC::ATTR_NAME_FIRMWARE_TAG, tag);
        }
    }
    if (valid > 244) {
        std::string stamp = Common::Trim(id.Text(244, 24));
        if (!stamp.empty()) {
            // The tag is appended after one space: stamp "S" and tag "T" publish "S T". A blank
            // stamp publishes nothing, even when there is a tag.
            if (!tag.empty()) {
                stamp += " " + tag;
            }
            IdentifyPublishText(controller, AC::ATTR_NAME_FIRMWARE_COMPILE_STAMP, stamp);
        }
    }
    const std::uint8_t letter = id.U8(40);
    // Only an upper-case ASCII letter 'A' to 'Z' becomes the one-character revision; any other
    // byte publishes the unknown value.
    IdentifySet(controller, AC::ATTR_NAME_HARDWARE_REVISION,
                Core::AttributeValue(letter >= 0x41 && letter <= 0x5A
                                         ? std::string(1, static_cast<char>(letter))
                                         : std::string(AC::ATTR_VALUE_HARDWARE_REVISION_UNKNOWN)));
    IdentifyPublishText(controller, AC::ATTR_NAME_INACTIVE_FIRMWARE_REVISION, id.Text(129, 4));
    if (valid > 293) {
        IdentifyPublishText(controller, AC::ATTR_NAME_FIRMWARE_PART_NUMBER,
                            Common::Trim(id.Text(293, 32)));
    }
}

void PublishExtendedFlagsAndRevisions(Schema::ArrayController& controller, const AnswerView& id) {
    bool tofu = false;
    // Without extended flags, the checksum status is left as it was and TOFU support publishes
    // false.
    if (IdentifyControllerHasExtendedFlags(id)) {
        static const char* const checksum[] = {AC::ATTR_VALUE_NVRAM_CHECKSUM_STATUS_OK,
                                               AC::ATTR_VALUE_NVRAM_CHECKSUM_STATUS_NO_BOARD_ID,
                                               AC::ATTR_VALUE_NVRAM_CHECKSUM_STATUS_USING_BACKUP,
                                               AC::ATTR_VALUE_NVRAM_CHECKSUM_STATUS_FAILED};
        // Masking with 3 keeps the index between 0 and 3, inside the four-entry table, whatever
        // the field holds.
        IdentifySet(controller, AC::ATTR_NAME_NVRAM_CHECKSUM_STATUS,
                    Core::AttributeValue(checksum[id.U32(268) & 3u]));
        tofu = id.Bit32(268, 7);
    }
    IdentifySetYesNo(controller, AC::ATTR_NAME_IS_TOFU_SUPPORTED, tofu);
    IdentifySet(controller, AC::ATTR_NAME_CPLD_REVISION, Core::AttributeValue(id.U8(111)));
    IdentifySet(controller, AC::ATTR_NAME_CPU_REVISION, Core::AttributeValue(id.U8(36)));
    // Four characters at offset 148 are compared as text. Any code other than the four listed
    // leaves the DDFF version untouched.
    const std::string code = id.Chars(148, 4);
    if (code == "0101" || code == "0201") {
        IdentifySet(controller, AC::ATTR_NAME_DDFF_VERSION,
                    Core::AttributeValue(AC::ATTR_VALUE_DDFF_VERSION_SAS_ONLY));
    } else if (code == "0102" || code == "0202") {
        IdentifySet(controller, AC::ATTR_NAME_DDFF_VERSION,
                    Core::AttributeValue(AC::ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA));
    }
}

} // namespace

// The RAID flags come from feature page (2, 1) when feature pages exist, and from identify bits
// otherwise. If pages exist but that entry is absent, the three RAID flags are left unchanged.
void SetControllerCapabilityFlags(Schema::ArrayController& controller, const AnswerView& identify,
                                  const AnswerView& featurePages, bool hasFeaturePages) {
    if (hasFeaturePages) {
        const FeaturePage raid = FindFeaturePage(featurePages, 2, 1);
        if (raid) {
            // Data bytes past the entry read 0, so a short entry gives false.
            controller.SetParityRaidSupported(true);
            controller.SetRaid5Supported(raid.Bit(4, 3));
            controller.SetNWayMirroringSupported(raid.Bit(5, 2));
        }
    } else {
        // A clear bit 0 of the field at 184 enables parity and RAID 5 together.
        const bool parity = !identify.Bit32(184, 0);
        controller.SetParityRaidSupported(parity);
        controller.SetRaid5Supported(parity);
        controller.SetNWayMirroringSupported(identify.Bit8(123, 1));
    }
    // RAID mode is withheld only when three things hold: bit 20 of the field at 184 is set, the
    // valid length covers byte 292, and that byte has some bit other than bit 1 set. A byte of
    // 0x02 keeps RAID mode; 0x01 or 0x03 removes it.
    const bool otherMode =
        identify.Bit32(184, 20) && identify.U32(240) > 292 && (identify.U8(292) & 0xFDu) != 0;
    controller.SetRaidModeAvailable(!otherMode);
}

void PublishIdentifyControllerInfo(Schema::ArrayController& controller, const AnswerView& identify,
                                   const AnswerView& featurePages, bool hasFeaturePages) {
    // Runs first because both IsRaidModeAvailable checks below read the flag it sets.
    SetControllerCapabilityFlags(controller, identify, featurePages, hasFeaturePages);
    // Needs all three: bit 5 of the field at 184, bit 5 of byte 133, and a zero byte 113.
    const bool zeroMemoryRaid =
        identify.Bit32(184, 5) && identify.Bit8(133, 5) && identify.U8(113) == 0;
    // The family is read from the attribute already on the controller, so it must be set before
    // this read runs.
    const std::string family = controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY);

    IdentifySet(controller, AC::ATTR_NAME_PHYSICAL_DRIVE_COUNT,
                Core::AttributeValue(
                    Decimal(CountPresentDrives(identify, controller.GetMaxPhysicalDrives()))));
    // Groups A and B are skipped for a controller without RAID mode, leaving their attributes as
    // they were.
    if (controller.IsRaidModeAvailable()) {
        PublishGroupA(controller, identify, family, zeroMemoryRaid);
    }
    PublishEncryptionInfo(controller, identify, featurePages, hasFeaturePages);

    const bool linkFamily = family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PASKOVANE ||
                            family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN ||
                            family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA ||
                            family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OEM1 ||
                            family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO;
    const std::uint8_t generation = identify.U8(290);
    // Generations 1 to 4 index the table at generation minus 1, so 3 gives GEN3. Any other value,
    // or a family outside the list, publishes neither generation nor width.
    if (linkFamily && generation >= 1 && generation <= 4) {
        static const char* const gens[] = {
            AC::ATTR_VALUE_PCIE_GEN_GEN1, AC::ATTR_VALUE_PCIE_GEN_GEN2,
            AC::ATTR_VALUE_PCIE_GEN_GEN3, AC::ATTR_VALUE_PCIE_GEN_GEN4};
        IdentifySet(controller, AC::ATTR_NAME_PCIE_GEN, Core::AttributeValue(gens[generation - 1]));
        // A zero width is left unpublished.
        if (identify.U8(291) != 0) {
            IdentifySet(controller, AC::ATTR_NAME_PCIE_WIDTH,
                        Core::AttributeValue(identify.U8(291)));
        }
    }
    IdentifySetYesNo(controller, AC::ATTR_NAME_BOOT_VOLUME_SUPPORTED, identify.Bit32(184, 28));
    if (controller.IsRaidModeAvailable()) {
        PublishGroupB(controller, identify);
    }
    PublishFirmwareTexts(controller, identify);
    PublishExtendedFlagsAndRevisions(controller, identify);
}

} // namespace Operations
