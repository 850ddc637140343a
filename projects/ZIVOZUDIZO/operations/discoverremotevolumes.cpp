/*
 * Turns each external logical device address that the controller reports into a remote volume
 * device and publishes it under the controller. visit lists the logical devices. MakeRemoteVolume
 * splits each address into lines and takes the volume's identifier and number from those lines and
 * its box index from the address.
 */
#include "projects/ZIVOZUDIZO/operations/discoverremotevolumes.h"

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/remotevolume.h"

namespace Operations {

namespace {

namespace RvQM = Interface::QUORMod;
namespace RvRV = Interface::ZivozudIzo::RemoteVolume;
namespace RvSM = Interface::SysMod;

} // namespace

DiscoverRemoteVolumes::DiscoverRemoteVolumes() : Core::DeviceOperation(7) {}

DiscoverRemoteVolumes::~DiscoverRemoteVolumes() = default;

Common::shared_ptr<Core::Device> MakeRemoteVolume(const std::string& address) {
    RvSM::DeviceAddressLines lines;
    RvSM::SplitAddress(address, lines);
    Common::shared_ptr<Core::Device> volume(new Schema::RemoteVolume());
    // Set before publishing: the volume is recognised by the id they form.
    PublishTextValue(*volume, RvRV::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER,
                     lines[RvSM::kLineUniqueIdentifier]);
    // The box index is the CISS target number of the whole address, narrowed to unsigned short.
    PublishValue(
        *volume, RvRV::ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX,
        Core::AttributeValue(static_cast<unsigned short>(RvSM::GetCISSTargetNumber(address))));
    PublishTextValue(*volume, RvRV::ATTR_NAME_VOLUME_NUMBER, lines[RvSM::kLineDeviceNumber]);
    return volume;
}

Core::OperationReturn DiscoverRemoteVolumes::visit(Schema::ArrayController& device) {
    Core::OperationReturn result(RvQM::ATTR_VALUE_STATUS_SUCCESS);
    // Only the external list is walked; an empty list publishes nothing and still returns success.
    LogicalDeviceList logicalDevices(device);
    for (auto it = logicalDevices.externalDevices.Begin();
         it != logicalDevices.externalDevices.End(); ++it) {
        // Each volume is published as a child of the controller as soon as it is made.
        Core::DevicePublisher::PublishDevice(device, MakeRemoteVolume(*it));
    }
    // The status stays success, because no step here changes it.
    return result;
}

std::string DiscoverRemoteVolumes::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_REMOTE_VOLUMES;
}

int DiscoverRemoteVolumes::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverRemoteVolumes::pFilterImpl() {
    class DiscoverRemoteVolumeFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // Delegates each device to FilterOFAStatus(0), with no type check here.
            return FilterOFAStatus(0).Evaluate(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverRemoteVolumeFilter());
}

} // namespace Operations
