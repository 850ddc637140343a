#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"

#include <cstring>
#include <vector>

#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::NonRavelinPhysicalDrive;

namespace {

// The address in its 28-line form, as every device address is compared.
std::string NormalisedAddress(const std::string& address) {
    Interface::SysMod::DeviceAddressLines lines;
    Interface::SysMod::SplitAddress(address, lines);
    return Interface::SysMod::JoinAddress(lines);
}

std::string MakeKeyText(const std::string& address, const std::string& nvmeAddress) {
    const std::string text = NormalisedAddress(address) + NormalisedAddress(nvmeAddress);
    std::uint32_t crc;
    if (text.size() <= 1023) {
        // The checksum of a zero-padded 1024-byte buffer, as keys have
        // always been made.
        std::vector<unsigned char> buffer(1024, 0);
        std::memcpy(buffer.data(), text.data(), text.size());
        crc = Crc32(0, buffer.data(), buffer.size());
    } else {
        // Longer texts are checked over their whole length, so that two drives
        // that differ only late in their addresses keep different keys.
        crc = Crc32(0, text.data(), text.size());
    }
    return "NONRNPD:" + Common::ToString(static_cast<unsigned int>(crc));
}

} // namespace

NonRavelinPhysicalDrive::NonRavelinPhysicalDrive(const std::string& address,
                                                 const std::string& nvmeAddress)
    : ConcreteSCSIDevice(address), ConcreteATADevice(address), ConcreteCSMIDevice(address),
      ConcreteNVMEDevice(nvmeAddress) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE,
                Names::ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE);
    keyText = MakeKeyText(address, nvmeAddress);
}

NonRavelinPhysicalDrive::NonRavelinPhysicalDrive(const NonRavelinPhysicalDrive& other)
    : CloneableInherit(other), ConcreteSCSIDevice(other), ConcreteATADevice(other),
      ConcreteCSMIDevice(other),
      ConcreteNVMEDevice(other), DeviceOperationRegistry<NonRavelinPhysicalDrive>(),
      keyText(other.keyText) {}

NonRavelinPhysicalDrive::~NonRavelinPhysicalDrive() = default;

bool NonRavelinPhysicalDrive::IsSameDevice(Core::Device& other) {
    auto* drive = dynamic_cast<NonRavelinPhysicalDrive*>(&other);
    return drive != nullptr && drive->keyText == keyText;
}

void NonRavelinPhysicalDrive::UpdateFrom(Common::shared_ptr<Core::Device> /*newer*/) {
    // The newer drive's attributes are merged in afterwards; what only the
    // earlier reads published goes.
    ClearAttributes();
}

std::string NonRavelinPhysicalDrive::GetKey() {
    return keyText;
}

Core::OperationReturn NonRavelinPhysicalDrive::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorNonRavelinPhysicalDrive>(*this, visitor);
}

} // namespace Schema
