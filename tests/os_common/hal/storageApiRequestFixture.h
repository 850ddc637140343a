/*
 * Builds a small device tree for the request tests: Node devices under a root, each holding
 * Recorder operations keyed by name, which log each perform's arguments and return a scripted
 * status. Requests::SetUp assembles the tree and wires the controller's BMIC operations and the
 * physical drive's SCSI operations to execute the command object they receive against
 * ScriptedController or ScriptedScsiDevice. It also points the global hal::logStream at a
 * RecordingStream, so tests can compare the exact log text. Binding re-exposes protected
 * StorageApiQuor members for direct calls. Tests script answers and failures through the public
 * fields of the devices and the fixture before calling the API, and TearDown clears the log
 * pointer again.
 */
#pragma once

// The recording fixture of the storage API's request tests: a small library
// tree of adapters and drives whose operations are stand-ins that record
// their arguments and execute command objects against scripted devices.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os_common/generic/stringUtils.h"
#include "os_common/hal/command/ataRequest.h"
#include "os_common/hal/command/cdbInterface.h"
#include "os_common/hal/logStream.h"
#include "os_common/hal/storageApiQuor.h"
#include "os_common/threads/heartbeat.h"
#include "os_dep_windows/threads/commonThread.h"
#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace storageapitest {

namespace Names = Interface::QUORMod;
namespace PassThru = Interface::PassThru;
using DevicePtr = Common::shared_ptr<Core::Device>;
using Bytes = std::vector<std::uint8_t>;
using Interface::SysMod::Command::ATARequest;
using Interface::SysMod::Command::ScsiRequest;

// Status strings a Recorder's completion returns; Success is also the default result when no
// completion is set.
inline constexpr const char* Success = "ATTR_VALUE_STATUS_SUCCESS";
inline constexpr const char* Failure = "ATTR_VALUE_STATUS_FAILURE";

// The request log: everything written, in order.
class RecordingStream : public PrintInterface {
public:
    // Appends the text and reports its strlen as the count written, so the text must be non-null
    // and NUL-terminated.
    std::int32_t write(const char* text) override {
        text_ += text;
        return static_cast<std::int32_t>(std::strlen(text));
    }
    // The stream never clears this itself; tests clear it between phases so they compare only the
    // newest lines.
    std::string text_;
};

// A stand-in for one of the library's operations: it records the text of
// every argument of each perform and completes through a scripted function
// (SUCCESS when none is set).
class Recorder : public Core::DeviceOperation {
public:
    using Completion = std::function<std::string(Core::DeviceOperation&)>;

    // The name given is what GetOperationName returns and is also the key under which Node::offer
    // files the Recorder.
    explicit Recorder(std::string operationName)
        : Core::DeviceOperation(1), name(std::move(operationName)) {}
    std::string GetOperationName() override { return name; }
    int GetCategory() override { return CATEGORY_WRITE; }
    // Each perform appends one entry to calls, so calls.size() counts performs and calls[i] lists
    // the i-th perform's arguments as (name, text) pairs in iteration order. The completion runs
    // after recording, so it can read arguments such as the command object, and its return text
    // becomes the operation's status.
    Core::OperationReturn visit(Core::Device&) override {
        std::vector<std::pair<std::string, std::string>> args;
        for (auto it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
            // Each argument is expected under the key ACTION_VALUE; any other key fails the test
            // but is still recorded.
            EXPECT_EQ(ACTION_VALUE, it->first);
            args.emplace_back(it->second.first, it->second.second.ToString());
        }
        calls.push_back(args);
        return Core::OperationReturn(complete ? complete(*this) : std::string(Success));
    }

    std::string name;
    // Tests replace this to inspect or fill request records, or to make a perform fail.
    Completion complete;
    std::vector<std::vector<std::pair<std::string, std::string>>> calls;
};

