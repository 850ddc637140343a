/*
 * Turns an array controller's bus-parameters record for a storage enclosure into enclosure
 * attributes. visit first removes a fixed list of attributes and then dispatches on the parent
 * controller's type; only the array-controller path reads anything. ReadSenseBusParameters needs a
 * box index, a successful command and a record with at least one of three flags set. Only then
 * does it call the topic publishers, each over the same record, with the identity published before
 * the marketing-name lookup. The publishers in this file read the record through AnswerView at
 * fixed byte offsets. The filter makes the read available only under an array controller.
 */
#include "projects/ZIVOZUDIZO/operations/readstorageenclosureinfo.h"

#include <cstdint>

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/enclosureproductid.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/sepbackplaneinfo.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace SE = Interface::ZivozudIzo::StorageEnclosure;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace HB = Interface::ZivozudIzo::HostBusAdapter;
namespace QM = Interface::QUORMod;

// Record offsets.
constexpr std::size_t kVendor = 8;
constexpr std::size_t kProduct = 16;
constexpr std::size_t kRevision = 32;
constexpr std::size_t kIdentityValid = 36;
constexpr std::size_t kBoxNumber = 105;
constexpr std::size_t kFaultBits = 107;
constexpr std::size_t kTemperatureBits = 108;
constexpr std::size_t kValidBits = 109;
constexpr std::size_t kConnectionBits = 128;
constexpr std::size_t kShortConnector = 214;
constexpr std::size_t kRecordFlagA = 266;
constexpr std::size_t kRecordFlagB = 267;
constexpr std::size_t kSerialNumber = 268;
constexpr std::size_t kFirstBackplaneType = 325;
constexpr std::size_t kPathBits = 423;
constexpr std::size_t kFailedPathBits = 424;
constexpr std::size_t kActivePath = 425;
constexpr std::size_t kPathShortConnectors = 426;
constexpr std::size_t kPathBoxNumbers = 442;
constexpr std::size_t kValidLength = 482;
constexpr std::size_t kPathLongConnectors = 1210;
constexpr std::size_t kMoreActivePathBits = 1274;
constexpr std::size_t kMorePathBits = 1275;
// Eight path slots. The path masks are one byte each, and each path has a 2-byte short connector,
// an 8-byte long connector and a 1-byte box number.
constexpr unsigned kPaths = 8;

// Character fields end at their width, the first NUL or the record's end.
std::string Field(const AnswerView& record, std::size_t at, std::size_t width) {
    // Only the first byte must lie inside the record, and the width is then cut to what remains.
    // For example, a field at 1210 in a 1214-byte record yields 4 bytes rather than 8.
    if (!record.Holds(at, 1))
        return std::string();
    const std::size_t available = record.Size() - at;
    return Common::FixedFieldToString(record.Data() + at, width < available ? width : available);
}

void EnclosureInfoPublish(Core::Device& device, const std::string& name,
                          const Core::AttributeValue& value) {
    Core::AttributePublisher::PublishNonEmpty(device, Core::Attribute(name, value), false);
}

void EnclosureInfoSetText(Core::Device& device, const std::string& name, const std::string& text) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, text);
}

// The parent array controller's yes/no flag; absent counts as no.
bool ControllerFlag(Schema::StorageEnclosure& enclosure, const char* name) {
    // The parent is looked up again on every call, so each flag a publisher needs costs one walk
    // up the tree.
    const Common::shared_ptr<Core::Device> controller =
        FindParentArrayController(enclosure.GetSharedThis());
    return controller && controller->IsAttributeTrue(name);
}

std::string LongConnector(const AnswerView& record, unsigned path) {
    // Path p's long name starts at 1210 + 8p, so path 3 starts at 1234. It is trimmed, so a blank
    // name comes back empty.
    return Common::Trim(Field(record, kPathLongConnectors + 8 * path, 8));
}

} // namespace

ReadStorageEnclosureInfo::ReadStorageEnclosureInfo() : Core::DeviceOperation(7) {}

ReadStorageEnclosureInfo::~ReadStorageEnclosureInfo() = default;

