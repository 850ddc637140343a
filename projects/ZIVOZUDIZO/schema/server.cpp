/*
 * Implements the server device. The constructor tags it with the server type attribute. The copy
 * constructor copies the cloneable base and the product name but starts a fresh
 * DeviceOperationRegistry. Both device matching and the key rest on the product name.
 * SetProductName and IsSameDevice hold this object's Guard while they run.
 */
#include "projects/ZIVOZUDIZO/schema/server.h"

#include "projects/QUORMOD/core/vocabulary.h"

namespace Schema {

Server::Server() : productName() {
    SetAttribute(Core::Attribute(
        Interface::QUORMod::ATTR_NAME_TYPE,
        Core::AttributeValue(Interface::ZivozudIzo::Server::ATTR_VALUE_TYPE_SERVER)));
}

Server::Server(const Server& other)
    : CloneableInherit(other), DeviceOperationRegistry<Server>(), productName(other.productName) {}

Server::~Server() = default;

void Server::SetProductName(std::string name) {
    Guard guard(*this);
    productName = name;
}

bool Server::IsSameDevice(Core::Device& other) {
    Guard guard(*this);
    auto* server = dynamic_cast<Server*>(&other);
    // A device of another type never matches. Two servers match only when their product names are
    // equal.
    return server != nullptr && server->productName == productName;
}

std::string Server::GetKey() {
    // Two servers with the same product name get the same key, which agrees with IsSameDevice.
    // Example: the name "X" gives "SERVER:X".
    return "SERVER:" + productName;
}

Core::OperationReturn Server::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorServer>(*this, visitor);
}

} // namespace Schema
