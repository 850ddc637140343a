// The storage API binding's handling of what a device answers to its
// requests: the routes below an array controller (command objects) and below
// host bus adapters (SCSI and ATA request records), the success tests of
// the records (the status, the fixed and descriptor sense, the returned ATA
// registers and their DRQ bit), the sense key that tells a refused command
// from a lost one, the request log's sense words, and the INQUIRY, MODE
// SENSE, VPD, REPORT SUPPORTED OPERATION CODES, READ BUFFER, ATA identify and
// log and controller identify requests built on them, and the firmware
// downloads (WRITE BUFFER with and without deferred activation, ATA DOWNLOAD
// MICROCODE, the NVMe download) with the answers that end them early or
// count as taken, and the controller's own requests (its flash, background
// activity, a drive's requery, the boot-strap area, the deferred update).
// The library's pass-through operations are stand-ins that fill the records
// and run the command objects from the input (see answerStream.h for an
// answer's form): for each send, first its status (low-level status, 4
// bytes little-endian, then SCSI status, then command status, 2 bytes), then
// its sense or returned registers, then its data; the library's other
// operations answer with a status only.
// Besides, the library's own write operations (the LED blink, the cache,
// re-enumeration and root settings), its LED read, the tree's debug dump,
// the tree delta and the event source, on a tree of the library's own
// devices whose controller answers the same way (libraryRequest below).
// The input is requests while it lasts: each a one-byte answer choosing the
// device (low 3 bits; 6: the library's tree) and the request (the rest: 28
// to 31 the downloads, 24 to 27 the questions about the tree, 12 to 23 the
// controller's own requests, below 12 one of twelve reads), then that
// request's sends.

#include "fuzz/fuzzTarget.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/answerStream.h"
#include "os_common/exception_handling/printInterface.h"
#include "os_common/hal/logStream.h"
#include "os_common/hal/storageApiQuor.h"
#include "os_common/threads/heartbeat.h"
#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/QUORMOD/core/vocabulary.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMON/synchronization.h"
#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/eventdelta.h"
#include "projects/QUORMOD/core/eventsource.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/visitordebugxml.h"
#include "projects/SYSMOD/core/controlleridtables.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/operations/readdeviceledinfo.h"
#include "projects/ZIVOZUDIZO/operations/writeallowedcontrollerdiscovery.h"
#include "projects/ZIVOZUDIZO/operations/writebusrescantype.h"
#include "projects/ZIVOZUDIZO/operations/writecachesettings.h"
#include "projects/ZIVOZUDIZO/operations/writedeviceblink.h"
#include "projects/ZIVOZUDIZO/operations/writesetcapabilitymask.h"
#include "projects/ZIVOZUDIZO/operations/writestoragereenumerate.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/drivecage.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/port.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"

