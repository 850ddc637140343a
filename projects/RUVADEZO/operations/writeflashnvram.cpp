/*
 * Writes an image from caller memory into a backplane NVRAM that the controller reaches by I2C id,
 * then reads the same length back and compares the two. NVRAMAccess holds what the write shares
 * with a read. BuildSchema lists the argument classes and the ids this controller offers, and
 * Evaluate runs the status, activation, family and firmware checks before folding in any reason
 * the schema carries. ReadI2CId parses the id argument strictly. The visit checks every argument
 * first, copies the image into a command buffer, sends the write with the id in the top byte of
 * the command word, then verifies by read-back.
 */
#include "projects/RUVADEZO/operations/writeflashnvram.h"

#include <cstring>
#include <vector>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMON/debuglog.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/controllerimageflash.h"
#include "projects/RUVADEZO/operations/driveflashsupport.h"
#include "projects/RUVADEZO/operations/filtercontrollerstatus.h"
#include "projects/RUVADEZO/operations/sepflashsupport.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace NV = Interface::RuvadEzo::BackplaneNVRAM;

using NVRAMWrite = SetControllerCommand<NVRAMPassThroughTrait>;
using NVRAMRead = SenseControllerCommand<NVRAMPassThroughTrait>;
using BusProbe = SenseControllerCommand<SenseBusParametersTrait>;

// Where the sense bus parameters record counts the drive bays of its box.
constexpr std::size_t kNVRAMBusBays = 266;
// ORed into the command word of the write only; the read-back sends the bare id word without it.
constexpr std::uint32_t kNVRAMWriteFlag = 0x00010000;

// Id 1 is offered by BuildSchema, and accepted by ReadI2CId, only for these three families.
bool NVRAMHasId1(Core::Device& controller) {
    return ControllerImage::HasFirmwareFamily(controller,
                                              {AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO,
                                               AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA,
                                               AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OEM1});
}

// Id 8 is offered only in the write schema and is refused by the visit unless this holds. MELDRA
// and OEM1 are in both lists, so those controllers can offer both 1 and 8.
bool NVRAMHasId8(Core::Device& controller) {
    return ControllerImage::HasFirmwareFamily(controller,
                                              {AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN,
                                               AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA,
                                               AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OEM1});
}

// A family outside this list makes Evaluate report OPERATION_NOT_SUPPORTED before any schema is
// built or any bus is probed.
bool NVRAMFamilySupported(Core::Device& controller) {
    return ControllerImage::HasFirmwareFamily(controller,
                                              {AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA,
                                               AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PASKOVANE,
                                               AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN,
                                               AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OEM1,
                                               AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA,
                                               AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO});
}

// Firmware older than 0.02 cannot read a backplane's NVRAM. Compared as
// decimal text: a binary fraction would round the edge values.
bool NVRAMReadNeedsNewerFirmware(const std::string& version) {
    // Negative when `version` is older, so "0.01" blocks the read while "0.02" and later pass.
    return CompareDecimalVersions(version, "0.02") < 0;
}

// Whether the box on `bus` reports drive bays; a failed probe means no.
bool NVRAMBusHasBays(Core::Device& controller, std::uint32_t bus) {
    // Only a schema ArrayController can execute the probe; any other device reports no bays.
    auto* bmic = dynamic_cast<Schema::ArrayController*>(&controller);
    if (bmic == nullptr) {
        return false;
    }
    // Each call sends a real command. The record must be longer than the bay offset and hold a
    // nonzero byte there. A failed Execute short-circuits, so the buffer is never read.
    BusProbe probe(bus, 0);
    return probe.Execute(*bmic) && probe.dataBuffer.Size() > kNVRAMBusBays &&
           probe.dataBuffer.Bytes()[kNVRAMBusBays] != 0;
}

} // namespace