// A library device whose operation list is the test's own stand-ins.
class Node : public Core::DeviceComposite {
public:
    // The id is kept apart from the attributes, and GetKey, IsSameDevice and Clone use it.
    Node(std::string deviceId, const std::map<std::string, std::string>& attributes)
        : id(std::move(deviceId)) {
        set(Names::ATTR_NAME_UNIQUE_ID, id);
        for (const auto& attribute : attributes) {
            set(attribute.first, attribute.second);
        }
    }
    void set(const std::string& name, const std::string& value) {
        SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
    }
    // Replaces any operation of the same name. The node owns the Recorder through the shared
    // pointer, and the returned reference stays valid only while the entry remains in operations.
    Recorder& offer(const std::string& operation) {
        auto* recorder = new Recorder(operation);
        operations[operation] = Common::shared_ptr<Core::DeviceOperation>(recorder);
        return *recorder;
    }
    // Throws std::out_of_range for a name never offered; the static_cast relies on every entry
    // having been made by offer.
    Recorder& op(const std::string& operation) {
        return *static_cast<Recorder*>(operations.at(operation).get());
    }

    std::string GetKey() override { return id; }
    // The clone carries only the id, with no other attributes and no operations.
    DevicePtr Clone() override { return DevicePtr(new Node(id, {})); }
    bool IsSameDevice(Core::Device& other) override {
        auto* same = dynamic_cast<Node*>(&other);
        return same != nullptr && same->id == id;
    }
    bool HasOperation(const std::string& name) override { return operations.count(name) != 0; }
    // An absent name yields an empty pointer instead of throwing.
    Common::shared_ptr<Core::DeviceOperation> GetOperation(const std::string& name) override {
        const auto found = operations.find(name);
        return found == operations.end() ? Common::shared_ptr<Core::DeviceOperation>()
                                         : found->second;
    }
    // Visitors get a not-reachable status and never reach the Recorders.
    Core::OperationReturn Accept(Core::VisitorDevice&) override {
        return Core::OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    }

    std::string id;
    std::map<std::string, Common::shared_ptr<Core::DeviceOperation>> operations;
};

using NodePtr = Common::shared_ptr<Node>;

// A SCSI device the command objects are executed against: it records each
// send and answers with the script.
class ScriptedScsiDevice : public SCSIDevice {
public:
    struct Sent {
        Bytes cdb;
        std::uint32_t timeout;
        std::uint32_t kind;
        std::uint32_t length;
    };
    // Records the CDB, timeout, transfer kind and length, then copies the scripted data into the
    // request's buffer. The copy stops at the smaller of data.size() and dataLength, so an answer
    // shorter than the buffer leaves the rest untouched. The scripted statuses and sense are set
    // the same way, and the send itself reports true.
    bool Send(ScsiCommand& command) override {
        ScsiRequest& r = command.GetRequest();
        sent.push_back(
            {Bytes(r.cdb, r.cdb + r.cdbLength), r.timeout, r.transferKind, r.dataLength});
        if (r.data != nullptr) {
            std::copy_n(data.begin(), std::min<std::size_t>(data.size(), r.dataLength),
                        static_cast<std::uint8_t*>(r.data));
        }
        r.lowLevelStatus = lowLevelStatus;
        r.commandStatus = commandStatus;
        r.scsiStatus = scsiStatus;
        if (r.sense != nullptr) {
            std::copy_n(sense.begin(), std::min<std::size_t>(sense.size(), r.senseLength), r.sense);
        }
        return true;
    }
    // Every other device service answers false.
    bool ReservedQuery() override { return false; }
    bool RescanBus() override { return false; }
    bool SupportsSMP() override { return false; }
    bool SendSMP(SMPCommand&) override { return false; }
    bool SendRORARAControl(std::uint8_t) override { return false; }

    Bytes data;
    // A controller that lost the command at the device reports both.
    std::uint32_t lowLevelStatus = 0;
    std::uint16_t commandStatus = 0;
    std::uint8_t scsiStatus = 0;
    Bytes sense;
    std::vector<Sent> sent;
};

