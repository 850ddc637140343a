#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/Module.h"
#include "projects/COMMON/stringutils.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::StorageEnclosure;

namespace {

std::mutex& OccurrenceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, int>& Occurrences() {
    static platform::LibraryStatic<std::map<std::string, int>> seen;
    return *seen;
}

bool IsPrintable(const std::string& text) {
    for (char c : text) {
        const signed char s = static_cast<signed char>(c);
        if (s < 0x20 || s > 0x7E) {
            return false;
        }
    }
    return true;
}

// "CHK_" and the checksum of the text continued over how many times the text
// has been met in this discovery (1, 2, ...): stable from one discovery to the
// next, and different for two enclosures of one text.
std::string CheckedIdentity(const std::string& text) {
    int occurrence;
    {
        std::lock_guard<std::mutex> lock(OccurrenceMutex());
        occurrence = ++Occurrences()[text];
    }
    std::uint32_t crc = Crc32(0, text.data(), text.size());
    const std::string count = Common::ToString(occurrence);
    crc = Crc32(crc, count.data(), count.size());
    return "CHK_" + Common::ToString(static_cast<unsigned int>(crc));
}

} // namespace

void StorageEnclosure::StartIdentityCount() {
    std::lock_guard<std::mutex> lock(OccurrenceMutex());
    Occurrences().clear();
}

StorageEnclosure::StorageEnclosure(unsigned char box, const std::string& serialNumber,
                                   const std::string& identityText)
    : identity(identityText), portBoxPairs(), sep(), driveAddresses() {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE,
                Names::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE);
    PublishText(*this, Names::ATTR_NAME_BOX, Common::ToString(box));
    PublishText(*this, Names::ATTR_NAME_SERIAL_NUMBER, serialNumber);
    if (!identity.empty() && !IsPrintable(identity)) {
        identity = CheckedIdentity(identity);
    }
}

StorageEnclosure::StorageEnclosure(const StorageEnclosure& other)
    : CloneableInherit(other), BMICForwardDevice(), DeviceOperationRegistry<StorageEnclosure>(),
      identity(other.identity), portBoxPairs(other.portBoxPairs), sep(other.sep),
      driveAddresses(other.driveAddresses) {}

StorageEnclosure::~StorageEnclosure() = default;

void StorageEnclosure::AddPortBoxPair(const PortBoxPair& pair) {
    portBoxPairs.PushBack(pair);
}

void StorageEnclosure::SetSEP(Common::shared_ptr<Core::Device> device) {
    sep = device;
}

void StorageEnclosure::SetDriveAddresses(const AddressList& addresses) {
    driveAddresses = addresses;
}

bool StorageEnclosure::IsSameDevice(Core::Device& other) {
    auto* enclosure = dynamic_cast<StorageEnclosure*>(&other);
    return enclosure != nullptr && enclosure->identity == identity;
}

void StorageEnclosure::UpdateFrom(Common::shared_ptr<Core::Device> newer) {
    if (auto* enclosure = dynamic_cast<StorageEnclosure*>(newer.get())) {
        identity = enclosure->identity;
        portBoxPairs = enclosure->portBoxPairs;
        sep = enclosure->sep;
        // The newer discovery saw every path to the enclosure, and its list
        // is where the drives are now: a drive inserted since joins, one
        // moved elsewhere (which the adapter would still reach by its
        // address) leaves. The drives that stay keep their order.
        AddressList now;
        for (auto it = driveAddresses.Begin(); it != driveAddresses.End(); ++it) {
            if (std::find(enclosure->driveAddresses.Begin(), enclosure->driveAddresses.End(),
                          *it) != enclosure->driveAddresses.End()) {
                now.PushBack(*it);
            }
        }
        for (auto it = enclosure->driveAddresses.Begin(); it != enclosure->driveAddresses.End();
             ++it) {
            if (std::find(now.Begin(), now.End(), *it) == now.End()) {
                now.PushBack(*it);
            }
        }
        driveAddresses = now;
    }
}

std::string StorageEnclosure::GetKey() {
    return ControllerKeyFromParent(*this) + ",SE:" + identity;
}

Core::OperationReturn StorageEnclosure::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorStorageEnclosure>(*this, visitor);
}

} // namespace Schema