Core::OperationReturn ReadStorageEnclosureInfo::visit(Schema::StorageEnclosure& device) {
    // The visit's result stays default whatever the read finds, and the sub-read's result is
    // dropped.
    const Core::OperationReturn result;
    // These are cleared before any read, so an enclosure whose read is skipped or fails shows none
    // of them. The serial number is not on the list and keeps any earlier value.
    static const char* const removed[] = {
        SE::ATTR_NAME_FAN_STATUS,
        SE::ATTR_NAME_POWER_SUPPLY_STATUS,
        SE::ATTR_NAME_TEMPERATURE_STATUS,
        SE::ATTR_NAME_STATUS,
        SE::ATTR_NAME_LOCATION,
        SE::ATTR_NAME_PORT,
        SE::ATTR_NAME_BOX,
        SE::ATTR_NAME_PRODUCT_ID,
        SE::ATTR_NAME_VENDOR_ID,
        SE::ATTR_NAME_FIRMWARE_REVISION,
        SE::ATTR_NAME_MARKETING_NAME,
        SE::ATTR_NAME_MULTI_DOMAIN_STATUS,
        SE::ATTR_NAME_MULTI_DOMAIN_PATHS,
        SE::ATTR_NAME_BACKPLANE_PIC_PRESENT,
        SE::ATTR_NAME_BACKPLANE_PIC_APPLICATION_FW_VERSION,
        SE::ATTR_NAME_BACKPLANE_PIC_BOOTLOADER_FW_VERSION,
        SE::ATTR_NAME_BACKPLANE_PIC_IN_BOOTLOADER,
        SE::ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME,
    };
    for (const char* name : removed)
        device.RemoveAttribute(name);

    const Common::shared_ptr<Core::Device> parent = FindParentController(device.GetSharedThis());
    // A parent must match both by type attribute and by dynamic type. If the attribute says array
    // controller but the cast fails, nothing is read.
    if (parent &&
        parent->HasAttributeValue(QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
        if (auto* controller = dynamic_cast<Schema::ArrayController*>(parent.get()))
            ReadSenseBusParameters(device, *controller);
    } else if (parent && parent->HasAttributeValue(QM::ATTR_NAME_TYPE, HB::ATTR_VALUE_TYPE_HBA)) {
        if (auto* adapter = dynamic_cast<Schema::HostBusAdapter*>(parent.get()))
            ReadHostBusAdapterEnclosure(device, *adapter);
    }
    return result;
}

Core::OperationReturn
ReadStorageEnclosureInfo::ReadSenseBusParameters(Schema::StorageEnclosure& enclosure,
                                                 Schema::ArrayController& controller) {
    const Core::OperationReturn result;
    // Without a box index no command is sent, and the enclosure keeps only the state cleared in
    // visit.
    if (!enclosure.HasAttribute(SE::ATTR_NAME_BOX_INDEX))
        return result;
    const std::uint8_t boxIndex =
        Common::StringToInt8(enclosure.GetAttribute(SE::ATTR_NAME_BOX_INDEX));
    // The box index parsed from the enclosure's attribute selects which enclosure's record the
    // controller returns.
    SenseControllerCommand<SenseBusParametersTrait> command(boxIndex, 0);
    if (!command.Execute(controller))
        return result;
    const SenseBusParametersRecord& record = command.dataBuffer;
    const AnswerView bus(record);
    // A record whose identity flag and both record flags are zero is treated as holding nothing,
    // so no topic is published.
    if (bus.U8(kIdentityValid) == 0 && bus.U8(kRecordFlagA) == 0 && bus.U8(kRecordFlagB) == 0)
        return result;

    PublishEnclosureEnvironmentStatus(enclosure, record);
    PublishEnclosureConnectorLocation(enclosure, record);
    PublishEnclosureMultiDomainInfo(enclosure, record);
    // The marketing name is looked up by the product id the identity sets.
    PublishEnclosureIdentity(enclosure, record);
    // The SEP and backplane publisher also gets the controller itself, not only the record.
    PublishSEPBackplaneInfo(enclosure, record, controller.GetSharedThis());
    SetEnclosureMarketingName(enclosure.GetSharedThis());
    return result;
}

Core::OperationReturn
ReadStorageEnclosureInfo::ReadHostBusAdapterEnclosure(Schema::StorageEnclosure& /*enclosure*/,
                                                      Schema::HostBusAdapter& /*adapter*/) {
    // Returns a default result and leaves both the enclosure and the adapter untouched.
    return Core::OperationReturn();
}

std::string ReadStorageEnclosureInfo::GetOperationName() {
    return SE::OPERATION_READ_STORAGE_ENCLOSURE_INFO;
}

int ReadStorageEnclosureInfo::GetCategory() {
    return CATEGORY_READ;
}

Common::shared_ptr<Core::Filter> ReadStorageEnclosureInfo::pFilterImpl() {
    class ReadStorageEnclosureInfoFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // Only a parent of array-controller type makes the read available. An adapter parent,
            // which visit would also accept, is reported as not implemented.
            const Common::shared_ptr<Core::Device> parent = FindParentController(device);
            if (parent &&
                parent->HasAttributeValue(QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER))
                return Core::FilterReturn();
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadStorageEnclosureInfoFilter());
}

// ---- topic publishers -------------------------------------------------------

