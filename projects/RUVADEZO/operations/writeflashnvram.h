#pragma once

#include <cstdint>
#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace Operations {

// No installer road: tests and a fuzz target (docs/roads.md#nvram-cache-module-and-carrier).
class WriteFlashNVRAM : public Schema::VisitorArrayController,
                        public Core::DeviceOperation,
                        public Core::CapabilityPublisher {
public:
    WriteFlashNVRAM();
    ~WriteFlashNVRAM() override;

    Core::OperationReturn visit(Schema::ArrayController& device) override;
    using Core::DeviceOperation::visit;
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

// What the NVRAM write and read share: the I2C ids a controller offers, the
// filter both run, and the strict reading of the id argument.
namespace NVRAMAccess {

constexpr std::uint32_t kNVRAMSize = 256;

// The argument schema: the write's buffer classes or the read's output file,
// then the I2C ids the controller reaches (1 by family, 4 + b for each bus b
// whose box reports drive bays, 8 by family for a write only). Without any
// id no class is attached and the root carries NVRAM_NOT_FOUND.
Common::shared_ptr<Core::Capability> BuildSchema(Common::shared_ptr<Core::Device> controller,
                                                 bool write);

// The filter of both operations; `operation` builds the schema.
Core::FilterReturn Evaluate(Core::DeviceOperation& operation,
                            Common::shared_ptr<Core::Device> device, bool write);

// Reads the present I2C id argument: a decimal 0-255, and not 1 on a family
// whose controller has no id 1. Anything else is ARGUMENT_INVALID naming the
// argument (an id beyond 255 would reach another device's NVRAM).
bool ReadI2CId(Core::DeviceOperation& operation, Core::Device& controller, std::uint8_t& id,
               Core::OperationReturn& result);

} // namespace NVRAMAccess

} // namespace Operations
