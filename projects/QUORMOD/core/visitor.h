#pragma once

#include "projects/QUORMOD/core/attributesource.h"

namespace Core {

class Device;

// The visitor interface over devices. The default visit hands the visitor to
// the device's Accept, which calls the visit of the device's own class when
// the visitor has one.
class VisitorDevice {
public:
    virtual ~VisitorDevice() = default;
    virtual OperationReturn visit(Device& device);
};

} // namespace Core