namespace fuzz_storage_requests {

namespace PassThru = Interface::PassThru;
using DevicePtr = Common::shared_ptr<Core::Device>;
using Interface::SysMod::Command::ATARequest;
using Interface::SysMod::Command::ScsiRequest;

cpfuzz::AnswerStream* answers = nullptr;

// The status of one send, from the input; false when the send fails at the
// transport (no status comes back at all).
struct SendStatus {
    bool sent = false;
    std::uint32_t lowLevel = 0;
    std::uint8_t scsi = 0;
    std::uint16_t command = 0;
};

SendStatus nextStatus() {
    SendStatus status;
    std::uint8_t bytes[7] = {};
    std::uint32_t written = 0;
    status.sent = answers != nullptr && answers->next(bytes, sizeof bytes, written);
    std::memcpy(&status.lowLevel, bytes, 4);
    status.scsi = bytes[4];
    status.command = static_cast<std::uint16_t>(bytes[5] | bytes[6] << 8);
    return status;
}

// Fills the area (sense, registers or data) from the next answer; the
// valid length it reports back.
std::uint32_t fill(void* area, std::uint32_t capacity) {
    std::uint32_t written = 0;
    if (answers != nullptr)
        (void)answers->next(area, area != nullptr ? capacity : 0, written);
    return written;
}

// Data in, or data out whose buffer receives data back.
bool dataIn(std::uint32_t transferKind) {
    return transferKind == 0 || transferKind == 4;
}

// The drive and controller the command objects are run against.
class StreamDisk : public SCSIDevice {
public:
    bool Send(ScsiCommand& command) override {
        ScsiRequest& r = command.GetRequest();
        const SendStatus status = nextStatus();
        r.lowLevelStatus = status.lowLevel;
        r.scsiStatus = status.scsi;
        r.commandStatus = status.command;
        if (r.sense != nullptr)
            r.senseLength = fill(r.sense, r.senseLength);
        (void)fill(dataIn(r.transferKind) ? r.data : nullptr, r.dataLength);
        return status.sent;
    }
    bool ReservedQuery() override { return false; }
    bool RescanBus() override { return false; }
    bool SupportsSMP() override { return false; }
    bool SendSMP(SMPCommand&) override { return false; }
    bool SendRORARAControl(std::uint8_t) override { return false; }
};

class StreamController : public BMICDevice {
public:
    std::uint16_t GetMaxLogicalDrives() override { return 64; }
    std::uint16_t GetMaxPhysicalDrives() override { return 256; }
    bool Send(BmicCommand& command) override {
        BmicCommand::Request& r = command.GetRequest();
        const SendStatus status = nextStatus();
        r.lowLevelStatus = status.lowLevel;
        r.scsiStatus = status.scsi;
        r.commandStatus = status.command;
        if (r.sense != nullptr)
            r.senseLength = fill(r.sense, r.senseLength);
        (void)fill(r.transferKind == BmicCommand::KindIn ? r.data : nullptr, r.dataLength);
        return status.sent;
    }
    std::uint32_t GetTransferSize(const std::uint8_t& opcode) override {
        const auto found = sizes.find(opcode);
        return found == sizes.end() ? 0 : found->second;
    }
    void SetTransferSize(const std::uint8_t& opcode, const std::uint32_t& size) override {
        sizes[opcode] = size;
    }

private:
    std::map<std::uint8_t, std::uint32_t> sizes;
};

StreamDisk disk;
StreamController controller;

// A stand-in for one of the library's pass-through operations: a request
// record is filled from the input, a command object is run against the
// stream's drive or controller. The library's own outcome is the input's
// too (the status of the record or command decides the binding's answer).
class PassThroughOperation : public Core::DeviceOperation {
public:
    explicit PassThroughOperation(std::string operationName)
        : Core::DeviceOperation(1), name(std::move(operationName)) {}
    std::string GetOperationName() override { return name; }
    int GetCategory() override { return CATEGORY_WRITE; }
    Core::OperationReturn visit(Core::Device&) override {
        bool ok = false;
        auto* scsiRecord = GetArgumentValue(PassThru::ATTR_NAME_SCSI_REQUEST).To<ScsiRequest*>();
        auto* ataRecord = GetArgumentValue(PassThru::ATTR_NAME_ATA_REQUEST).To<ATARequest*>();
        if (scsiRecord != nullptr) {
            ScsiRequest* r = scsiRecord;
            const SendStatus status = nextStatus();
            r->lowLevelStatus = status.lowLevel;
            r->scsiStatus = status.scsi;
            r->commandStatus = status.command;
            if (r->sense != nullptr)
                r->senseLength = fill(r->sense, r->senseLength);
            (void)fill(dataIn(r->transferKind) ? r->data : nullptr, r->dataLength);
            ok = status.sent;
        } else if (ataRecord != nullptr) {
            ATARequest* r = ataRecord;
            const SendStatus status = nextStatus();
            r->lowLevelStatus = status.lowLevel;
            r->scsiStatus = status.scsi;
            if (r->result != nullptr)
                r->resultLength = fill(r->result, r->resultLength);
            (void)fill(dataIn(r->transferKind) ? r->data : nullptr, r->dataLength);
            ok = status.sent;
        } else if (HasArgument(PassThru::ATTR_NAME_SCSI_COMMAND)) {
            auto* command = GetArgumentValue(PassThru::ATTR_NAME_SCSI_COMMAND).To<ScsiCommand*>();
            ok = command != nullptr && command->Execute(disk);
        } else if (HasArgument(PassThru::ATTR_NAME_BMIC_COMMAND)) {
            auto* command = GetArgumentValue(PassThru::ATTR_NAME_BMIC_COMMAND).To<BmicCommand*>();
            ok = command != nullptr && command->Execute(controller);
        } else {
            // One of the library's own operations (a flash, the background
            // activity, a requery): its outcome only.
            ok = nextStatus().sent;
        }
        return Core::OperationReturn(ok ? "ATTR_VALUE_STATUS_SUCCESS"
                                        : "ATTR_VALUE_STATUS_FAILURE");
    }

private:
    std::string name;
};

// A library device offering the stand-ins its kind offers.
class Node : public Core::DeviceComposite {
public:
    Node(std::string deviceId, const std::map<std::string, std::string>& attributes)
        : id(std::move(deviceId)) {
        set(Interface::QUORMod::ATTR_NAME_UNIQUE_ID, id);
        for (const auto& attribute : attributes)
            set(attribute.first, attribute.second);
    }
    void set(const std::string& name, const std::string& value) {
        SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
    }
    void offer(const std::string& operation) { offered[operation] = true; }

