#pragma once

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/visitor.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace Common {

// Gives a device class its Clone: a new object of the class, made with its
// copy constructor, in a new shared pointer.
template <class Base, class Pointer, class Derived> class CloneableInherit : public Base {
public:
    CloneableInherit() = default;
    CloneableInherit(const CloneableInherit& other) : Base(other) {}

    Pointer Clone() override { return Pointer(new Derived(static_cast<const Derived&>(*this))); }
};

} // namespace Common

namespace Schema {

// The double dispatch of every device class: the visit of the class's own
// visitor interface when the visitor has it (a cross-cast on the visitor's
// dynamic type), else "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE".
template <class Visitor, class Class>
Core::OperationReturn AcceptAs(Class& device, Core::VisitorDevice& visitor) {
    Core::OperationReturn result(Interface::QUORMod::ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    if (auto* typed = dynamic_cast<Visitor*>(&visitor)) {
        result = typed->visit(device);
    }
    return result;
}

} // namespace Schema