namespace NVRAMAccess {

// A null controller gives an empty root with no unavailable reason and sends no probes.
Common::shared_ptr<Core::Capability> BuildSchema(Common::shared_ptr<Core::Device> controller,
                                                 bool write) {
    using Node = Common::shared_ptr<Core::Capability>;
    Node root(new Core::Capability());
    if (!controller) {
        return root;
    }
    // Classes are gathered first and attached only once some id is found, so a root carrying
    // NVRAM_NOT_FOUND has no argument classes at all.
    std::vector<Node> classes;
    if (write) {
        for (const char* name : {NV::ATTR_NAME_BUFFER_ADDRESS, NV::ATTR_NAME_BUFFER_SIZE}) {
            Node number = DriveFlash::MakeClass(name, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC,
                                                QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
            number->AddCapability(DriveFlash::MakeInstance(Core::AttributeValue(0), false, false));
            classes.push_back(number);
        }
    } else {
        Node file = DriveFlash::MakeClass(NV::ATTR_NAME_OUTPUT_FILE_NAME,
                                          QM::ATTR_VALUE_INSTANCE_TYPE_STRING,
                                          QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
        file->AddCapability(DriveFlash::MakeInstance(Core::AttributeValue(""), true, false));
        classes.push_back(file);
    }
    // A closed range: the caller may pick only one of the ids offered below.
    Node ids = DriveFlash::MakeClass(NV::ATTR_NAME_BMIC_I2C_ID, QM::ATTR_VALUE_INSTANCE_TYPE_STRING,
                                     QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    bool any = false;
    // Each offered id adds an instance and sets `any`, which decides whether the schema is usable.
    const auto offer = [&ids, &any](int id) {
        ids->AddCapability(DriveFlash::MakeInstance(Core::AttributeValue(id), false, false));
        any = true;
    };
    if (NVRAMHasId1(*controller)) {
        offer(1);
    }
    // Bus 0 maps to id 4 and bus 1 to id 5. For example, bays on bus 1 only offer id 5. Building
    // the schema therefore probes both buses every time.
    for (std::uint32_t bus = 0; bus < 2; ++bus) {
        if (NVRAMBusHasBays(*controller, bus)) {
            offer(static_cast<int>(4 + bus));
        }
    }
    // Id 8 is write-only: a read schema never lists it, even on a family that has it.
    if (write && NVRAMHasId8(*controller)) {
        offer(8);
    }
    if (!any) {
        root->SetAttribute(Core::Attribute(
            QM::ATTR_NAME_UNAVAILABLE_REASON,
            Core::AttributeValue(QM::ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND)));
        return root;
    }
    for (const Node& node : classes) {
        root->AddCapability(node);
    }
    root->AddCapability(ids);
    return root;
}

// The first failing check decides the result. The checks run in this order: null device,
// controller status, activation state, family, read firmware version, then the schema's own
// reason.
Core::FilterReturn Evaluate(Core::DeviceOperation& operation,
                            Common::shared_ptr<Core::Device> device, bool write) {
    Core::FilterReturn result;
    if (!device) {
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE);
        return result;
    }
    // A write waits for any running activation; a read may go on while one
    // only waits to be initiated.
    result = FilterChain(device)
                 .Then<FilterControllerStatus>()
                 .Then([write] { return FilterOFAStatus(write ? 1 : 0); })
                 .Result();
    if (!result.IsAvailable()) {
        return result;
    }
    if (!NVRAMFamilySupported(*device)) {
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED);
        return result;
    }
    // Only a read checks the version, and only when the attribute exists. A controller without the
    // attribute passes this step.
    if (!write && device->HasAttribute(AC::ATTR_NAME_FIRMWARE_VERSION) &&
        NVRAMReadNeedsNewerFirmware(device->GetAttribute(AC::ATTR_NAME_FIRMWARE_VERSION))) {
        result.SetUnavailableReason(
            QM::ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE);
        return result;
    }
    // The operation builds its own schema, so a read and a write see their own id sets. For the
    // write this is BuildSchema(device, true), which probes both buses on each evaluation.
    Common::shared_ptr<Core::Capability> schema = operation.GetCapabilities(device);
    // Carries NVRAM_NOT_FOUND onto the filter result, so a controller with no reachable id is
    // filtered out.
    if (schema && schema->HasAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON)) {
        result.SetUnavailableReason(schema->GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON));
    }
    return result;
}

// Here only id 1 is checked against the family. Id 8 is checked by the write's visit, and ids 4
// and 5 are not matched against the bus probes.
bool ReadI2CId(Core::DeviceOperation& operation, Core::Device& controller, std::uint8_t& id,
               Core::OperationReturn& result) {
    std::uint64_t value = 0;
    if (!DriveFlash::ParseDecimal(operation.GetArgument(NV::ATTR_NAME_BMIC_I2C_ID), 0xFF, value) ||
        (value == 1 && !NVRAMHasId1(controller))) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, NV::ATTR_NAME_BMIC_I2C_ID,
                              result);
        return false;
    }
    // The 0xFF bound keeps the value within uint8_t, so the cast loses nothing: "255" gives 255,
    // while "256" fails the parse.
    id = static_cast<std::uint8_t>(value);
    return true;
}

} // namespace NVRAMAccess

WriteFlashNVRAM::WriteFlashNVRAM() : Core::DeviceOperation(7) {}

WriteFlashNVRAM::~WriteFlashNVRAM() = default;

