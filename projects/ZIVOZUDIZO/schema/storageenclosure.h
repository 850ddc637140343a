#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMON/list.h"
#include "projects/COMMON/pair.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class StorageEnclosure;

class VisitorStorageEnclosure {
public:
    virtual ~VisitorStorageEnclosure() = default;
    virtual Core::OperationReturn visit(StorageEnclosure& device) = 0;
};

// A drive enclosure seen by a controller, possibly through several port and
// box paths. An identity text with unprintable bytes is replaced by a
// "CHK_" checksum of it; enclosures of the same such text within one
// discovery are told apart by the order in which they are made.
class StorageEnclosure
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      StorageEnclosure>,
      public BMICForwardDevice,
      public DeviceOperationRegistry<StorageEnclosure> {
public:
    using PortBoxPair = Common::pair<unsigned char, unsigned char>;
    using PortBoxList = Common::list<PortBoxPair>;
    using AddressList = Common::list<std::string>;

    StorageEnclosure(unsigned char box, const std::string& serialNumber,
                     const std::string& identity);
    StorageEnclosure(const StorageEnclosure& other);
    ~StorageEnclosure() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;
    void UpdateFrom(Common::shared_ptr<Core::Device> newer) override;

    void AddPortBoxPair(const PortBoxPair& pair);
    PortBoxList& GetPortBoxPairs() { return portBoxPairs; }
    const std::string& GetIdentity() const { return identity; }
    void SetSEP(Common::shared_ptr<Core::Device> device);
    Common::shared_ptr<Core::Device> GetSEP() const { return sep; }
    void SetDriveAddresses(const AddressList& addresses);
    AddressList GetDriveAddresses() const { return driveAddresses; }

    // Starts a new count of the unprintable identity texts: the enclosure
    // discovery calls it before it makes the enclosures of one visit, so that
    // the n-th enclosure of a text gets the same "CHK_" identity in every
    // discovery.
    static void StartIdentityCount();

private:
    std::string identity;
    PortBoxList portBoxPairs;
    Common::shared_ptr<Core::Device> sep;
    AddressList driveAddresses;
};

} // namespace Schema