    std::string GetKey() override { return id; }
    DevicePtr Clone() override { return DevicePtr(new Node(id, {})); }
    bool IsSameDevice(Core::Device& other) override {
        auto* same = dynamic_cast<Node*>(&other);
        return same != nullptr && same->id == id;
    }
    bool HasOperation(const std::string& name) override { return offered.count(name) != 0; }
    Common::shared_ptr<Core::DeviceOperation> GetOperation(const std::string& name) override {
        return Common::shared_ptr<Core::DeviceOperation>(new PassThroughOperation(name));
    }
    Core::OperationReturn Accept(Core::VisitorDevice&) override {
        return Core::OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    }

private:
    std::string id;
    std::map<std::string, bool> offered;
};

using NodePtr = Common::shared_ptr<Node>;

NodePtr add(const NodePtr& parent, const std::string& id,
            const std::map<std::string, std::string>& attributes) {
    NodePtr child(new Node(id, attributes));
    parent->AddDevice(child);
    return child;
}

// A controller with a drive, and generic, CSMI and NVMe adapters with theirs
// (the generic one with a drive that takes ATA requests directly).
class Binding : public hal::StorageApiQuor {
public:
    explicit Binding(DevicePtr libraryRoot) : hal::StorageApiQuor(std::move(libraryRoot)) {}
};

DevicePtr makeTree() {
    NodePtr root(new Node("", {{"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_MOD_ROOT"}}));
    NodePtr ctrl = add(root, "ctrl",
                       {{"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"},
                        {"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_RAVELIN"}});
    for (const char* operation :
         {PassThru::OPERATION_READ_BMIC_COMMAND, PassThru::OPERATION_WRITE_BMIC_COMMAND,
          PassThru::OPERATION_WRITE_SCSI_COMMAND, PassThru::OPERATION_READ_SCSI_COMMAND,
          Interface::RuvadEzo::ArrayController::OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE,
          Interface::RuvadEzo::ArrayController::OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE,
          Interface::ZivozudIzo::ArrayController::OPERATION_REQUERY_PHYSICAL_DEVICE})
        ctrl->offer(operation);
    NodePtr pd = add(
        ctrl, "pd",
        {{"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE"}, {"ATTR_NAME_DEVICE_NUMBER", "257"}});
    pd->offer(PassThru::OPERATION_READ_SCSI_COMMAND);
    pd->offer(PassThru::OPERATION_WRITE_SCSI_COMMAND);
    const std::map<std::string, std::string> drive = {
        {"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE"}};
    NodePtr hba = add(root, "hba",
                      {{"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA"},
                       {"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA"}});
    add(hba, "sas", drive)->offer(PassThru::OPERATION_WRITE_SCSI_COMMAND);
    NodePtr sata = add(hba, "sata", drive);
    sata->offer(PassThru::OPERATION_WRITE_SCSI_COMMAND);
    sata->offer(PassThru::OPERATION_SEND_ATA_COMMAND);
    NodePtr csmi = add(root, "csmi",
                       {{"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA"},
                        {"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA"}});
    add(csmi, "csmiDrive", drive)->offer(PassThru::OPERATION_WRITE_SCSI_COMMAND);
    NodePtr nvme = add(root, "nvme",
                       {{"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA"},
                        {"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_NVME"}});
    add(nvme, "nvmeDrive", drive)->offer(PassThru::OPERATION_WRITE_SCSI_COMMAND);
    return root;
}

// The request log, formatted and dropped.
class NoLog : public PrintInterface {
public:
    std::int32_t write(const char* text) override {
        return static_cast<std::int32_t>(std::strlen(text));
    }
};

// A firmware image of two whole download segments and a short third one;
// its bytes are not what is fuzzed here, the answers to each segment are.
void download(Binding& api, const std::string& id, unsigned which) {
    static const std::vector<std::uint8_t> image(2 * 32768 + 512, 0x5A);
    HeartbeatStub heartbeat;
    // Modes and mode-specific bits this image cannot be sent with: refused
    // whole while the CDBs are built, before anything reaches the device, so
    // they take no answer of the input.
    static const std::int32_t refused[][2] = {
        {0x05, 1}, {0x0A, 1}, {0x0D, 8}, {0x0F, 0}, {0x03, 0}};
    for (const auto& mode : refused) {
        try {
            (void)api.SCSI_WriteBuffer(id, image.data(), image.size(), mode[0], mode[1], true,
                                       heartbeat);
        } catch (...) {
        }
    }
    switch (which) {
    case 28:
        (void)api.SCSI_WriteBuffer(id, image.data(), image.size(), 0x07, 0, true, heartbeat);
        break;
    case 29:
        (void)api.SCSI_WriteBuffer(id, image.data(), image.size(), 0x0E, 0, true, heartbeat);
        break;
    case 30:
        (void)api.ATA_DownloadMicrocode(id, image.data(), image.size(), 0x03, true, heartbeat);
        break;
    default:
        (void)api.NVME_FlashFirmware(id, image.data(), image.size(), heartbeat);
        break;
    }
}

// The controller's own requests: its flash, background activity, a drive's
// requery, the boot-strap area, and a drive's deferred update.
void controllerRequest(Binding& api, const std::string& id, unsigned which) {
    static const std::vector<std::uint8_t> image(4096, 0xA5);
    std::uint8_t buffer[4096] = {};
    std::uint64_t length = sizeof buffer;
    HeartbeatStub heartbeat;
    switch (which) {
    case 12:
        (void)api.BMIC_FlashController(id, image.size(), image.data());
        break;
    case 13:
        (void)api.PauseBackgroundActivityAndHotplug(id);
        break;
    case 14:
        (void)api.ResumeBackgroundActivityAndHotplug(id);
        break;
    case 15:
        (void)api.RequeryDevice(id);
        break;
    case 16:
        (void)api.I2C_ReadBootStrap(id, buffer, 256);
        break;
    case 17:
        (void)api.I2C_WriteBootStrap(id, image.data(), 256, 16);
        break;
    case 18:
        (void)api.BMIC_PauseBackgroundActivity(id);
        break;
    case 19:
        (void)api.BMIC_ResumeBackgroundActivity(id);
        break;
    case 20:
        (void)api.BMIC_SenseDeferredUpdateStatus(id, buffer, &length);
        break;
    case 21:
        (void)api.BMIC_SetDeferredUpdateStatus(id, 1);
        break;
    case 22: {
        std::uint8_t* data = nullptr;
        if (api.BMIC_ReadDeferredUpdate(id, &data, &length))
            delete[] data;
        break;
    }
    default:
        (void)api.BMIC_WriteDeferredUpdate(id, image.data(), image.size(), heartbeat);
        break;
    }
}

std::string text();

// The binding's questions about its tree, with a name of the input: an
// attribute (native, computed by the engine, or neither), children, the
// associates; its refresh and re-enumeration; the SEP flash, the echo buffer
// test and the activation question.
void treeRequest(Binding& api, const std::string& id, unsigned which) {
    const std::string name = text();
    switch (which) {
    case 24: {
        (void)api.deviceExists(id);
        (void)api.isExternalAttribute(name);
        (void)api.isNativeAttribute(name);
        (void)api.isExternalIdentifierText(name);
        (void)api.getAttribute(id, name);
        (void)api.getAttribute(id, hal::StorageApiInterface::attributeName(name));
        (void)api.getChildren(id, name);
        (void)api.getAssociates(id);
        break;
    }
    case 25:
    case 26:
        // On a binding and tree of their own, which the walk may change; a
        // device the binding does not know ends the walk by its exception.
        try {
            Binding fresh(makeTree());
            if (which == 25)
                fresh.refresh(id);
            else
                fresh.reenumerate(id);
            if (name.empty() && which == 25)
                fresh.refreshAll();
            else if (name.empty())
                fresh.reenumerateAll();
        } catch (const hal::StorageApiQuor::FailedInitializeLibraryException&) {
        }
        break;
    default: {
        static const std::vector<std::uint8_t> image(2048, 0x3C);
        std::uint64_t length = name.size();
        (void)api.supportsActivationWithoutReset(id);
        (void)api.SCSI_EchoBufferTest(id, length);
        (void)api.SEP_Flash(id, image.size(), image.data());
        break;
    }
    }
}

void request(Binding& api, const std::string& id, unsigned which) {
    std::uint8_t buffer[4096];
    std::uint64_t length = 0;
    if (which >= 28) {
        download(api, id, which);
        return;
    }
    if (which >= 12 && which < 24) {
        controllerRequest(api, id, which);
        return;
    }
    if (which >= 24) {
        treeRequest(api, id, which);
        return;
    }
    switch (which % 12) {
    case 0:
        length = 96;
        (void)api.SCSI_Inquiry(id, buffer, length);
        break;
    case 1:
        (void)api.SCSI_ModeSense10(id, 0x1C, 0, buffer, 256);
        break;
    case 2:
        (void)api.SCSI_ModeSense10(id, 0x08, 0x01, buffer, 64);
        break;
    case 3:
        (void)api.SCSI_InquiryVPD(id, 0x86, buffer, 64);
        break;
    case 4: {
        std::uint8_t modes = 0;
        (void)api.SCSI_ReportSupportedOpCodes(id, modes);
        break;
    }
    case 5:
        length = 1024;
        (void)api.SCSI_ReadBuffer(id, 0x0A, buffer, length);
        break;
    case 6:
        length = 512;
        (void)api.ATA_IdentifyDevice(id, buffer, length);
        break;
    case 7:
        length = 1024;
        (void)api.ATA_ReadLogExt(id, 0x04, 1, buffer, length);
        break;
    case 8:
        length = 512;
        (void)api.ATA_SMARTReadLog(id, 0x30, 0, buffer, length);
        break;
    case 9:
        (void)api.ATA_DeviceReset(id);
        break;
    case 10:
        (void)api.BMIC_IdentifyController(id, buffer);
        break;
    default:
        (void)api.BMIC_IdentifyPhysicalDrive(id, buffer);
        break;
    }
}

// ---- The library's own write operations on a tree of its own devices ----

namespace AC = Interface::ZivozudIzo::ArrayController;
namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace QM = Interface::QUORMod;
namespace TreePort = Interface::ZivozudIzo::Port;
using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;
using Interface::SysMod::ControllerIdTables;
using CapabilityPtr = Common::shared_ptr<Core::Capability>;

// One byte of the input, as an answer of its own.
std::uint8_t byte() {
    std::uint8_t b = 0;
    std::uint32_t written = 0;
    if (answers != nullptr)
        (void)answers->next(&b, 1, written);
    return b;
}

// A text of the input (up to 64 bytes), as an answer of its own.
std::string text() {
    char bytes[64] = {};
    const std::uint32_t n = fill(bytes, sizeof bytes);
    return std::string(bytes, n);
}

// A controller of the library whose commands the input answers.
class TreeController : public Schema::ArrayController {
public:
    explicit TreeController(std::uint16_t drives) : Schema::ArrayController("c", 32, drives, "K") {}
    using ConcreteSCSIDevice::Send;
    bool Send(BmicCommand& command) override { return controller.Send(command); }
};

void setText(Core::Device& device, const char* name, const std::string& value) {
    device.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

PhysicalDriveMap driveMap(std::initializer_list<int> drives) {
    PhysicalDriveMap map;
    for (int n : drives)
        map.GetData()[n / 8] |= static_cast<unsigned char>(1u << (n % 8));
    return map;
}

DevicePtr port(const DevicePtr& parent, const char* name, const char* mode, unsigned short number) {
    DevicePtr made(new Schema::Port(name, number));
    setText(*made, TreePort::ATTR_NAME_PORT_MODE, mode);
    parent->AddDevice(made);
    return made;
}

void connect(const DevicePtr& device, const DevicePtr& to) {
    Common::shared_ptr<Core::DeviceAssociation> ports(
        new Core::DeviceAssociation(TreePort::ASSOCIATION_PORT_DEVICE));
    ports->AddDevice(to);
    device->AddAssociation(ports);
}

// A root and a controller with two ports, drives on each, an array of two
// drives and a spare with a RAID 0 and a RAID 5 logical drive, and an
// enclosure with a cage; the shape byte sets the controller's and ports'
// modes (and drops the enclosure), the size byte the controller's drives.
struct LibraryTree {
    LibraryTree(std::uint8_t shape, std::uint8_t size) : root(Schema::ModRoot::Create()) {
        static const std::uint16_t drives[] = {0, 8, 128, 256};
        controller = DevicePtr(new TreeController(drives[size & 3u]));
        root->AddDevice(controller);
        static const char* const adapters[] = {AC::ATTR_VALUE_ADAPTER_TYPE_RAVELIN,
                                               AC::ATTR_VALUE_ADAPTER_TYPE_TARVO_HBA,
                                               "ATTR_VALUE_ADAPTER_TYPE_OTHER", nullptr};
        if (const char* adapter = adapters[(shape >> 2) & 3u])
            setText(*controller, AC::ATTR_NAME_ADAPTER_TYPE, adapter);
        if (shape & 0x01)
            setText(*controller, AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED,
                    AC::ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
        if (shape & 0x02)
            setText(*controller, AC::ATTR_NAME_HBA_MODE_LED_SUPPORT,
                    AC::ATTR_VALUE_HBA_MODE_LED_SUPPORT_TRUE);
        if (shape & 0x10)
            setText(*controller, AC::ATTR_NAME_CONTROLLER_MODE, AC::ATTR_VALUE_CONTROLLER_MODE_HBA);
        if (shape & 0x20)
            setText(*controller, AC::ATTR_NAME_PENDING_CONTROLLER_MODE,
                    AC::ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA);
        if (size & 0x04)
            setText(*controller, AC::ATTR_NAME_OFA_STATUS, text());
        if (size & 0x08)
            setText(*controller, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                    AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SAS);
        raidPort = port(controller, "P1",
                        (shape & 0x40) ? TreePort::ATTR_VALUE_PORT_MODE_MIXED
                                       : TreePort::ATTR_VALUE_PORT_MODE_RAVELIN,
                        1);
        hbaPort = port(controller, "P2", TreePort::ATTR_VALUE_PORT_MODE_HBA, 2);
        for (int n : {1, 2, 4}) {
            DevicePtr d(new Schema::PhysicalDrive("d" + std::to_string(n),
                                                  static_cast<std::uint32_t>(n), 0, 0));
            controller->AddDevice(d);
            if (n != 4 || !(size & 0x10))
                connect(d, raidPort);
            drive = d;
        }
        hbaDrive = DevicePtr(new Schema::PhysicalDrive("d7", 7, 0, 0));
        controller->AddDevice(hbaDrive);
        connect(hbaDrive, hbaPort);
        array =
            DevicePtr(new Schema::Array(0, LogicalDriveMap(), driveMap({1, 2}), driveMap({}),
                                        driveMap({4}), driveMap({}), driveMap({}), {}, 0, false));
        controller->AddDevice(array);
        for (const char* raid : {LD::ATTR_VALUE_RAID_0, LD::ATTR_VALUE_RAID_5}) {
            logical =
                DevicePtr(new Schema::LogicalDrive(raid == LD::ATTR_VALUE_RAID_0 ? 0 : 1, "l"));
            setText(*logical, LD::ATTR_NAME_RAID, raid);
            array->AddDevice(logical);
        }
        if (!(shape & 0x80)) {
            enclosure = DevicePtr(new Schema::StorageEnclosure(1, "SN", "QJ ENCL"));
            controller->AddDevice(enclosure);
            cage = DevicePtr(new Schema::DriveCage(1, 0, "P1", driveMap({1, 7, 9})));
            enclosure->AddDevice(cage);
            if (size & 0x20)
                connect(cage, (size & 0x40) ? hbaPort : raidPort);
        }
    }
    DevicePtr root, controller, raidPort, hbaPort, drive, hbaDrive, array, logical, enclosure, cage;
};

template <class Op> OperationPtr make() {
    return DeviceOperationCreator<Op>().Create();
}

// Up to three arguments: each a class of the operation's schema (or a name
// of the input) with one of its values (or a text of the input).
void addArguments(Core::DeviceOperation& operation, const DevicePtr& device) {
    const CapabilityPtr schema = operation.GetCapabilities(device);
    std::vector<CapabilityPtr> classes;
    if (schema)
        for (auto it = schema->ChildrenBegin(); it != schema->ChildrenEnd(); ++it)
            classes.push_back(*it);
    const unsigned count = byte() & 3u;
    for (unsigned n = 0; n < count; ++n) {
        const std::uint8_t which = byte(), value = byte();
        std::string name;
        std::vector<std::string> values;
        if (which != 0xFF && !classes.empty()) {
            const CapabilityPtr& chosen = classes[which % classes.size()];
            name = chosen->GetAttribute(QM::ATTR_NAME_ATTRIBUTE_NAME);
            for (auto it = chosen->ChildrenBegin(); it != chosen->ChildrenEnd(); ++it)
                values.push_back((*it)->GetAttribute(name));
        } else {
            name = text();
        }
        const std::string given =
            (value == 0xFF || values.empty()) ? text() : values[value % values.size()];
        operation.AddArgument(Core::DeviceOperation::ACTION_VALUE, name,
                              Core::AttributeValue(given));
    }
}

class NoOutput : public Common::OutputStream {
public:
    void WriteData(const char*, std::size_t&) override {}
};

class NoEvents : public Core::EventSubscriber {
public:
    void Notify(Core::AttributeSource&) override {}
};

// The process-wide switches the root's settings write, as they were.
struct LibrarySwitches {
    LibrarySwitches()
        : busScans(Operations::IsBusScanAllowed()),
          discoveryScans(Operations::IsDiscoveryBusScanAllowed()),
          mask(ControllerIdTables::GetAllowedControllerMask()),
          names(ControllerIdTables::GetAllowedControllerNames()) {
        for (int n = 0; n < Operations::kCapabilityMaskCount; ++n)
            masks[n] = Operations::IsCapabilityMaskOn(static_cast<Operations::CapabilityMask>(n));
    }
    ~LibrarySwitches() {
        Operations::SetBusScansAllowed(busScans, discoveryScans);
        ControllerIdTables::SetAllowedControllerMask(mask);
        ControllerIdTables::SetAllowedControllerNames(names);
        for (int n = 0; n < Operations::kCapabilityMaskCount; ++n)
            Operations::SetCapabilityMask(static_cast<Operations::CapabilityMask>(n), masks[n]);
        CommandCache::ResetForTesting();
    }
    bool busScans, discoveryScans;
    std::string mask;
    Common::list<std::string> names;
    bool masks[Operations::kCapabilityMaskCount];
};

// The event source's clock while its poller runs here: a sleep only moves
// it on, and the second interval's wait ends the poller, after one poll.
std::int64_t fakeNow = 0;
std::int64_t pollerStop = 0;
std::atomic<bool>* pollerRunning = nullptr;

std::int64_t fakeClock() {
    return fakeNow;
}

void fakeSleep(std::uint32_t milliseconds) {
    fakeNow += milliseconds == 0 ? 1 : milliseconds;
    if (pollerRunning != nullptr && fakeNow >= pollerStop)
        pollerRunning->store(false);
}

// A subscription to a device of the tree with a poll interval of the input,
// dropped again (its poller ends at once: its clock runs while it waits),
// and a poller run (and waited for), on the input's interval, for one poll of
// a copy of the tree.
void eventSource(LibraryTree& tree) {
    Core::SubscriptionSettings settings;
    settings[QM::ATTR_NAME_POLL_INTERVAL_DELAY] = Core::AttributeValue(text());
    const DevicePtr watched = (byte() & 1u) ? tree.controller : tree.drive;
    Common::shared_ptr<Core::EventSubscriber> events(new NoEvents);
    const Core::EventCookie cookie(new std::uint64_t(1));
    const Common::ClockSource clock = Common::SetClockSource(&fakeClock);
    const Common::SleepFunction sleep = Common::SetSleepFunction(&fakeSleep);
    fakeNow = 0;
    {
        EventSourceQUORModTreeDelta source;
        (void)source.IsSupported(tree.root);
        source.Subscribe(settings, watched, events, cookie);
        (void)source.PollerCount();
        source.Unsubscribe(watched, events);
    }
    const std::uint32_t interval = ParsePollInterval(text()) % 2000u + 1u;
    Common::shared_ptr<std::atomic<bool>> running(new std::atomic<bool>(true));
    Common::shared_ptr<EventSubscriberList> subscribers(new EventSubscriberList());
    subscribers->PushBack(EventSubscriberRecord{events, cookie});
    {
        EventPollerThread poller(
            running, EventPollerThread::Interval(new std::atomic<std::uint32_t>(interval)), watched,
            subscribers);
        fakeNow = 0;
        pollerStop = 2 * static_cast<std::int64_t>(interval);
        pollerRunning = running.get();
        // On a thread of its own, as its source runs it; waited for.
        Common::list<Common::Synchronization::Threadable*> bodies;
        bodies.PushBack(&poller);
        (void)Common::Synchronization::RunInBatches(bodies, 1);
        pollerRunning = nullptr;
    }
    Common::SetSleepFunction(sleep);
    Common::SetClockSource(clock);
}

// One of the library's write operations (or its LED read) on a device of a
// tree built from the next two bytes, with arguments from its schema; with
// bit 4, its filter first and its schema written as the debug dump does.
// The last kind: every device's write operations registered, the tree
// written as the debug dump does, and compared with a second tree as the
// tree-delta events do.
void libraryRequest(unsigned which) {
    const std::uint8_t shape = byte(), size = byte();
    LibraryTree tree(shape, size);
    const DevicePtr blinkAt[] = {tree.controller, tree.drive,     tree.hbaDrive, tree.array,
                                 tree.logical,    tree.enclosure, tree.cage};
    OperationPtr operation;
    DevicePtr device;
    const unsigned kind = which & 15u;
    if (kind < 7) {
        operation = make<Operations::WriteDeviceBlink>();
        device = blinkAt[kind];
    } else {
        switch (kind) {
        case 7:
            operation = make<Operations::ReadDeviceLEDInfo>();
            break;
        case 8:
            operation = make<Operations::WriteCacheSettings>();
            break;
        case 9:
            operation = make<Operations::WriteStorageReenumerate>();
            break;
        case 10:
            operation = make<Operations::WriteCacheSettings>();
            device = tree.root;
            break;
        case 11:
            operation = make<Operations::WriteSetCapabilityMask>();
            device = tree.root;
            break;
        case 12:
            operation = make<Operations::WriteAllowedControllerDiscovery>();
            device = tree.root;
            break;
        case 13:
            operation = make<Operations::WriteBusRescanType>();
            device = tree.root;
            break;
        default:
            break;
        }
        if (!device)
            device = tree.controller;
    }
    Core::VisitorDebugXML dump(Common::shared_ptr<Common::OutputStream>(new NoOutput));
    if (kind == 15) {
        eventSource(tree);
        return;
    }
    if (!operation) {
        for (const DevicePtr& d :
             {tree.root, tree.controller, tree.drive, tree.hbaDrive, tree.array, tree.logical,
              tree.enclosure, tree.cage, tree.raidPort})
            if (d)
                d->RefreshWriteOperations();
        tree.root->AcceptRecursive(dump);
        LibraryTree other(byte(), byte());
        Common::shared_ptr<Core::EventSubscriber> events(new NoEvents);
        EventDelta::CompareTrees(events, tree.root, other.root);
        return;
    }
    if (!device)
        return;
    addArguments(*operation, device);
    if (which & 16u) {
        (void)Core::EvaluateOperationFilter(*operation, device);
        if (const CapabilityPtr schema = operation->GetCapabilities(device))
            dump.VisitCapability(*schema);
    }
    (void)device->PerformOperation(operation);
}

} // namespace fuzz_storage_requests

CP_FUZZ_TARGET(storage_requests) {
    namespace F = fuzz_storage_requests;
    static const char* const devices[] = {"pd",   "sas",       "sata",  "csmiDrive",
                                          "ctrl", "nvmeDrive", nullptr, ""};
    // One tree and binding for every input: the binding's start (its
    // vocabulary, the library's operations) is the process's once.
    static F::Binding api(F::makeTree());
    static F::NoLog log;
    PrintInterface* previousLog = hal::logStream;
    hal::logStream = &log;
    cpfuzz::DebugLogShare debugLog(size);
    cpfuzz::AnswerStream stream(data, size);
    F::answers = &stream;
    F::LibrarySwitches switches;
    for (int n = 0; n < 32 && !stream.exhausted(); ++n) {
        std::uint8_t choice = 0;
        std::uint32_t written = 0;
        if (!stream.next(&choice, 1, written))
            continue;
        // The sixth device has no node of the binding: it stands for the
        // library's own devices.
        if ((choice & 7u) == 6)
            F::libraryRequest(choice >> 3);
        else
            F::request(api, devices[choice & 7u], choice >> 3);
    }
    F::answers = nullptr;
    hal::logStream = previousLog;
    return 0;
}
