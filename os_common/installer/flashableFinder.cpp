/*
 * Decides which devices in a device tree may be flashed. FlashableFinder runs every added filter
 * over a flat set (find) or down the tree from a root (findTree). A device is kept only when every
 * filter accepts it, and each filter also records what it accepted and refused in its own sets. A
 * refusal flagged recursive stops the walk and refuses the node's whole flashable subtree. The
 * filters check device status, the SPC revision of SAS disks, a restriction expression from a task
 * file, and support keys from a component file.
 */
#include "os_common/installer/flashableFinder.h"

#include "os_common/generic/stringUtils.h"
#include "os_common/hal/flashDevice.h"
#include "os_common/hal/flashDeviceBase.h"
#include "os_common/xml/file/componentXmlHandler.h"
#include "os_common/xml/file/taskXmlHandler.h"

namespace {

// The task file's terms that extend the expression language.
const std::string expressionKeyword = "expr";
const std::string recursiveKeyword = "recursive";
const std::string deferKeyword = "defer";
const std::string dependenciesElement = "dependencies";

// Support paths start with the firmware road's scheme, which the drives'
// interface texts do not carry.
const std::string firmwarePathPrefix = "firmware:sd:";

// A drive behind one of these controllers is flashed by the controller's own
// road, never by the engine.
const char* const excludedControllerModels[] = {"Tessaro", "KSV-7410X U160/m"};
// Where the controller's model starts in its description.
constexpr std::size_t controllerModelOffset = 12;

// accept and descend check this before any filter runs, so filters reached through them only see
// devices that have a hardware interface and a non-empty id.
bool isUsable(const hal::DeviceBase* device) {
    return device->getHwInterface() != nullptr && !device->getId().empty();
}

// A drive counts as excluded only when its controller node's description, from character 12 on,
// begins with one of the listed models; a drive with no controller node is not excluded.
bool behindExcludedController(const hal::DeviceBase& drive) {
    const hal::DeviceBase* controller = drive.getControllerNode();
    if (controller == nullptr) {
        return false;
    }
    const std::string description = controller->getDescription();
    // A description too short to hold a model names none of them.
    if (description.size() < controllerModelOffset) {
        return false;
    }
    // The comparison is by prefix, so a model text that carries more characters after a listed
    // name still matches.
    const std::string model = description.substr(controllerModelOffset);
    for (const char* excluded : excludedControllerModels) {
        if (model.compare(0, std::string(excluded).size(), excluded) == 0) {
            return true;
        }
    }
    return false;
}

// Callers must make sure the device has a hardware interface, because api is used without a check.
// Disks of a known interface class get a fixed name, and this name is what requirement paths are
// matched against; other disks and non-disk devices fall back to attributes.
std::string driveInterfaceText(const hal::DeviceBase& device) {
    const hal::StorageApiInterface* api = device.getHwInterface();
    const auto* disk = dynamic_cast<const hal::FlashDevice::Disk*>(&device);
    if (disk == nullptr) {
        return device.getAttribute(api->AttrType);
    }
    switch (disk->getInterfaceClass()) {
    case hal::FlashDevice::Disk::Sas:
        return "SAS";
    case hal::FlashDevice::Disk::Sata:
        return "SATA";
    case hal::FlashDevice::Disk::Nvme:
        return "NVME";
    default:
        return device.getAttribute(api->PhysicalDriveAttrInterface);
    }
}

} // namespace

FilterInterface::FilterInterface() = default;
FilterInterface::~FilterInterface() = default;

// This overload is for callers that do not care whether a refusal covers the subtree; the flag is
// dropped.
bool FilterInterface::isFiltered(hal::DeviceBase* device) {
    bool recursive = false;
    return isFiltered(device, recursive);
}

FlashableFinder::FlashableFinder() = default;
FlashableFinder::~FlashableFinder() = default;

// A null argument or an unusable device counts as refused, so find and walk put it in the refused
// sets.
bool FlashableFinder::accept(FilterInterface* filter, hal::DeviceBase* device) {
    if (filter == nullptr || device == nullptr || !isUsable(device)) {
        return false;
    }
    return !filter->isFiltered(device);
}