void PublishEnclosureEnvironmentStatus(Schema::StorageEnclosure& enclosure,
                                       const SenseBusParametersRecord& record) {
    const AnswerView bus(record);
    // The topics are removed here too, so a direct call also starts clean and a topic left empty
    // below keeps no older value.
    enclosure.RemoveAttribute(SE::ATTR_NAME_FAN_STATUS);
    enclosure.RemoveAttribute(SE::ATTR_NAME_POWER_SUPPLY_STATUS);
    enclosure.RemoveAttribute(SE::ATTR_NAME_TEMPERATURE_STATUS);
    enclosure.RemoveAttribute(SE::ATTR_NAME_STATUS);

    const std::uint8_t faults = bus.U8(kFaultBits);
    const std::uint8_t temperature = bus.U8(kTemperatureBits);
    const std::uint8_t valid = bus.U8(kValidBits);

    std::string fan;
    // Valid bit 0x01 gates the fan; with it clear, the fan value stays empty.
    if (valid & 0x01) {
        // Degraded is tested before failed.
        fan = (faults & 0x10)   ? SE::ATTR_VALUE_FAN_STATUS_DEGRADED
              : (faults & 0x01) ? SE::ATTR_VALUE_FAN_STATUS_FAILURE
                                : SE::ATTR_VALUE_FAN_STATUS_OK;
    }
    std::string power;
    // Backplane type 3 only sets a not-redundant default, which valid bit 0x08 overrides with a
    // redundant value.
    if (bus.U8(kFirstBackplaneType) == 3)
        power = SE::ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT;
    if (valid & 0x08) {
        power = (faults & 0x08) ? SE::ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT_DEGRADED
                                : SE::ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT;
    }
    std::string temp;
    // Valid bit 0x02 gates temperature the same way.
    if (valid & 0x02) {
        // Warning is tested before critical.
        temp = (temperature & 0x01)   ? SE::ATTR_VALUE_TEMPERATURE_STATUS_WARNING_CONDITION
               : (temperature & 0x02) ? SE::ATTR_VALUE_TEMPERATURE_STATUS_CRITICAL_CONDITION
                                      : SE::ATTR_VALUE_TEMPERATURE_STATUS_OK;
    }
    // Critical comes from a failed fan or a critical temperature, and degraded from a degraded
    // fan, degraded redundancy or a warning. For example, faults 0x11 with valid 0x01 gives a
    // degraded fan, since 0x10 is tested first, so the status is degraded rather than critical.
    std::string status = SE::ATTR_VALUE_STATUS_OK;
    if (fan == SE::ATTR_VALUE_FAN_STATUS_FAILURE ||
        temp == SE::ATTR_VALUE_TEMPERATURE_STATUS_CRITICAL_CONDITION)
        status = SE::ATTR_VALUE_STATUS_CRITICAL;
    else if (fan == SE::ATTR_VALUE_FAN_STATUS_DEGRADED ||
             power == SE::ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT_DEGRADED ||
             temp == SE::ATTR_VALUE_TEMPERATURE_STATUS_WARNING_CONDITION)
        status = SE::ATTR_VALUE_STATUS_DEGRADED;

    EnclosureInfoPublish(enclosure, SE::ATTR_NAME_FAN_STATUS, fan);
    EnclosureInfoPublish(enclosure, SE::ATTR_NAME_POWER_SUPPLY_STATUS, power);
    EnclosureInfoPublish(enclosure, SE::ATTR_NAME_TEMPERATURE_STATUS, temp);
    EnclosureInfoPublish(enclosure, SE::ATTR_NAME_STATUS, status);
}

void PublishEnclosureConnectorLocation(Schema::StorageEnclosure& enclosure,
                                       const SenseBusParametersRecord& record) {
    const AnswerView bus(record);
    // A long name is tried only for an active path below 8 on a controller that supports long
    // names. A blank long name falls back to the 2-byte short connector at 214.
    const std::uint8_t active = bus.U8(kActivePath);
    std::string port;
    if (active < kPaths && ControllerFlag(enclosure, AC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED))
        port = LongConnector(bus, active);
    if (port.empty())
        port = Field(bus, kShortConnector, 2);
    EnclosureInfoPublish(enclosure, SE::ATTR_NAME_PORT, port);
    // The box is set as text, so it is written even when the number is 0.
    EnclosureInfoSetText(enclosure, SE::ATTR_NAME_BOX, Common::ToString(bus.U8(kBoxNumber)));
    // Bit 0 of the connection word selects external over internal.
    EnclosureInfoPublish(enclosure, SE::ATTR_NAME_LOCATION,
                         (bus.U16(kConnectionBits) & 0x0001) ? SE::ATTR_VALUE_LOCATION_EXTERNAL
                                                             : SE::ATTR_VALUE_LOCATION_INTERNAL);
}

