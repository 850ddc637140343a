/*
 * Builds the Port node of an array controller. The constructor publishes only the node's type and
 * keeps the port number; the address is dropped. Sameness compares port numbers. The key appends
 * the number to the array controller's unique id.
 */
#include "projects/ZIVOZUDIZO/schema/port.h"

#include "projects/COMMON/stringutils.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::Port;

// The address is ignored; the number is kept only as a field, not published as an attribute.
Port::Port(const std::string& /*address: not kept*/, unsigned short number) : portNumber(number) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_PORT);
}

Port::Port(const Port& other)
    : CloneableInherit(other), BMICForwardDevice(), DeviceOperationRegistry<Port>(),
      portNumber(other.portNumber) {}

Port::~Port() = default;

bool Port::IsSameDevice(Core::Device& other) {
    auto* port = dynamic_cast<Port*>(&other);
    return port != nullptr && port->portNumber == portNumber;
}

std::string Port::GetKey() {
    if (!HasParent()) {
        // An unattached port keys as "xxx". IsSameDevice compares only port numbers, so it does
        // not depend on that key.
        return "xxx";
    }
    return ArrayControllerKeyFromParent(*this) + ",Port:" + Common::UShortToString(portNumber);
}

Core::OperationReturn Port::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorPort>(*this, visitor);
}

} // namespace Schema