// A controller the BMIC command objects are executed against.
class ScriptedController : public BMICDevice {
public:
    struct Sent {
        std::uint8_t opcode;
        std::uint32_t word;
        std::uint8_t byte;
        std::uint32_t kind;
        Bytes data;
        std::uint32_t lengthOverride;
    };
    // Fixed limits of 32 logical and 128 physical drives.
    std::uint16_t GetMaxLogicalDrives() override { return 32; }
    std::uint16_t GetMaxPhysicalDrives() override { return 128; }
    // Copies the outgoing buffer before any answer is written, so for reads it holds the caller's
    // prior contents. The running count of sends is then compared with failSend: with failSend 2,
    // the second send returns false with command status 4, and later sends succeed again. Read
    // transfers still get the scripted answer, truncated to dataLength, even on the failing send.
    bool Send(BmicCommand& command) override {
        BmicCommand::Request& r = command.GetRequest();
        const auto* bytes = static_cast<const std::uint8_t*>(r.data);
        sent.push_back({r.opcode, r.requestWord, r.requestByte2, r.transferKind,
                        bytes ? Bytes(bytes, bytes + r.dataLength) : Bytes(),
                        r.transferLengthOverride});
        const bool fails = failSend != 0 && sent.size() == failSend;
        if (r.transferKind == BmicCommand::KindIn && r.data != nullptr) {
            std::copy_n(answer.begin(), std::min<std::size_t>(answer.size(), r.dataLength),
                        static_cast<std::uint8_t*>(r.data));
        }
        r.commandStatus = fails ? 4 : 0;
        return !fails;
    }
    // Unknown opcodes report 0; tests fill sizes directly or through SetTransferSize.
    std::uint32_t GetTransferSize(const std::uint8_t& opcode) override {
        const auto found = sizes.find(opcode);
        return found == sizes.end() ? 0 : found->second;
    }
    void SetTransferSize(const std::uint8_t& opcode, const std::uint32_t& size) override {
        sizes[opcode] = size;
    }

    Bytes answer;
    std::size_t failSend = 0; // the send that fails, counted from 1; 0 none
    std::map<std::uint8_t, std::uint32_t> sizes;
    std::vector<Sent> sent;
};

class CountingHeartbeat : public HeartbeatStub {
public:
    // Pre-increments, so the n-th beat returns n and beats ends equal to the number of calls.
    std::int64_t beat() override { return ++beats; }
    std::int64_t beats = 0;
};

// Makes StorageApiQuor's protected helpers callable from the tests without changing their
// behaviour.
class Binding : public hal::StorageApiQuor {
public:
    explicit Binding(DevicePtr libraryRoot) : hal::StorageApiQuor(libraryRoot) {}
    using hal::StorageApiQuor::classifyRoute;
    using hal::StorageApiQuor::evaluateAtaRequest;
    using hal::StorageApiQuor::evaluateScsiRequest;
    using hal::StorageApiQuor::FailedAnswer;
    using hal::StorageApiQuor::findDevice;
    using hal::StorageApiQuor::logSenseWords;
    using hal::StorageApiQuor::mayHaveActivated;
    using hal::StorageApiQuor::reportOperationResult;
    using hal::StorageApiQuor::sendAtaRequest;
};

// Each byte becomes two uppercase hex digits and a space, so {0x12, 0x5F} gives "12 5F " with the
// trailing space the tests expect. piece holds those three characters plus the terminator.
inline std::string hexOf(const Bytes& bytes) {
    std::string text;
    char piece[4];
    for (const std::uint8_t b : bytes) {
        std::snprintf(piece, sizeof piece, "%02X ", b);
        text += piece;
    }
    return text;
}

// Log lines are prefixed with the calling thread's id, so tests build their expected prefix from
// this.
inline std::string tid() {
    return std::to_string(CommonThread::getCurrentThreadId());
}

