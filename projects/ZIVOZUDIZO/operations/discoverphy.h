/*
 * Declares the phy discovery operation: a visitor over expanders, physical drives, SEPs and tape
 * drives that is also a device operation. Every visit overload funnels into the private Discover.
 * The using-declaration keeps the base class's other visit overloads callable next to these.
 */
#pragma once

#include <cstdint>
#include <string>

#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/expander.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"

namespace Operations {

class DiscoverPhy : public Schema::VisitorExpander,
                    public Schema::VisitorPhysicalDrive,
                    public Schema::VisitorSEP,
                    public Schema::VisitorTapeDrive,
                    public Core::DeviceOperation {
public:
    DiscoverPhy();
    ~DiscoverPhy() override;

    Core::OperationReturn visit(Schema::Expander& device) override;
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
    Core::OperationReturn visit(Schema::SEP& device) override;
    Core::OperationReturn visit(Schema::TapeDrive& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    // Returns the filter that keeps the operation to devices with an array controller above them.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

private:
    // Every visit: the phys the controller above reports for the device
    // number (and LUN), placed below the visited device.
    Core::OperationReturn Discover(Core::Device& visited, BMICDevice& bmic, std::uint16_t number,
                                   std::uint8_t lun);
};

} // namespace Operations
