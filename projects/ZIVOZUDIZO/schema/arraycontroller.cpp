/*
 * Builds the controller device that heads a RAID tree and keeps its identity, capability flags and
 * child order. Two controllers are the same device when their identity texts match, and that text
 * also forms the key. UpdateFrom refreshes the matched controller's flags from a newer one.
 * AddChild places arrays after every other child.
 */
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::ArrayController;

namespace {

bool IsArray(Core::Device& device) {
    return device.GetAttribute(Interface::QUORMod::ATTR_NAME_TYPE) ==
           Interface::ZivozudIzo::Array::ATTR_VALUE_TYPE_ARRAY;
}

} // namespace

// Starts with parity RAID, RAID mode and cache information on, every other flag off, and a
// transformation cache size of zero.
ArrayController::ArrayController(const std::string& address, std::uint16_t maxLogicalDrives,
                                 std::uint16_t maxPhysicalDrives, const std::string& identityText)
    : ConcreteBMICDevice(address, maxLogicalDrives, maxPhysicalDrives), ConcreteSCSIDevice(address),
      identity(identityText), parityRaid(true), nWayMirroring(false), raid5(false),
      raidModeAvailable(true), fifthFlag(false), sixthFlag(false), transformationCacheSizeKb(0),
      powerlessTransformation(false), cacheInformation(true) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
}

ArrayController::ArrayController(const ArrayController& other)
    : CloneableInherit(other), ConcreteBMICDevice(other),
      ConcreteSCSIDevice(other), DeviceOperationRegistry<ArrayController>(),
      identity(other.identity), parityRaid(other.parityRaid), nWayMirroring(other.nWayMirroring),
      raid5(other.raid5), raidModeAvailable(other.raidModeAvailable), fifthFlag(other.fifthFlag),
      sixthFlag(other.sixthFlag), transformationCacheSizeKb(other.transformationCacheSizeKb),
      powerlessTransformation(other.powerlessTransformation),
      cacheInformation(other.cacheInformation) {}

ArrayController::~ArrayController() = default;

bool ArrayController::IsSameDevice(Core::Device& other) {
    auto* controller = dynamic_cast<ArrayController*>(&other);
    return controller != nullptr && controller->identity == identity;
}

void ArrayController::UpdateFrom(Common::shared_ptr<Core::Device> newer) {
    auto* controller = dynamic_cast<ArrayController*>(newer.get());
    if (controller == nullptr) {
        return;
    }
    // The identity is not copied, since the two controllers already match on it.
    ClearAttributes();
    parityRaid = controller->parityRaid;
    nWayMirroring = controller->nWayMirroring;
    raidModeAvailable = controller->raidModeAvailable;
    fifthFlag = controller->fifthFlag;
    sixthFlag = controller->sixthFlag;
    transformationCacheSizeKb = controller->transformationCacheSizeKb;
    powerlessTransformation = controller->powerlessTransformation;
    cacheInformation = controller->cacheInformation;
}

bool ArrayController::AddChild(Common::shared_ptr<Core::Device> child) {
    // A null child is appended without going through NoteEntry.
    if (!child) {
        children.PushBack(child);
        return true;
    }
    Core::DeviceList::iterator at = children.End();
    // Example: with children [drive, A1, A2], a new enclosure is inserted before A1, while a new
    // array A3 is appended after A2.
    if (!IsArray(*child)) {
        // Arrays stay behind the other children.
        for (auto it = children.Begin(); it != children.End(); ++it) {
            if (*it && IsArray(**it)) {
                at = it;
                break;
            }
        }
    }
    // Inserting before End() appends. The inserted position is passed to NoteEntry together with
    // the child.
    NoteEntry(*child, children.Insert(at, child));
    return true;
}

std::string ArrayController::GetKey() {
    return "AC:" + identity;
}

void ArrayController::SetControllerState(const std::string& state) {
    // The status is set to not OK on every call, whatever the state text is.
    PublishText(*this, Names::ATTR_NAME_STATUS, Names::ATTR_VALUE_STATUS_NOT_OK);
    PublishText(*this, Names::ATTR_NAME_CONTROLLER_STATE, state);
}

Core::OperationReturn ArrayController::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorArrayController>(*this, visitor);
}

} // namespace Schema
