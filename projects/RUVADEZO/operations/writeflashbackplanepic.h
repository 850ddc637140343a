#pragma once

#include <cstdint>
#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"

namespace Operations {

// Writes a new firmware image to the microcontroller (PIC) of an
// enclosure's backplane through the array controller above the enclosure:
// in one command, or, for a large image on a backplane and controller that
// take it in pieces, collected in 16 KiB segments and then flashed.
// No installer road: tests only (docs/roads.md#nvram-cache-module-and-carrier).
class WriteFlashBackplanePIC : public Schema::VisitorStorageEnclosure,
                               public Core::DeviceOperation,
                               public Core::CapabilityPublisher {
public:
    WriteFlashBackplanePIC();
    ~WriteFlashBackplanePIC() override;

    Core::OperationReturn visit(Schema::StorageEnclosure& device) override;
    using Core::DeviceOperation::visit;
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

private:
    Core::OperationReturn FlashSegmented(Core::OperationReturn result,
                                         Schema::ArrayController& controller, std::uint8_t box,
                                         const std::uint8_t* image, std::uint32_t size);
};

} // namespace Operations