// A device with no parent (the root) is always descended into, whatever the filter says, while an
// unusable device stops the descent. Otherwise only a refusal marked recursive stops it; a plain
// refusal still lets the children be judged on their own.
bool FlashableFinder::descend(FilterInterface* filter, hal::DeviceBase* device) {
    if (filter == nullptr || device == nullptr) {
        return false;
    }
    if (device->getParent() == nullptr) {
        return true;
    }
    if (!isUsable(device)) {
        return false;
    }
    bool recursive = false;
    const bool refused = filter->isFiltered(device, recursive);
    return !(refused && recursive);
}

// Only the pointer is kept, so the filter must outlive its use here; find and findTree fill its
// accepted and refused sets.
void FlashableFinder::addFilter(FilterInterface* filter) {
    if (filter == nullptr) {
        throw NullFilterException(__FILE__, __LINE__);
    }
    filters.push_back(filter);
}

namespace {

// This is a set difference: a device accepted by one filter and refused by another is in both
// sets, so it is dropped.
hal::DeviceSet keptDevices(const hal::DeviceSet& accepted, const hal::DeviceSet& refused) {
    hal::DeviceSet kept;
    for (hal::DeviceBase* device : accepted) {
        if (refused.count(device) == 0) {
            kept.insert(device);
        }
    }
    return kept;
}

} // namespace

// With no filters, the input comes back unchanged, unusable devices included. Otherwise every
// device goes through every filter. The filters' own sets gain entries on each call, and nothing
// here clears them.
hal::DeviceSet FlashableFinder::find(const hal::DeviceSet& devices) {
    if (filters.empty()) {
        return devices;
    }
    hal::DeviceSet accepted;
    hal::DeviceSet refused;
    for (hal::DeviceBase* device : devices) {
        for (FilterInterface* filter : filters) {
            if (accept(filter, device)) {
                filter->accepted.insert(device);
                accepted.insert(device);
            } else {
                filter->refused.insert(device);
                refused.insert(device);
            }
        }
    }
    return keptDevices(accepted, refused);
}

// Without filters, every device reachable from the root through flashable children is returned,
// and the root is included even when it is not flashable itself.
hal::DeviceSet FlashableFinder::findTree(hal::DeviceBase* root) {
    if (root == nullptr) {
        throw InvalidNullDeviceNodeException(__FILE__, __LINE__);
    }
    hal::DeviceSet accepted;
    hal::DeviceSet refused;
    if (filters.empty()) {
        collectFlashable(root, accepted);
        return accepted;
    }
    // Each filter walks the tree on its own. A node that one filter prunes is refused through that
    // filter's subtree collection, so the difference below keeps only the nodes that every filter
    // accepted.
    for (FilterInterface* filter : filters) {
        walk(filter, root, accepted, refused);
    }
    return keptDevices(accepted, refused);
}

// The recursion only enters children that are FlashDeviceBase, so a non-flashable child and
// everything under it are left out.
void FlashableFinder::collectFlashable(hal::DeviceBase* node, hal::DeviceSet& found) {
    found.insert(node);
    for (hal::DeviceBase* child : node->getChildren()) {
        if (dynamic_cast<hal::FlashDeviceBase*>(child) != nullptr) {
            collectFlashable(child, found);
        }
    }
}

void FlashableFinder::walk(FilterInterface* filter, hal::DeviceBase* node, hal::DeviceSet& accepted,
                           hal::DeviceSet& refused) {
    if (accept(filter, node)) {
        filter->accepted.insert(node);
        accepted.insert(node);
    } else {
        filter->refused.insert(node);
        refused.insert(node);
    }
    if (descend(filter, node)) {
        for (hal::DeviceBase* child : node->getChildren()) {
            if (dynamic_cast<hal::FlashDeviceBase*>(child) != nullptr) {
                walk(filter, child, accepted, refused);
            }
        }
        return;
    }
    // When the descent is refused, the node itself and its flashable subtree go into the refused
    // sets, even if accept took the node just above, so the caller's difference drops them.
    hal::DeviceSet subtree;
    collectFlashable(node, subtree);
    filter->refused.insert(subtree.begin(), subtree.end());
    refused.insert(subtree.begin(), subtree.end());
}

