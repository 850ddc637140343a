/*
 * Declares the UBM backplane device and the VisitorUBMBackplane interface that Accept dispatches
 * to. Matching and the key rest on the identity text given at construction. The address argument
 * is not stored.
 */
#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class UBMBackplane;

class VisitorUBMBackplane {
public:
    virtual ~VisitorUBMBackplane() = default;
    virtual Core::OperationReturn visit(UBMBackplane& device) = 0;
};

// A UBM backplane reached through a SEP, named by the SEP's device number and
// a backplane number.
class UBMBackplane
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      UBMBackplane>,
      public BMICForwardDevice,
      public DeviceOperationRegistry<UBMBackplane> {
public:
    // Only the identity is kept from these arguments.
    UBMBackplane(const std::string& address, const std::string& identity);
    UBMBackplane(const UBMBackplane& other);
    ~UBMBackplane() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;

    const std::string& GetIdentity() const { return identity; }

private:
    // IsSameDevice compares it, and GetKey appends it to the array controller key once the
    // backplane has a parent.
    std::string identity;
};

} // namespace Schema