// Missing arguments are all published before returning, so one call names every missing one. The
// image is read only after the id has also passed.
Core::OperationReturn WriteFlashNVRAM::visit(Schema::ArrayController& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    for (const char* name :
         {NV::ATTR_NAME_BUFFER_ADDRESS, NV::ATTR_NAME_BUFFER_SIZE, NV::ATTR_NAME_BMIC_I2C_ID}) {
        if (!HasArgument(name)) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, name, result);
        }
    }
    std::uint8_t id = 0;
    // Parsed only when present, since a missing id is already published above. An invalid id adds
    // its own status to `result`.
    if (HasArgument(NV::ATTR_NAME_BMIC_I2C_ID)) {
        NVRAMAccess::ReadI2CId(*this, device, id, result);
    }
    // Any missing or invalid argument has turned `result` from success, so the call stops before
    // touching the image.
    if (!result.IsSuccess()) {
        return result;
    }
    const std::uint8_t* image = nullptr;
    std::uint32_t size = 0;
    // Yields the caller's image pointer and size. On false, `result` is returned as that call left
    // it.
    if (!ControllerImage::ReadImageArguments(*this, NV::ATTR_NAME_BUFFER_ADDRESS,
                                             NV::ATTR_NAME_BUFFER_SIZE, image, size, result)) {
        return result;
    }
    // The memory holds 256 bytes: a longer image cannot be kept, and its
    // read-back could not show what was lost.
    if (size > NVRAMAccess::kNVRAMSize) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, NV::ATTR_NAME_BUFFER_SIZE,
                              result);
        return result;
    }
    // Id 8 on a family without it returns a bare ARGUMENT_INVALID that names no argument.
    if (id == 8 && !NVRAMHasId8(device)) {
        return Core::OperationReturn(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID);
    }

    // The image is copied into a buffer the command holds, and this same copy is the reference for
    // the read-back comparison.
    NVRAMWrite::Buffer copy = NVRAMWrite::Buffer::MakeRaw(size);
    std::memcpy(copy.Bytes(), image, size);
    Common::DebugLog::Printf(2, "Flashing NVRAM with I2C ID of %u", static_cast<unsigned>(id));
    // The id sits in the top byte. Id 4 gives 0x04000000 for the read, and the write sends
    // 0x04010000.
    const std::uint32_t word = static_cast<std::uint32_t>(id) << 24;
    NVRAMWrite write(word | kNVRAMWriteFlag, 0, size, copy);
    // The write carries data to the device, so its transfer kind is set to out.
    write.transferKind = BmicCommand::KindOut;
    // ExecuteCommand records any failure in `result`, which is tested next.
    ExecuteCommand(write, &device, result);
    if (!result.IsSuccess()) {
        Common::DebugLog::Printf(2, "Failed to flash NVRAM");
        return result;
    }
    // Reads back the same length at offset 0, using the id word without the write flag.
    NVRAMRead readBack(word, 0, size);
    if (!ExecuteCommand(readBack, &device, result)) {
        Common::DebugLog::Printf(2, "Failed to verify (read back) NVRAM flash");
        return result;
    }
    // Compared over the image's own length, never beyond the read-back.
    const bool same = readBack.dataBuffer.Size() >= size &&
                      std::memcmp(readBack.dataBuffer.Bytes(), copy.Bytes(), size) == 0;
    if (same) {
        Common::DebugLog::Printf(2, "NVRAM Flash verified");
    } else {
        Common::DebugLog::Printf(2, "NVRAM Flash verification failed (data mismatch)");
        // What the device holds is not the image: the write did not take.
        result = Core::OperationReturn(QM::ATTR_VALUE_STATUS_FAILURE);
    }
    return result;
}

// The write schema: buffer address and size classes, plus the ids including 8 where the family has
// it.
Common::shared_ptr<Core::Capability>
WriteFlashNVRAM::GetCapabilities(Common::shared_ptr<Core::Device> device) {
    return NVRAMAccess::BuildSchema(device, true);
}

std::string WriteFlashNVRAM::GetOperationName() {
    return NV::OPERATION_WRITE_FLASH_NVRAM;
}

int WriteFlashNVRAM::GetCategory() {
    return CATEGORY_WRITE;
}

// The filter holds a raw pointer back to this operation, so it is valid only while the operation
// lives.
Common::shared_ptr<Core::Filter> WriteFlashNVRAM::pFilterImpl() {
    class WriteFlashNVRAMFilter : public Core::Filter {
    public:
        explicit WriteFlashNVRAMFilter(WriteFlashNVRAM* operation) : operation(operation) {}
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            return NVRAMAccess::Evaluate(*operation, device, true);
        }

    private:
        WriteFlashNVRAM* operation;
    };
    return Common::shared_ptr<Core::Filter>(new WriteFlashNVRAMFilter(this));
}

} // namespace Operations
