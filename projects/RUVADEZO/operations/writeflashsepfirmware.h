#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"

namespace Operations {

class WriteFlashSEPFirmware : public Schema::VisitorArrayController,
                              public Schema::VisitorSEP,
                              public Schema::VisitorHostBusAdapter,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    WriteFlashSEPFirmware();
    ~WriteFlashSEPFirmware() override;

    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::SEP& device) override;
    Core::OperationReturn visit(Schema::HostBusAdapter& device) override;
    using Core::DeviceOperation::visit;
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // The reset and hot-plug switches of a product of the reset group, below
    // `node`; the hot-plug switch only where an array controller pauses.
    static void AddProductCapabilities(Core::Capability& node, const std::string& productKey,
                                       bool isArrayController);

    // Puts the SEPs of one product into the order they are flashed in: the
    // switch group by device number, ascending; the others by the box of
    // their active path, else their own box, descending, when every SEP
    // has one; else as given.
    static void OrderSEPSelection(Core::DeviceList& seps, const std::string& productKey);

private:
    // The SEPs below a controller or adapter, chosen by product or unique
    // id; `bmic` is absent on an adapter.
    Core::OperationReturn VisitController(Core::Device& device, BMICDevice* bmic, SCSIDevice& scsi);
};

} // namespace Operations