namespace Corvane {

std::string StatusFilter::toString() const {
    return "Requires device and all attached and associated devices to have \"OK\" status";
}

// A failed status check on the device or its parents refuses the whole subtree. Otherwise the
// device passes only when both its associates' status and their tree's status check out; a failed
// associate check refuses just this device.
bool StatusFilter::isFiltered(hal::DeviceBase* device, bool& recursive) {
    if (!device->checkStatus() || !device->checkParentsStatus()) {
        recursive = true;
        return true;
    }
    if (device->checkAssociatesStatus()) {
        return !device->checkAssociatesTreeStatus();
    }
    return true;
}

std::string SpecFilter::toString() const {
    return "Disk devices must have SPC-2, SPC-3, SPC-4 or SPC-5";
}

// A device without an interface is refused, and anything that is not a SAS disk passes.
bool SpecFilter::isFiltered(hal::DeviceBase* device, bool&) {
    const hal::StorageApiInterface* api = device->getHwInterface();
    if (api == nullptr) {
        return true;
    }
    const auto* disk = dynamic_cast<const hal::FlashDevice::Disk*>(device);
    if (disk == nullptr || disk->getInterfaceClass() != hal::FlashDevice::Disk::Sas) {
        return false;
    }
    // The INQUIRY version codes of SPC-2 to SPC-5.
    const std::int32_t level = stringToInt(device->getAttribute(api->PhysicalDriveAttrSPCRev), 16);
    // The attribute is read as hexadecimal and values 4 to 7 pass: 5 passes, while 3 or A (10) is
    // refused.
    return level < 4 || level > 7;
}

// The null element evaluates to false, so an empty restriction list refuses nothing. The
// expr-recursive and expr-defer elements evaluate like expr and then run their hook on the result.
RestrictionFilter::RestrictionMatcher::RestrictionMatcher(const Xml::XmlHandlerElement* expression)
    : Xml::XmlDeviceMatcher(expression) {
    registerOperator(Xml::XmlHandlerElement::nullElement().getName(), this,
                     &RestrictionMatcher::evaluateNull);
    const std::string recursiveName = expressionKeyword + "-" + recursiveKeyword;
    const std::string deferName = expressionKeyword + "-" + deferKeyword;
    registerOperator(recursiveName, this, &Xml::XmlBooleanExpression::evaluateExpr);
    registerHook(recursiveName, this, &RestrictionMatcher::onRecursive);
    registerOperator(deferName, this, &Xml::XmlBooleanExpression::evaluateExpr);
    registerHook(deferName, this, &RestrictionMatcher::onDefer);
}

RestrictionFilter::RestrictionMatcher::~RestrictionMatcher() = default;

bool RestrictionFilter::RestrictionMatcher::evaluateNull(const Xml::XmlHandlerElement&) {
    return false;
}

// The hook only ever sets the flag; isFiltered clears it before each match so that one device's
// recursive refusal does not carry over to the next.
bool RestrictionFilter::RestrictionMatcher::onRecursive(const Xml::XmlHandlerElement&,
                                                        bool result) {
    if (result) {
        recursive = true;
    }
    return result;
}

// A true result means refusal. When the matcher's device supports deferred flashing, it is
// switched to deferred mode and the refusal becomes acceptance; otherwise the refusal stands.
bool RestrictionFilter::RestrictionMatcher::onDefer(const Xml::XmlHandlerElement&, bool result) {
    if (!result) {
        return result;
    }
    auto* flashable = dynamic_cast<hal::FlashDeviceBase*>(device);
    if (flashable != nullptr && flashable->supportsRuvadEzoe(hal::FlashDeviceBase::Deferred)) {
        // Kept, to be flashed deferred.
        flashable->setFlashMode(hal::FlashDeviceBase::Deferred);
        return false;
    }
    return result;
}

namespace {

// Only the first child of restrictions is used as the expression, later children are ignored, and
// an empty list gives the null element.
const Xml::XmlHandlerElement* restrictionExpression(TaskXmlHandler& task) {
    const Xml::XmlHandlerElement::ElementList terms =
        task.getElement(dependenciesElement + "/restrictions")->getChildren();
    return terms.empty() ? &Xml::XmlHandlerElement::nullElement() : terms.front();
}

} // namespace

RestrictionFilter::RestrictionFilter(TaskXmlHandler& task)
    : description(task.getElement(dependenciesElement + "/description")->getText()),
      matcher(restrictionExpression(task)) {}

RestrictionFilter::~RestrictionFilter() = default;

std::string RestrictionFilter::toString() const {
    return description;
}

bool RestrictionFilter::isFiltered(hal::DeviceBase* device) {
    bool recursive = false;
    return isFiltered(device, recursive);
}

// A true result from match means the device is refused; the recursive flag is read after the
// match, once the hooks have run.
bool RestrictionFilter::isFiltered(hal::DeviceBase* device, bool& recursive) {
    matcher.recursive = false;
    const bool refused = matcher.match(device);
    recursive = matcher.recursive;
    return refused;
}

SupportFilter::Requirement::Requirement(const std::string& name, const std::string& expectedPath)
    : name(name), expectedPath(expectedPath) {}

std::string SupportFilter::Requirement::toString() const {
    return name + "/" + expectedPath;
}

// Reads the sw_keys_and groups by index until getChild gives null or the null element. Each group
// becomes one requirement with the key's name and expected path. The firmware:sd: prefix is
// removed so the path can be compared with driveInterfaceText, e.g. firmware:sd:SAS becomes SAS.
SupportFilter::SupportFilter(ComponentXmlHandler& component) {
    Xml::XmlHandlerElement* keys = component.getElement("/sw_keys");
    for (std::uint32_t i = 0;; ++i) {
        const Xml::XmlHandlerElement* group = keys->getChild("sw_keys_and", i);
        if (group == nullptr || group->isNull()) {
            break;
        }
        std::string path = group->getChildText("sw_key/sw_key_expectedpath");
        if (startsWith(path, firmwarePathPrefix, false)) {
            path.erase(0, firmwarePathPrefix.size());
        }
        requirements.emplace_back(group->getAttributeText("sw_key/name"), path);
    }
}

SupportFilter::~SupportFilter() = default;

// With no requirements the text is empty; with two it reads Requires ANY of Model/Type:
// name1/path1,name2/path2.
std::string SupportFilter::toString() const {
    if (requirements.empty()) {
        return std::string();
    }
    std::string text = "Requires ANY of Model/Type: ";
    for (std::size_t i = 0; i < requirements.size(); ++i) {
        if (i != 0) {
            text += ",";
        }
        text += requirements[i].toString();
    }
    return text;
}

// A single matching requirement is enough to keep the device; with no requirements, every device
// is refused.
bool SupportFilter::isFiltered(hal::DeviceBase* device) {
    for (const Requirement& requirement : requirements) {
        if (matches(requirement, device)) {
            return false;
        }
    }
    return true;
}

bool SupportFilter::isFiltered(hal::DeviceBase* device, bool&) {
    return isFiltered(device);
}

bool SupportFilter::matches(const Requirement& requirement, hal::DeviceBase* device) {
    if (device == nullptr || device->getHwInterface() == nullptr) {
        return false;
    }
    // Sep and controller devices match on the name alone, compared case-insensitively; the
    // expected path is not used for them.
    switch (device->getDeviceType()) {
    case hal::DeviceBase::Sep:
    case hal::DeviceBase::Controller: {
        const std::string productId = device->getProductId();
        return !requirement.name.empty() && !productId.empty() &&
               toUpper(requirement.name) == toUpper(productId);
    }
    // A drive needs all four texts to be non-empty, the expected path found inside its interface
    // text, no excluded controller above it, and a product id exactly equal to the name: name X1
    // with path SAS matches a SAS disk with product id X1, but not one with x1.
    case hal::DeviceBase::PhysicalDrive:
    case hal::DeviceBase::NonArrayPhysicalDrive: {
        const std::string interfaceText = driveInterfaceText(*device);
        const std::string productId = device->getProductId();
        if (requirement.name.empty() || requirement.expectedPath.empty() || productId.empty() ||
            interfaceText.empty()) {
            return false;
        }
        if (!contains(interfaceText, requirement.expectedPath, false)) {
            return false;
        }
        if (behindExcludedController(*device)) {
            return false;
        }
        return requirement.name == productId;
    }
    // Any other device type never matches, so this filter always refuses it.
    default:
        return false;
    }
}

} // namespace Corvane
