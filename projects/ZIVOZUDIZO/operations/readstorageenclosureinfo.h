#pragma once

// The storage enclosure read: for an enclosure below an array controller, its
// bus-parameters record (controller command 0x65 for the enclosure's box)
// becomes the enclosure's environment, connector, multi-domain, identity,
// SEP and backplane attributes and its marketing name. Run only when the
// library's user enables it.

#include <string>

#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMON/copyptr.h"
#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"

namespace Operations {

class ReadStorageEnclosureInfo : public Schema::VisitorStorageEnclosure,
                                 public Core::DeviceOperation,
                                 public Core::CapabilityPublisher {
public:
    ReadStorageEnclosureInfo();
    ~ReadStorageEnclosureInfo() override;

    Core::OperationReturn visit(Schema::StorageEnclosure& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // The array-controller road: reads the record and publishes from it.
    Core::OperationReturn ReadSenseBusParameters(Schema::StorageEnclosure& enclosure,
                                                 Schema::ArrayController& controller);
    // The host-bus-adapter road: nothing to read there.
    Core::OperationReturn ReadHostBusAdapterEnclosure(Schema::StorageEnclosure& enclosure,
                                                      Schema::HostBusAdapter& adapter);
};

using SenseBusParametersRecord = Common::copy_ptr<_SENSE_BUS_PARAMETERS>;

// The topic publishers, each over the one record of a visit; they read the
// parent array controller's flags where they need them.
void PublishEnclosureEnvironmentStatus(Schema::StorageEnclosure& enclosure,
                                       const SenseBusParametersRecord& record);
void PublishEnclosureConnectorLocation(Schema::StorageEnclosure& enclosure,
                                       const SenseBusParametersRecord& record);
void PublishEnclosureMultiDomainInfo(Schema::StorageEnclosure& enclosure,
                                     const SenseBusParametersRecord& record);
void PublishEnclosureIdentity(Schema::StorageEnclosure& enclosure,
                              const SenseBusParametersRecord& record);

} // namespace Operations
