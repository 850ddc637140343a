/*
 * Declares the server device and its visitor interface. Accept passes the device to a visitor that
 * implements VisitorServer. The product name, set after construction, is what both IsSameDevice
 * and GetKey compare.
 */
#pragma once

#include <string>

#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class Server;

class VisitorServer {
public:
    virtual ~VisitorServer() = default;
    // Visitors that handle servers implement this, and Server::Accept reaches it through AcceptAs.
    virtual Core::OperationReturn visit(Server& device) = 0;
};

// The machine itself, a child of the root, named by its product name.
class Server : public Common::CloneableInherit<Core::DeviceComposite,
                                               Common::shared_ptr<Core::Device>, Server>,
               public DeviceOperationRegistry<Server> {
public:
    Server();
    Server(const Server& other);
    ~Server() override;

    void SetProductName(std::string name);

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;

private:
    // Empty until SetProductName is called, so every server gets the key "SERVER:" until then.
    std::string productName;
};

} // namespace Schema
