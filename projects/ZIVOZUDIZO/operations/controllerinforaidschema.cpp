// The controller information operation's capabilities: the RAID levels the
// controller accepts and, per level, the stripe sizes and the default one.
// Built anew at each call from the controller's attributes; no command.

#include "projects/ZIVOZUDIZO/operations/controllerinforaidschema.h"

#include <algorithm>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/readarraycontrollerinfo.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;
namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace QM = Interface::QUORMod;
using CapabilityPtr = Common::shared_ptr<Core::Capability>;

// The closed range means the instances added under this class are the only allowed values.
CapabilityPtr ClosedStringClass(const char* name) {
    return CapabilityPtr(new CapabilityClass(
        Core::AttributeValue(name), Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_TYPE_STRING),
        Core::AttributeValue(QM::ATTR_VALUE_CARDINALITY_SINGLE),
        Core::AttributeValue(QM::ATTR_VALUE_ACTION_NONE),
        Core::AttributeValue(QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
}

// An absent attribute gives empty text, which matches no name or family in the defaults choice.
std::string Text(const Core::Device& d, const char* name) {
    return d.HasAttribute(name) ? d.GetAttribute(name) : std::string();
}

// Uses the same ten-character prefix rule as the yes/no values. A missing attribute counts as
// false.
bool RaidSchemaIsTrue(const Core::Device& d, const std::string& name) {
    return d.HasAttribute(name) &&
           d.GetAttribute(name) == "ATTR_VALUE_" + name.substr(10) + "_TRUE";
}

// An absent attribute reads 0. A RAID 0/1 maximum of 0 selects the fixed maximums below.
std::uint16_t Number(const Core::Device& d, const char* name) {
    return d.HasAttribute(name) ? GetUnsignedShortValue(d.GetAttributeValue(name)) : 0;
}

bool IsArrayController(const Core::Device& d) {
    return d.HasAttributeValue(QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
}

// Default stripe sizes per level are given as block-count text and compared with the decimal text
// of each size offered. largeDefault raises the fixed parity maximum from 128 to 512. wideRaid01
// lets a reported RAID 0/1 maximum reach 2048 instead of 512.
struct Defaults {
    const char* raid0;
    const char* raid1;
    const char* raid10;
    const char* raid5;
    const char* raid6;
    const char* raid50;
    const char* raid60;
    bool largeDefault;
    bool wideRaid01;
};

// Checks run in order, so the ORVELITH name wins over any family. Only the VORTAPIN name shares a
// branch with families.
Defaults ChooseDefaults(const std::string& name, const std::string& family) {
    auto familyIs = [&family](std::initializer_list<const char*> list) {
        return std::any_of(list.begin(), list.end(),
                           [&family](const char* f) { return family == f; });
    };
    if (name == AC::ATTR_VALUE_CONTROLLER_NAME_ORVELITH)
        return {"256", "256", "256", "128", "32", "32", "32", true, false};
    if (familyIs({AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDAL,
                  AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TORVIK}))
        return {"512", "512", "512", "128", "128", "32", "32", true, false};
    if (familyIs({AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KADRISO}))
        return {"512", "512", "512", "512", "512", "512", "512", true, false};
    if (familyIs({AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA,
                  AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PASKOVANE,
                  AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN,
                  AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA,
                  AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OEM1,
                  AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO}))
        return {"512", "512", "512", "512", "512", "512", "512", true, true};
    if (familyIs({AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VOLSTANE,
                  AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN,
                  AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TEMBRIL}) ||
        name == AC::ATTR_VALUE_CONTROLLER_NAME_VORTAPIN)
        return {"256", "256", "256", "128", "32", "32", "32", true, false};
    return {"256", "256", "256", "32", "32", "32", "32", false, false};
}

} // namespace

std::uint16_t GetUnsignedShortValue(const Core::AttributeValue& value) {
    return value.To<unsigned short>();
}

// Each level gets two parallel classes: stripe sizes in blocks and the same sizes halved, in KB.
// For example, minimum 16, maximum 512 and default "256" offer 16, 32, 64, 128, 256 and 512 blocks
// (8 to 256 KB), with 256 blocks and 128 KB marked default. A default not on that doubling path
// marks nothing.
void AddRaidLevelInstance(const CapabilityPtr& raidClass, const std::string& raid,
                          std::uint16_t minimum, std::uint16_t maximum,
                          const std::string& defaultSize) {
    CapabilityPtr level(new CapabilityInstance(Core::AttributeValue(raid), false, false));
    Core::CapabilitySubscriber::AddCapability(*raidClass, level);
    CapabilityPtr blocks = ClosedStringClass(LD::ATTR_NAME_STRIPE_SIZE);
    CapabilityPtr kib = ClosedStringClass(LD::ATTR_NAME_STRIPE_SIZE_KB);
    Core::CapabilitySubscriber::AddCapability(*level, blocks);
    Core::CapabilitySubscriber::AddCapability(*level, kib);
    // A minimum of 0 is taken as the usual 16 blocks, so the doubling ends.
    const std::uint64_t first = minimum == 0 ? 16 : minimum;
    // The 64-bit counter cannot wrap while doubling past a 16-bit maximum. A minimum above the
    // maximum offers no sizes.
    for (std::uint64_t n = first; n <= maximum; n *= 2) {
        const bool isDefault = std::to_string(n) == defaultSize;
        Core::CapabilitySubscriber::AddCapability(
            *blocks,
            CapabilityPtr(new CapabilityInstance(
                Core::AttributeValue(static_cast<unsigned long long>(n)), isDefault, false)));
        Core::CapabilitySubscriber::AddCapability(
            *kib,
            CapabilityPtr(new CapabilityInstance(
                Core::AttributeValue(static_cast<unsigned long long>(n / 2)), isDefault, false)));
    }
}

CapabilityPtr BuildRaidLevelCapability(Common::shared_ptr<Core::Device> device) {
    CapabilityPtr root(new Core::Capability());
    // A null device stays null and yields the empty root.
    Common::shared_ptr<Core::Device> found = device ? FindParentController(device) : device;
    auto* controller = found && IsArrayController(*found)
                           ? dynamic_cast<Schema::ArrayController*>(found.get())
                           : nullptr;
    if (!controller)
        return root;
    const Defaults d = ChooseDefaults(Text(*controller, AC::ATTR_NAME_CONTROLLER_NAME),
                                      Text(*controller, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY));
    std::uint16_t max01 = Number(*controller, AC::ATTR_NAME_RAID_01_STRIPE_SIZE);
    std::uint16_t max45 = Number(*controller, AC::ATTR_NAME_RAID_45_STRIPE_SIZE);
    std::uint16_t max6 = Number(*controller, AC::ATTR_NAME_RAID_6_STRIPE_SIZE);
    // A reported RAID 0/1 maximum clamps all three limits. For example, a reported 1024 becomes
    // 512 unless wideRaid01 is set.
    if (max01 != 0) {
        max01 = std::min<std::uint16_t>(max01, d.wideRaid01 ? 2048 : 512);
        max45 = std::min<std::uint16_t>(max45, 2048);
        max6 = std::min<std::uint16_t>(max6, 2048);
    } else {
        max01 = 512;
        max45 = max6 = d.largeDefault ? 512 : 128;
    }
    std::uint16_t min01 = 16;
    std::uint16_t minParity = 16;
    // The reported minimums apply only when minimum strip sizes are supported. A stored 0 is later
    // raised to 16 blocks.
    if (RaidSchemaIsTrue(*controller, AC::ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED)) {
        if (controller->HasAttribute(AC::ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE))
            min01 = Number(*controller, AC::ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE);
        if (controller->HasAttribute(AC::ATTR_NAME_MIN_PARITY_STRIP_SIZE))
            minParity = Number(*controller, AC::ATTR_NAME_MIN_PARITY_STRIP_SIZE);
    }
    CapabilityPtr raid = ClosedStringClass(LD::ATTR_NAME_RAID);
    Core::CapabilitySubscriber::AddCapability(*root, raid);
    // N-way levels reuse the RAID 1 and RAID 10 defaults. Each parity level needs parity support
    // plus its own attribute.
    const bool nway = controller->IsNWayMirroringSupported();
    const bool parity = controller->IsParityRaidSupported();
    AddRaidLevelInstance(raid, LD::ATTR_VALUE_RAID_0, min01, max01, d.raid0);
    AddRaidLevelInstance(raid, LD::ATTR_VALUE_RAID_1, min01, max01, d.raid1);
    if (nway)
        AddRaidLevelInstance(raid, LD::ATTR_VALUE_RAID_1ZEV, min01, max01, d.raid1);
    AddRaidLevelInstance(raid, LD::ATTR_VALUE_RAID_10, min01, max01, d.raid10);
    if (nway)
        AddRaidLevelInstance(raid, LD::ATTR_VALUE_RAID_10ZEV, min01, max01, d.raid10);
    if (parity && controller->IsRaid5Supported())
        AddRaidLevelInstance(raid, LD::ATTR_VALUE_RAID_5, minParity, max45, d.raid5);
    if (parity && RaidSchemaIsTrue(*controller, AC::ATTR_NAME_IS_YIK_SUPPORTED))
        AddRaidLevelInstance(raid, LD::ATTR_VALUE_RAID_6, minParity, max6, d.raid6);
    if (parity && RaidSchemaIsTrue(*controller, AC::ATTR_NAME_RAID_50_ENABLED))
        AddRaidLevelInstance(raid, LD::ATTR_VALUE_RAID_50, minParity, max45, d.raid50);
    if (parity && RaidSchemaIsTrue(*controller, AC::ATTR_NAME_RAID_60_ENABLED))
        AddRaidLevelInstance(raid, LD::ATTR_VALUE_RAID_60, minParity, max6, d.raid60);
    return root;
}

// The capability is empty unless the parent is an array controller with RAID mode available.
// Building it looks up the controller again from the original device.
CapabilityPtr ReadArrayControllerInfo::GetCapabilities(Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Device> controller = device ? FindParentController(device) : device;
    auto* array = controller && IsArrayController(*controller)
                      ? dynamic_cast<Schema::ArrayController*>(controller.get())
                      : nullptr;
    if (array && array->IsRaidModeAvailable())
        return BuildRaidLevelCapability(device);
    return CapabilityPtr(new Core::Capability());
}

} // namespace Operations
