/*
 * Publishes one LogicalDrive below an array for each of its logical drives. Normally the array's
 * own address list supplies each drive's number and address. When a re-enumeration starts at this
 * array, that list was not refreshed, so the numbers come from the array's logical drive map and
 * the addresses from a fresh logical device list read through the parent array controller's SCSI
 * path. The filter only forwards to FilterOFAStatus.
 */
#include "projects/ZIVOZUDIZO/operations/discoverlogicaldrive.h"

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"

namespace Operations {

namespace {

namespace LdQM = Interface::QUORMod;

// Whether the running re-enumeration started from this very array: then
// no array discovery ran above it and its list is not fresh.
bool ReenumerationStartsAtArray(const Core::DeviceOperation& operation, const Core::Device& array) {
    const Common::shared_ptr<Core::OperationContext> context = operation.GetContext();
    // No context, or no source option, means an ordinary discovery, which trusts the array's list.
    if (!context || !context->HasOption(LdQM::ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID)) {
        return false;
    }
    return array.HasAttribute(LdQM::ATTR_NAME_UNIQUE_ID) &&
           context->GetOption(LdQM::ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID) ==
               array.GetAttribute(LdQM::ATTR_NAME_UNIQUE_ID);
}

} // namespace

DiscoverLogicalDrive::DiscoverLogicalDrive() : Core::DeviceOperation(7) {}

DiscoverLogicalDrive::~DiscoverLogicalDrive() = default;

Core::OperationReturn DiscoverLogicalDrive::visit(Schema::Array& device) {
    Core::OperationReturn result(LdQM::ATTR_VALUE_STATUS_SUCCESS);
    if (!ReenumerationStartsAtArray(*this, device)) {
        // Each entry's second part is the drive number and its first part the address, in the
        // order LogicalDrive's constructor takes them.
        const Schema::Array::AddressList& entries = device.GetLogicalDriveAddresses();
        for (auto it = entries.Begin(); it != entries.End(); ++it) {
            Core::DevicePublisher::PublishDevice(
                device,
                Common::shared_ptr<Core::Device>(new Schema::LogicalDrive(it->second, it->first)));
        }
        return result;
    }

    const Common::shared_ptr<Core::Device> controller =
        FindParentArrayController(device.GetParent());
    auto* scsi = dynamic_cast<ConcreteSCSIDevice*>(controller.get());
    if (dynamic_cast<Schema::ArrayController*>(controller.get()) == nullptr || scsi == nullptr) {
        // Nothing to read the logical drives' addresses from.
        return Core::OperationReturn(LdQM::ATTR_VALUE_STATUS_FAILURE);
    }
    LogicalDeviceList logicalDevices(*scsi);
    const LogicalDriveMap& map = device.GetLogicalDriveMap();
    // Every byte of the map holds eight drive bits, and drive numbers stop at 0xFFFF so they fit
    // 16 bits. Example: a 4-byte map gives 32 bits, and bits 1 and 9 set publish drives 1 and 9.
    const std::uint64_t bits = map.GetSize() * 8;
    for (std::uint64_t i = map.FirstSetIndex(0); i < bits && i <= 0xFFFF;
         i = map.FirstSetIndex(i + 1)) {
        const std::uint16_t number = static_cast<std::uint16_t>(i);
        auto entry = logicalDevices.Find(number);
        // A drive that the controller list does not name is still published, with an empty
        // address.
        const std::string address =
            entry != logicalDevices.localDrives.End() ? entry->second : std::string();
        Core::DevicePublisher::PublishDevice(
            device, Common::shared_ptr<Core::Device>(new Schema::LogicalDrive(number, address)));
    }
    return result;
}

std::string DiscoverLogicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::Array::OPERATION_DISCOVER_LOGICAL_DRIVES;
}

int DiscoverLogicalDrive::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverLogicalDrive::pFilterImpl() {
    class DiscoverLogicalDriveFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // The whole decision is FilterOFAStatus with argument 0.
            return FilterOFAStatus(0).Evaluate(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverLogicalDriveFilter());
}

} // namespace Operations
