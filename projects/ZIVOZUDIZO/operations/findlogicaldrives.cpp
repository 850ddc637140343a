/*
 * Searches the device tree for logical drives: every logical drive below a given device, and the
 * logical drive below a drive's controller whose signature equals that drive's other-signature
 * attribute. Both searches match on the logical-drive type through the core finders. The partner
 * search first climbs from the drive's parent to find its controller.
 */
#include "projects/ZIVOZUDIZO/operations/findlogicaldrives.h"

#include <string>

#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {
namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace QM = Interface::QUORMod;
} // namespace

Core::DeviceList FindLogicalDrives(Common::shared_ptr<Core::Device> device) {
    // A null start gives an empty list instead of a search.
    if (!device) {
        return Core::DeviceList();
    }
    return FindDevices(device,
                       Common::pair<std::string, Core::AttributeValue>(
                           QM::ATTR_NAME_TYPE,
                           Core::AttributeValue(std::string(LD::ATTR_VALUE_TYPE_LOGICAL_DRIVE))));
}

Common::shared_ptr<Core::Device> FindSplitMirrorPartner(Common::shared_ptr<Core::Device> drive) {
    // Returns null unless the drive exists and carries both signature attributes.
    if (!drive || !drive->HasAttribute(LD::ATTR_NAME_SIGNATURE) ||
        !drive->HasAttribute(LD::ATTR_NAME_SIGNATURE_OTHER)) {
        return Common::shared_ptr<Core::Device>();
    }
    const std::string other = drive->GetAttribute(LD::ATTR_NAME_SIGNATURE_OTHER);
    const Common::shared_ptr<Core::Device> controller = FindParentController(drive->GetParent());
    // Without a controller there is no tree to search: a search from an
    // empty start would find nothing anyway, but say so plainly.
    if (!controller) {
        return Common::shared_ptr<Core::Device>();
    }
    Core::DeviceFinder finder(controller);
    finder.AddCriterion(QM::ATTR_NAME_TYPE,
                        Core::AttributeValue(std::string(LD::ATTR_VALUE_TYPE_LOGICAL_DRIVE)));
    // The partner is the logical drive whose own signature equals this drive's other signature;
    // the first one found searching down from the controller is returned.
    finder.AddCriterion(LD::ATTR_NAME_SIGNATURE, Core::AttributeValue(other));
    return finder.FindFirst(Core::DeviceFinder::DIRECTION_DOWN);
}

} // namespace Operations
