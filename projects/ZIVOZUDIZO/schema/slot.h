/*
 * Declares the slot device and the VisitorSlot interface that Accept dispatches to. The slot joins
 * the composite device base, BMIC forwarding and an operation registry, and its one field is the
 * identity text it is named by.
 */
#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class Slot;

class VisitorSlot {
public:
    virtual ~VisitorSlot() = default;
    virtual Core::OperationReturn visit(Slot& device) = 0;
};

// One system slot of the server, named by its slot designation.
class Slot : public Common::CloneableInherit<Core::DeviceComposite,
                                             Common::shared_ptr<Core::Device>, Slot>,
             public BMICForwardDevice,
             public DeviceOperationRegistry<Slot> {
public:
    // Marked explicit so a bare string cannot silently convert into a Slot.
    explicit Slot(const std::string& identity);
    Slot(const Slot& other);
    ~Slot() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;

private:
    // Set only by the constructors, and compared in IsSameDevice.
    std::string identity;
};

} // namespace Schema