// A machine of three adapters and their drives, each device offering the
// stand-ins of the library's pass-through, flash and control operations
// that its kind offers.
class Requests : public ::testing::Test {
protected:
    // The tree has a root holding ctrl (an array controller) with drive pd numbered 257, and a
    // generic HBA hba with sas and sata. It also has CSMI, NVMe and unknown-type HBAs with one
    // drive each, plus a drive lone directly under the root with no adapter above it.
    void SetUp() override {
        root = make("", {{"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_MOD_ROOT"}});
        ctrl = add(root, "ctrl",
                   {{"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"},
                    {"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_RAVELIN"}});
        for (const char* operation :
             {PassThru::OPERATION_READ_BMIC_COMMAND, PassThru::OPERATION_WRITE_BMIC_COMMAND,
              PassThru::OPERATION_WRITE_SCSI_COMMAND,
              "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE",
              "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE",
              "OPERATION_REQUERY_PHYSICAL_DEVICE"}) {
            ctrl->offer(operation);
        }
        // Must come after offer, because executeBmic looks up the Recorder with op, which throws
        // for a name not offered; the same order holds for executeScsi below.
        executeBmic(PassThru::OPERATION_READ_BMIC_COMMAND);
        executeBmic(PassThru::OPERATION_WRITE_BMIC_COMMAND);
        pd = add(ctrl, "pd",
                 {{"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE"},
                  {"ATTR_NAME_DEVICE_NUMBER", "257"}});
        pd->offer(PassThru::OPERATION_READ_SCSI_COMMAND);
        pd->offer(PassThru::OPERATION_WRITE_SCSI_COMMAND);
        executeScsi(*pd, PassThru::OPERATION_READ_SCSI_COMMAND);
        executeScsi(*pd, PassThru::OPERATION_WRITE_SCSI_COMMAND);

        // The drives under the HBAs share this type and differ only in the adapter above them.
        const std::map<std::string, std::string> drive = {
            {"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE"}};
        hba = add(root, "hba",
                  {{"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA"},
                   {"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA"}});
        sas = add(hba, "sas", drive);
        sas->offer(PassThru::OPERATION_WRITE_SCSI_COMMAND);
        sata = add(hba, "sata", drive);
        sata->offer(PassThru::OPERATION_WRITE_SCSI_COMMAND);
        // Only sata offers the ATA operation, which is what sets it apart from sas in the route
        // tests.
        sata->offer(PassThru::OPERATION_SEND_ATA_COMMAND);
        NodePtr csmi = add(root, "csmi",
                           {{"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA"},
                            {"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA"}});
        add(csmi, "csmiDrive", drive);
        NodePtr nvme = add(root, "nvme",
                           {{"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA"},
                            {"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_NVME"}});
        add(nvme, "nvmeDrive", drive);
        NodePtr other = add(root, "other",
                            {{"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA"},
                             {"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_UNKNOWN"}});
        add(other, "otherDrive", drive);
        add(root, "lone", drive);

        // The API is built last so that it sees the finished tree; the log pointer is global,
        // which is why TearDown resets it.
        api.reset(new Binding(root));
        hal::logStream = &log;
    }
    void TearDown() override { hal::logStream = nullptr; }

    NodePtr make(const std::string& id, const std::map<std::string, std::string>& attributes) {
        return NodePtr(new Node(id, attributes));
    }
    NodePtr add(const NodePtr& parent, const std::string& id,
                const std::map<std::string, std::string>& attributes) {
        NodePtr child = make(id, attributes);
        // A rejected AddDevice fails the test with the id, but the unattached child is still
        // returned.
        EXPECT_TRUE(parent->AddDevice(child)) << id;
        return child;
    }

    // The operation executes the command object against the scripted drive,
    // as the library's own pass-through does.
    void executeScsi(Node& node, const std::string& operation) {
        // All SCSI operations wired this way share the performs counter. With failPerform 2, the
        // second perform returns FAILURE before its command reaches disk. performs advances only
        // while failPerform is non-zero, because of the short-circuit.
        node.op(operation).complete = [this](Core::DeviceOperation& op) -> std::string {
            ScsiCommand* command =
                op.GetArgumentValue(PassThru::ATTR_NAME_SCSI_COMMAND).To<ScsiCommand*>();
            EXPECT_NE(nullptr, command);
            const bool fails = failPerform != 0 && ++performs == failPerform;
            if (fails) {
                return Failure;
            }
            // A null command or a failed Execute gives FAILURE.
            return command != nullptr && command->Execute(disk) ? Success : Failure;
        };
    }
    void executeBmic(const std::string& operation) {
        // Unlike the SCSI wiring, nothing here makes a perform fail; controller failures are
        // scripted through ScriptedController::failSend.
        ctrl->op(operation).complete = [this](Core::DeviceOperation& op) -> std::string {
            BmicCommand* command =
                op.GetArgumentValue(PassThru::ATTR_NAME_BMIC_COMMAND).To<BmicCommand*>();
            EXPECT_NE(nullptr, command);
            return command != nullptr && command->Execute(controller) ? Success : Failure;
        };
    }

    RecordingStream log;
    ScriptedScsiDevice disk;
    ScriptedController controller;
    // Counted from 1; 0 means no perform fails.
    unsigned failPerform = 0;
    unsigned performs = 0;
    // The nodes tests reach directly; the others are found through api->findDevice.
    NodePtr root, ctrl, pd, hba, sas, sata;
    std::unique_ptr<Binding> api;
};

} // namespace storageapitest