void PublishEnclosureMultiDomainInfo(Schema::StorageEnclosure& enclosure,
                                     const SenseBusParametersRecord& record) {
    const AnswerView bus(record);
    const std::uint8_t paths = bus.U8(kPathBits);
    const std::uint8_t failed = bus.U8(kFailedPathBits);
    // The status is set only when some path or failed bit is set. Any failed path wins, then bits
    // 0x6000 of the connection word give cabling-not-recommended, and otherwise OK.
    if (paths != 0 || failed != 0) {
        EnclosureInfoSetText(enclosure, SE::ATTR_NAME_MULTI_DOMAIN_STATUS,
                             failed != 0 ? SE::ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                             : (bus.U16(kConnectionBits) & 0x6000)
                                 ? SE::ATTR_VALUE_MULTI_DOMAIN_STATUS_CABLING_NOT_RECOMMENDED
                                 : SE::ATTR_VALUE_MULTI_DOMAIN_STATUS_OK);
    }
    // The path list is built only when the controller has dual domain enabled.
    if (!ControllerFlag(enclosure, AC::ATTR_NAME_DUAL_DOMAIN_ENABLED))
        return;
    const bool longNames = ControllerFlag(enclosure, AC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED);

    const std::uint8_t activePath = bus.U8(kActivePath);
    // The active path always counts as reported. For example, paths 0x01, failed 0 and active path
    // 2 give reported bits 0x05 and active bits 0x04. An active index of 8 or more adds no bit.
    unsigned activeBits = activePath < kPaths ? 1u << activePath : 0u;
    unsigned reportedBits = paths | failed | activeBits;
    // The extra masks at 1274 and 1275 are used only when the record's valid length goes past
    // 1275.
    if (bus.U32(kValidLength) > kMorePathBits) {
        activeBits |= bus.U8(kMoreActivePathBits);
        reportedBits |= bus.U8(kMorePathBits);
    }

    Core::AttributeValue::List activeList;
    Core::AttributeValue::List otherList;
    // Only the low 8 bits are walked, even where the extra masks widen the reported set.
    for (unsigned i = 0; i < kPaths; ++i) {
        if (!(reportedBits >> i & 1u))
            continue;
        const bool isActive = (activeBits >> i & 1u) != 0;
        Core::AttributeValue::Map path;
        path[SE::ATTR_NAME_PORT] = longNames
                                       ? LongConnector(bus, i)
                                       : Common::Trim(Field(bus, kPathShortConnectors + 2 * i, 2));
        path[SE::ATTR_NAME_BOX] = Common::ToString(bus.U8(kPathBoxNumbers + i));
        path[SE::ATTR_NAME_MULTI_DOMAIN_STATUS] =
            (failed >> i & 1u) ? SE::ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                               : SE::ATTR_VALUE_MULTI_DOMAIN_STATUS_OK;
        path[SE::ATTR_NAME_IS_PATH_ACTIVE] =
            isActive ? SE::ATTR_VALUE_IS_PATH_ACTIVE_TRUE : SE::ATTR_VALUE_IS_PATH_ACTIVE_FALSE;
        (isActive ? activeList : otherList).PushBack(Core::AttributeValue(path));
    }
    // Active paths come first, then the others, each group in path order.
    for (const Core::AttributeValue& other : otherList)
        activeList.PushBack(other);
    // A list's text is one blank between elements, so a list of one path
    // reads empty: it is stored whenever it holds a path, and only an empty
    // list is left out.
    if (activeList.begin() == activeList.end())
        return;
    Core::AttributePublisher::PublishNonEmpty(
        enclosure,
        Core::Attribute(SE::ATTR_NAME_MULTI_DOMAIN_PATHS, Core::AttributeValue(activeList)), true);
}

void PublishEnclosureIdentity(Schema::StorageEnclosure& enclosure,
                              const SenseBusParametersRecord& record) {
    const AnswerView bus(record);
    // Product, vendor and revision are written only under the identity flag. The serial number is
    // always written, and is empty if the record ends before offset 268.
    if (bus.U8(kIdentityValid) != 0) {
        EnclosureInfoSetText(enclosure, SE::ATTR_NAME_PRODUCT_ID, Field(bus, kProduct, 16));
        EnclosureInfoSetText(enclosure, SE::ATTR_NAME_VENDOR_ID, Field(bus, kVendor, 8));
        EnclosureInfoSetText(enclosure, SE::ATTR_NAME_FIRMWARE_REVISION, Field(bus, kRevision, 4));
    }
    EnclosureInfoSetText(enclosure, SE::ATTR_NAME_SERIAL_NUMBER, Field(bus, kSerialNumber, 24));
}

} // namespace Operations
