/*
 * Tests the pass-through operations (BMIC read and write, SCSI read and write, ATA, SMP) and the
 * requery operation, first against a small device tree built from recording fakes and then against
 * a simulated machine loaded from a JSON fixture. PassThruTree builds root, then controller, then
 * drive and expander; their Send overrides hand commands to CommandFakes objects, so a test can
 * count and inspect what went out. Each test creates an operation with MakePassThru, adds
 * arguments, runs PerformOperation on a target device and checks the returned attributes.
 * Availability is checked on its own through Evaluate. The PassThroughRoundTrip fixture loads the
 * machine in SetUp and unloads it in TearDown, and resets the command cache in both.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/readbmiccommand.h"
#include "projects/ZIVOZUDIZO/operations/readscsicommand.h"
#include "projects/ZIVOZUDIZO/operations/requeryphysicaldevice.h"
#include "projects/ZIVOZUDIZO/operations/sendatacommand.h"
#include "projects/ZIVOZUDIZO/operations/sendsmpcommand.h"
#include "projects/ZIVOZUDIZO/operations/writebmiccommand.h"
#include "projects/ZIVOZUDIZO/operations/writescsicommand.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/expander.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/server.h"
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"
#include "tests/projects/COMMANDMOD/core/CommandFakes.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"
#include "tests/fixtures/senseForms.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;
using Interface::SysMod::Command::ATARequest;
using Interface::SysMod::Command::BMICRequest;
using Interface::SysMod::Command::SCSIRequest;
using Interface::SysMod::Command::SMPRequest;
namespace QM = Interface::QUORMod;
namespace PT = Interface::PassThru;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

// Builds a fresh operation through its registered creator, so every row of a table starts with an
// operation that has no arguments yet.
template <class Op> OperationPtr MakePassThru() {
    return DeviceOperationCreator<Op>().Create();
}

// Sets a string attribute on a device. The tests use it to set status, protocol, activation state
// and requery support before an operation or filter reads them.
void SetPassThruText(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

// A controller whose BMIC and SCSI parts are recording fakes.
class TestController : public Schema::ArrayController {
public:
    // Marks requery as supported by default, so the requery filter passes on this controller and
    // on its drives unless a test removes or overrides the attribute.
    explicit TestController(const char* address = "test controller")
        : Schema::ArrayController(address, 32, 128, "K") {
        SetPassThruText(*this, AC::ATTR_NAME_REQUERY_COMMAND_SUPPORTED,
                        AC::ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_TRUE);
    }
    // Both sends go to fakes that record each command and answer from their script, so no real I/O
    // takes place and tests can read bmic.sent and scsi.sent afterwards.
    bool Send(BmicCommand& command) override { return bmic.Send(command); }
    bool Send(ScsiCommand& command) override { return scsi.Send(command); }

    CommandFakes::FakeBmic bmic;
    CommandFakes::FakeScsi scsi;
};

// A drive whose SCSI and ATA parts are recording fakes; its BMIC part
// forwards to the controller above it.
class TestDrive : public Schema::PhysicalDrive {
public:
    // The default drive number 17 is what RequeryRequest expects to see encoded as 0x11. The
    // default protocol is SATA, which the ATA filter needs before it offers the operation.
    explicit TestDrive(std::uint32_t number = 17, const char* protocol = "ATTR_VALUE_PROTOCOL_SATA")
        : Schema::PhysicalDrive("test drive", number, 0, 0) {
        SetPassThruText(*this, PD::ATTR_NAME_STATUS, PD::ATTR_VALUE_STATUS_OK);
        SetPassThruText(*this, PD::ATTR_NAME_PROTOCOL, protocol);
    }
    // SCSI and ATA commands aimed at the drive go to its own fakes. BMIC commands reach the
    // controller's fake, because the drive does not override that send.
    bool Send(ScsiCommand& command) override { return scsi.Send(command); }
    bool Send(ATACommand& command) override { return ata.Send(command); }

    CommandFakes::FakeScsi scsi;
    CommandFakes::FakeAta ata;
};

// An expander whose SMP capability is a plain switch, so filter tests can turn it off without any
// other setup.
class TestExpander : public Schema::Expander {
public:
    explicit TestExpander(const char* address = "test expander") : Schema::Expander(address) {}
    bool SupportsSMP() override { return smp; }
    // SMP frames go through the SCSI fake, which records each function byte in smpFunctions and
    // answers with smpStatus.
    bool SendSMP(SMPCommand& command) override { return scsi.SendSMP(command); }

    bool smp = true;
    CommandFakes::FakeScsi scsi;
};

// A controller below the root, with a SATA drive (number 17) and an
// expander below it.
struct PassThruTree {
    // The root comes from ModRoot::Create, and the other three devices are held as their test
    // types so tests can reach their fakes directly.
    DevicePtr root = Schema::ModRoot::Create();
    Common::shared_ptr<TestController> controller{new TestController()};
    Common::shared_ptr<TestDrive> drive{new TestDrive()};
    Common::shared_ptr<TestExpander> expander{new TestExpander()};
    // The controller sits under the root, and the drive and expander sit under the controller. A
    // requery or BMIC command started on the drive therefore ends up in the controller's fake.
    PassThruTree() {
        root->AddDevice(controller);
        controller->AddDevice(drive);
        controller->AddDevice(expander);
    }
};

// ---- arguments ---------------------------------------------------------------

enum class Value { None, Good, Text, Null };

// One expected outcome: the argument forms given for the command object and the request record,
// the status text, the named argument, and which source was sent.
struct ArgumentRow {
    Value command;
    Value request;
    const char* status;
    const char* argument; // "" when none is named
    char sent;            // '-' nothing sent, 'C' the command object, 'R' the request record
};

// Names a Value for SCOPED_TRACE, so a failing row shows which combination it was. The final
// return is reached only by a value outside the enum.
const char* ValueName(Value v) {
    switch (v) {
    case Value::None:
        return "none";
    case Value::Good:
        return "good";
    case Value::Text:
        return "text";
    case Value::Null:
        return "null";
    }
    return "?";
}

// Adds one argument in the form a row asks for. Good passes the real pointer typed as Pointer,
// Text passes the string "1" in place of a pointer, Null passes a null of the same pointer type,
// and None adds nothing. Typing the null as Pointer keeps it the same kind of value as the good
// case, so only its nullness differs.
template <class Pointer>
void AddPointer(const OperationPtr& op, const char* name, Value value, Pointer pointer) {
    switch (value) {
    case Value::None:
        return;
    case Value::Good:
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, name, Core::AttributeValue(pointer));
        return;
    case Value::Text:
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, name, Core::AttributeValue("1"));
        return;
    case Value::Null:
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, name,
                        Core::AttributeValue(static_cast<Pointer>(nullptr)));
        return;
    }
}

// The eight argument combinations every pass-through takes, with what the
// operation answers when it prefers the request record (`requestFirst`) or
// the command object, and how it names a missing pair of arguments.
std::vector<ArgumentRow> Rows(bool requestFirst, const char* none, const char* commandName,
                              const char* requestName) {
    // Every row that sends something succeeds, and every row with a text or null argument is
    // refused as invalid and names that argument.
    const char* ok = QM::ATTR_VALUE_STATUS_SUCCESS;
    const char* invalid = QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID;
    // Row order matters: the BMIC test overwrites entries 2, 6 and 7 by index. Only row 3, with
    // both arguments good, depends on requestFirst. For example, with requestFirst true that row
    // expects 'R', so the record is sent and the command object is ignored.
    return {
        {Value::None, Value::None, none, commandName, '-'},
        {Value::Good, Value::None, ok, "", 'C'},
        {Value::None, Value::Good, ok, "", 'R'},
        {Value::Good, Value::Good, ok, "", requestFirst ? 'R' : 'C'},
        {Value::Text, Value::None, invalid, commandName, '-'},
        {Value::Null, Value::None, invalid, commandName, '-'},
        {Value::None, Value::Text, invalid, requestName, '-'},
        {Value::None, Value::Null, invalid, requestName, '-'},
    };
}

// The trace names both argument forms, because a table failure would otherwise show only the loop
// position. `sent` is the caller's reading of its fake: '-' for nothing sent, 'C' for the command
// object, 'R' for the record.
void Check(const ArgumentRow& row, const Core::OperationReturn& result, char sent) {
    SCOPED_TRACE(std::string("command ") + ValueName(row.command) + ", request " +
                 ValueName(row.request));
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), row.argument);
    EXPECT_EQ(sent, row.sent);
}

TEST(PassThroughArguments, BMICReadAndWrite) {
    // The read and write forms differ only in these tables. Both call a missing command "missing"
    // when nothing is given, but read never looks at the record.
    const char* missing = QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING;
    // The read form takes the command object only: a record alone is as good
    // as nothing.
    std::vector<ArgumentRow> read = Rows(false, missing, PT::ATTR_NAME_BMIC_COMMAND, "");
    // These three rows give a record but no command object. For the read form they all report the
    // command argument as missing and send nothing, whatever state the record is in.
    read[2] = {Value::None, Value::Good, missing, PT::ATTR_NAME_BMIC_COMMAND, '-'};
    read[6] = {Value::None, Value::Text, missing, PT::ATTR_NAME_BMIC_COMMAND, '-'};
    read[7] = {Value::None, Value::Null, missing, PT::ATTR_NAME_BMIC_COMMAND, '-'};
    const std::vector<ArgumentRow> write =
        Rows(false, QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, PT::ATTR_NAME_BMIC_COMMAND,
             PT::ATTR_NAME_BMIC_REQUEST);
    // Each row builds a new tree, command and record, so the fakes' sent lists start empty and one
    // row cannot leak into the next.
    for (bool writeForm : {false, true}) {
        SCOPED_TRACE(writeForm ? "write" : "read");
        for (const ArgumentRow& row : writeForm ? write : read) {
            PassThruTree tree;
            NoTransferControllerCommand<PauseBackgroundActivityTrait> command;
            BMICRequest record{};
            record.transferKind = BmicCommand::KindNone;
            // The record's opcode 0x99 differs from the opcode the command object sends, and that
            // difference is what the check below uses to tell the two apart.
            record.opcode = 0x99;
            OperationPtr op = writeForm ? MakePassThru<Operations::WriteBMICCommand>()
                                        : MakePassThru<Operations::ReadBMICCommand>();
            AddPointer<BmicCommand*>(op, PT::ATTR_NAME_BMIC_COMMAND, row.command, &command);
            AddPointer<BMICRequest*>(op, PT::ATTR_NAME_BMIC_REQUEST, row.request, &record);
            const Core::OperationReturn result = tree.controller->PerformOperation(op);
            const auto& sent = tree.controller->bmic.sent;
            // At most one send is allowed. Two sends would mean both sources went out.
            ASSERT_LE(sent.size(), 1u);
            // An opcode of 0x98 is taken as the command object's send. Anything else must be the
            // record's 0x99.
            Check(row, result, sent.empty() ? '-' : sent[0].request.opcode == 0x98 ? 'C' : 'R');
        }
    }
}

TEST(PassThroughArguments, SCSIReadAndWrite) {
    // An all-zero six-byte CDB. Its first byte 0 is what marks the record's send, against 0x12 for
    // the command object.
    const std::uint8_t testUnitReady[6] = {};
    for (bool writeForm : {false, true}) {
        SCOPED_TRACE(writeForm ? "write" : "read");
        // Without arguments the read form calls the command invalid, the
        // write form missing.
        const std::vector<ArgumentRow> rows =
            Rows(true,
                 writeForm ? QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING
                           : QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
                 PT::ATTR_NAME_SCSI_COMMAND, PT::ATTR_NAME_SCSI_REQUEST);
        for (const ArgumentRow& row : rows) {
            PassThruTree tree;
            std::uint8_t inquiry[96] = {};
            ReportStandardInquiry command(inquiry);
            SCSIRequest record{};
            // Transfer kind 5 is the same value the ATA record tests use for their records.
            record.transferKind = 5;
            record.cdb = testUnitReady;
            record.cdbLength = sizeof testUnitReady;
            OperationPtr op = writeForm ? MakePassThru<Operations::WriteSCSICommand>()
                                        : MakePassThru<Operations::ReadSCSICommand>();
            AddPointer<ScsiCommand*>(op, PT::ATTR_NAME_SCSI_COMMAND, row.command, &command);
            AddPointer<SCSIRequest*>(op, PT::ATTR_NAME_SCSI_REQUEST, row.request, &record);
            const Core::OperationReturn result = tree.drive->PerformOperation(op);
            const auto& sent = tree.drive->scsi.sent;
            ASSERT_LE(sent.size(), 1u);
            // The command object is recognised by opcode 0x12 in the first CDB byte, and the
            // record by the 0x00 byte set above.
            Check(row, result, sent.empty() ? '-' : sent[0].cdb[0] == 0x12 ? 'C' : 'R');
            // Cache flags are checked only for the record's send. For example, the read form sends
            // with bypass and noStore both true, and the write form with both false.
            if (!sent.empty() && sent[0].cdb[0] == 0x00) {
                // Only the read form keeps a caller's record out of the cache.
                EXPECT_EQ(sent[0].bypass, !writeForm);
                EXPECT_EQ(sent[0].noStore, !writeForm);
            }
        }
    }
}

TEST(PassThroughArguments, ATAAndSMP) {
    // Both ATA and SMP use requestFirst true and call a call with no arguments "missing".
    const std::vector<ArgumentRow> ata = Rows(true, QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
                                              PT::ATTR_NAME_ATA_COMMAND, PT::ATTR_NAME_ATA_REQUEST);
    for (const ArgumentRow& row : ata) {
        SCOPED_TRACE("ATA");
        PassThruTree tree;
        ATAIdentify command;
        ATARequest record{};
        record.transferKind = 5;
        // Task-file byte 6 carries the command byte: 0xE7 here, against the 0xEC that ATAIdentify
        // puts there, and the check relies on that difference.
        record.currentTaskFile[6] = 0xE7;
        OperationPtr op = MakePassThru<Operations::SendATACommand>();
        AddPointer<ATACommand*>(op, PT::ATTR_NAME_ATA_COMMAND, row.command, &command);
        AddPointer<ATARequest*>(op, PT::ATTR_NAME_ATA_REQUEST, row.request, &record);
        const Core::OperationReturn result = tree.drive->PerformOperation(op);
        const auto& sent = tree.drive->ata.requests;
        ASSERT_LE(sent.size(), 1u);
        // The result-registers attribute appears exactly when something was sent. Refused argument
        // rows have no registers to publish.
        Check(row, result, sent.empty() ? '-' : sent[0].currentTaskFile[6] == 0xEC ? 'C' : 'R');
        EXPECT_EQ(result.HasAttribute(QM::ATTR_NAME_ATA_RESULT_REGISTERS), !sent.empty());
    }
    const std::vector<ArgumentRow> smp = Rows(true, QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
                                              PT::ATTR_NAME_SMP_COMMAND, PT::ATTR_NAME_SMP_REQUEST);
    for (const ArgumentRow& row : smp) {
        SCOPED_TRACE("SMP");
        PassThruTree tree;
        SMPCommand command;
        // The command object sends function 0x00 and the record sends 0x10. The fake records these
        // bytes, and the check tells the sources apart by them.
        command.GetRequest().function = 0x00;
        SMPRequest record{};
        record.function = 0x10;
        OperationPtr op = MakePassThru<Operations::SendSMPCommand>();
        AddPointer<SMPCommand*>(op, PT::ATTR_NAME_SMP_COMMAND, row.command, &command);
        AddPointer<SMPRequest*>(op, PT::ATTR_NAME_SMP_REQUEST, row.request, &record);
        const Core::OperationReturn result = tree.expander->PerformOperation(op);
        const auto& sent = tree.expander->scsi.smpFunctions;
        ASSERT_LE(sent.size(), 1u);
        Check(row, result, sent.empty() ? '-' : sent[0] == 0x00 ? 'C' : 'R');
    }
}

// A server overrides none of the sends, so every pass-through has nowhere to go. Each row expects
// its own status, and no row names an argument.
TEST(PassThroughArguments, DevicesWithoutTheAccessSendNothing) {
    DevicePtr server(new Schema::Server());
    std::uint8_t inquiry[96] = {};
    ReportStandardInquiry command(inquiry);
    NoTransferControllerCommand<PauseBackgroundActivityTrait> pause;
    struct Row {
        OperationPtr op;
        const char* argument;
        Core::AttributeValue value;
        const char* status;
    };
    // The outcomes differ by operation. BMIC read and write and SCSI write report success, SCSI
    // read fails, and ATA with a text argument reports not supported rather than invalid.
    const Row rows[] = {
        {MakePassThru<Operations::ReadBMICCommand>(), PT::ATTR_NAME_BMIC_COMMAND,
         Core::AttributeValue(static_cast<BmicCommand*>(&pause)), QM::ATTR_VALUE_STATUS_SUCCESS},
        {MakePassThru<Operations::WriteBMICCommand>(), PT::ATTR_NAME_BMIC_COMMAND,
         Core::AttributeValue(static_cast<BmicCommand*>(&pause)), QM::ATTR_VALUE_STATUS_SUCCESS},
        {MakePassThru<Operations::WriteSCSICommand>(), PT::ATTR_NAME_SCSI_COMMAND,
         Core::AttributeValue(static_cast<ScsiCommand*>(&command)), QM::ATTR_VALUE_STATUS_SUCCESS},
        {MakePassThru<Operations::ReadSCSICommand>(), PT::ATTR_NAME_SCSI_COMMAND,
         Core::AttributeValue(static_cast<ScsiCommand*>(&command)), QM::ATTR_VALUE_STATUS_FAILURE},
        {MakePassThru<Operations::SendATACommand>(), PT::ATTR_NAME_ATA_COMMAND,
         Core::AttributeValue("1"), QM::ATTR_VALUE_STATUS_NOT_SUPPORTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.op->GetOperationName());
        row.op->AddArgument(Core::DeviceOperation::ACTION_VALUE, row.argument, row.value);
        const Core::OperationReturn result = server->PerformOperation(row.op);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        EXPECT_FALSE(result.HasAttribute(QM::ATTR_NAME_ARGUMENT_NAME));
        // Only the failing SCSI read carries a failure reason, INVALID_SCSI_DEVICE. Every other
        // row expects an empty reason.
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_OPERATION_FAILURE_REASON),
                  row.status == std::string(QM::ATTR_VALUE_STATUS_FAILURE)
                      ? "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SCSI_DEVICE"
                      : "");
    }
}

// ---- filters -----------------------------------------------------------------

struct PassThruVerdict {
    bool available;
    std::string reason;
};

// Runs only the operation's filter, without performing it, and keeps the two things the tests
// compare: availability and the unavailable-reason text, which is empty when the operation is
// offered.
PassThruVerdict Evaluate(const OperationPtr& op, const DevicePtr& device) {
    Core::FilterReturn r = Core::EvaluateOperationFilter(*op, device);
    return {r.IsAvailable(), r.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON)};
}

TEST(PassThroughFilters, ControllerActivationByOperationAndPlace) {
    // OpCount bounds the loop below and must stay last. `names` must follow the same order.
    enum Op { ReadBMIC, WriteBMIC, ReadSCSI, WriteSCSI, Requery, SendATA, OpCount };
    const char* const names[] = {"read BMIC",  "write BMIC", "read SCSI",
                                 "write SCSI", "requery",    "send ATA"};
    // Any value outside the listed cases, which in practice means SendATA, builds the ATA
    // operation.
    auto make = [](int op) {
        switch (op) {
        case ReadBMIC:
            return MakePassThru<Operations::ReadBMICCommand>();
        case WriteBMIC:
            return MakePassThru<Operations::WriteBMICCommand>();
        case ReadSCSI:
            return MakePassThru<Operations::ReadSCSICommand>();
        case WriteSCSI:
            return MakePassThru<Operations::WriteSCSICommand>();
        case Requery:
            return MakePassThru<Operations::RequeryPhysicalDevice>();
        default:
            return MakePassThru<Operations::SendATACommand>();
        }
    };
    // Each row sets the controller's activation status (null leaves the attribute unset), picks
    // the controller or the drive as the target, and lists the operations that must be refused.
    struct Row {
        const char* status; // the controller's; null: none
        bool onController;
        std::vector<int> refused;
    };
    // How the refusals differ by place: while flushing, the controller refuses all five of its
    // operations, but the drive refuses only BMIC and requery and keeps SCSI. Initiate-pending
    // refuses SCSI on the controller only, and delaying refuses nothing anywhere.
    const Row rows[] = {
        {nullptr, true, {}},
        {nullptr, false, {}},
        {AC::ATTR_VALUE_OFA_STATUS_FLUSHING,
         true,
         {ReadBMIC, WriteBMIC, ReadSCSI, WriteSCSI, Requery}},
        {AC::ATTR_VALUE_OFA_STATUS_FLUSHING, false, {ReadBMIC, WriteBMIC, Requery}},
        {AC::ATTR_VALUE_OFA_STATUS_INITIATE_PENDING, true, {ReadSCSI, WriteSCSI}},
        {AC::ATTR_VALUE_OFA_STATUS_INITIATE_PENDING, false, {}},
        {AC::ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING, true, {}},
        {AC::ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING, false, {}},
    };
    for (const Row& row : rows) {
        PassThruTree tree;
        // A null status leaves the attribute unset, which is the "no activation" case.
        if (row.status != nullptr) {
            SetPassThruText(*tree.controller, AC::ATTR_NAME_OFA_STATUS, row.status);
        }
        const DevicePtr device =
            row.onController ? DevicePtr(tree.controller) : DevicePtr(tree.drive);
        for (int op = 0; op < OpCount; ++op) {
            // The ATA pass-through is for drives only.
            if (op == SendATA && row.onController) {
                continue;
            }
            SCOPED_TRACE(std::string(row.status ? row.status : "no activation") + " on the " +
                         (row.onController ? "controller, " : "drive, ") + names[op]);
            // Membership test over the row's list. An operation not listed must be offered with an
            // empty reason.
            bool refused = false;
            for (int r : row.refused) {
                refused = refused || r == op;
            }
            const PassThruVerdict v = Evaluate(make(op), device);
            EXPECT_EQ(v.available, !refused);
            // Every refusal in this table gives the same OFA-active reason.
            EXPECT_EQ(v.reason, refused ? "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE" : "");
        }
    }
}

TEST(PassThroughFilters, RefusalsOfTheDeviceItself) {
    PassThruTree tree;
    // Extra drives numbered 3, 4 and 5 join the same controller, each differing from the default
    // drive in one attribute: a failed status, the SAS protocol, or no protocol at all.
    Common::shared_ptr<TestDrive> failed(new TestDrive(3));
    SetPassThruText(*failed, PD::ATTR_NAME_STATUS, PD::ATTR_VALUE_STATUS_FAILED);
    Common::shared_ptr<TestDrive> sas(new TestDrive(4, "ATTR_VALUE_PROTOCOL_SAS"));
    Common::shared_ptr<TestDrive> noProtocol(new TestDrive(5));
    noProtocol->RemoveAttribute(PD::ATTR_NAME_PROTOCOL);
    Common::shared_ptr<TestExpander> noSmp(new TestExpander("other expander"));
    noSmp->smp = false;
    for (const DevicePtr& d :
         {DevicePtr(failed), DevicePtr(sas), DevicePtr(noProtocol), DevicePtr(noSmp)}) {
        tree.controller->AddDevice(d);
    }
    DevicePtr server(new Schema::Server());
    // An expander that cannot carry SMP is refused as such even while its
    // controller's activation refuses it too.
    Common::shared_ptr<TestController> flushing(new TestController("flushing controller"));
    tree.root->AddDevice(flushing);
    SetPassThruText(*flushing, AC::ATTR_NAME_OFA_STATUS, AC::ATTR_VALUE_OFA_STATUS_FLUSHING);
    Common::shared_ptr<TestExpander> plainBelowFlushing(new TestExpander());
    plainBelowFlushing->smp = false;
    flushing->AddDevice(plainBelowFlushing);

    const std::string notApplicable = QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE;
    struct Row {
        const char* what;
        OperationPtr op;
        DevicePtr device;
        std::string reason; // empty: offered
    };
    // A failed drive refuses SCSI write but still offers SCSI read. The server, which lacks the
    // sends, is refused as not a SCSI device or not a BMIC device. ATA is refused as not
    // applicable unless the drive speaks SATA, and as not an ATA device on a controller. SMP is
    // refused as not applicable on anything that cannot carry it.
    const Row rows[] = {
        {"write SCSI, failed drive", MakePassThru<Operations::WriteSCSICommand>(), failed,
         "ATTR_VALUE_UNAVAILABLE_REASON_HAS_FAILED_PHYSICAL_DRIVE"},
        {"read SCSI, failed drive", MakePassThru<Operations::ReadSCSICommand>(), failed, ""},
        {"write SCSI, no SCSI access", MakePassThru<Operations::WriteSCSICommand>(), server,
         QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_SCSI_DEVICE},
        {"read BMIC, no BMIC access", MakePassThru<Operations::ReadBMICCommand>(), server,
         QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_BMIC_DEVICE},
        {"ATA, SATA drive", MakePassThru<Operations::SendATACommand>(), tree.drive, ""},
        {"ATA, SAS drive", MakePassThru<Operations::SendATACommand>(), sas, notApplicable},
        {"ATA, drive without protocol", MakePassThru<Operations::SendATACommand>(), noProtocol,
         notApplicable},
        {"ATA, controller", MakePassThru<Operations::SendATACommand>(), tree.controller,
         QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_AN_ATA_DEVICE},
        {"SMP, expander", MakePassThru<Operations::SendSMPCommand>(), tree.expander, ""},
        {"SMP, expander without SMP", MakePassThru<Operations::SendSMPCommand>(), noSmp,
         notApplicable},
        {"SMP, drive", MakePassThru<Operations::SendSMPCommand>(), tree.drive, notApplicable},
        {"SMP, no SMP under activation", MakePassThru<Operations::SendSMPCommand>(),
         plainBelowFlushing, notApplicable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const PassThruVerdict v = Evaluate(row.op, row.device);
        EXPECT_EQ(v.available, row.reason.empty());
        EXPECT_EQ(v.reason, row.reason);
    }
}

// Requery availability depends on the controller that owns the target, not on the target alone: a
// drive follows its controller's support attribute.
TEST(RequeryFilter, ControllerKindSupportAndPlace) {
    const std::string unsupported = QM::ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED;
    PassThruTree supported;
    PassThruTree lacking;
    // An absent attribute and an explicit "false" both give COMMAND_UNSUPPORTED.
    lacking.controller->RemoveAttribute(AC::ATTR_NAME_REQUERY_COMMAND_SUPPORTED);
    PassThruTree saysFalse;
    SetPassThruText(*saysFalse.controller, AC::ATTR_NAME_REQUERY_COMMAND_SUPPORTED,
                    AC::ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_FALSE);
    // A host bus adapter has no activation to wait for.
    Common::shared_ptr<Schema::HostBusAdapter> adapter(new Schema::HostBusAdapter("hba"));
    // The adapter is set to flushing, yet its drive is still offered requery. This is the case the
    // comment above describes.
    SetPassThruText(*adapter, AC::ATTR_NAME_OFA_STATUS, AC::ATTR_VALUE_OFA_STATUS_FLUSHING);
    SetPassThruText(*adapter, AC::ATTR_NAME_REQUERY_COMMAND_SUPPORTED,
                    AC::ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_TRUE);
    Common::shared_ptr<TestDrive> adapterDrive(new TestDrive());
    supported.root->AddDevice(adapter);
    adapter->AddDevice(adapterDrive);
    // This adapter lacks the support attribute, so its drive is refused as unsupported just like a
    // drive under a controller without it.
    Common::shared_ptr<Schema::HostBusAdapter> plainAdapter(new Schema::HostBusAdapter("hba2"));
    lacking.root->AddDevice(plainAdapter);
    Common::shared_ptr<TestDrive> plainAdapterDrive(new TestDrive());
    plainAdapter->AddDevice(plainAdapterDrive);
    // The orphan has no parent, so the reason is NOT_APPLICABLE rather than COMMAND_UNSUPPORTED.
    Common::shared_ptr<TestDrive> orphan(new TestDrive());

    struct Row {
        const char* what;
        DevicePtr device;
        std::string reason;
    };
    const Row rows[] = {
        {"supported controller", supported.controller, ""},
        {"drive of a supported controller", supported.drive, ""},
        {"controller without the attribute", lacking.controller, unsupported},
        {"drive of a controller without it", lacking.drive, unsupported},
        {"controller saying false", saysFalse.controller, unsupported},
        {"drive of a supporting adapter", adapterDrive, ""},
        {"drive of an adapter without it", plainAdapterDrive, unsupported},
        {"drive without a controller", orphan, QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const PassThruVerdict v =
            Evaluate(MakePassThru<Operations::RequeryPhysicalDevice>(), row.device);
        EXPECT_EQ(v.available, row.reason.empty());
        EXPECT_EQ(v.reason, row.reason);
    }
}

// ---- requery requests --------------------------------------------------------

TEST(RequeryRequest, DeviceNumberByDevice) {
    PassThruTree tree;
    // Drive 18 has its number removed to check the encoding used when no number is present.
    Common::shared_ptr<TestDrive> unnumbered(new TestDrive(18));
    unnumbered->RemoveAttribute(PD::ATTR_NAME_DEVICE_NUMBER);
    tree.controller->AddDevice(unnumbered);
    // Tape number 0x0123 = 291 shows how a number of more than one byte is laid out in the data.
    DevicePtr tape(new Schema::TapeDrive("test tape", 0x0123));
    tree.controller->AddDevice(tape);
    struct Row {
        const char* what;
        DevicePtr device;
        std::vector<std::uint8_t> data;
    };
    // The data is 1 followed by three zero bytes, then a four-byte number, low byte first. For
    // example, drive 17 gives 0x11,0,0,0 and tape 291 gives 0x23,0x01,0,0. The controller itself
    // and a drive without a number both give 0xFF in all four bytes.
    const Row rows[] = {
        {"controller", tree.controller, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"drive 17", tree.drive, {1, 0, 0, 0, 0x11, 0, 0, 0}},
        {"drive without a number", unnumbered, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"tape 291", tape, {1, 0, 0, 0, 0x23, 0x01, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // One tree serves all rows, so the controller's record is cleared to count only this row's
        // send.
        tree.controller->bmic.sent.clear();
        OperationPtr op = MakePassThru<Operations::RequeryPhysicalDevice>();
        // Arguments are not the operation's and change nothing.
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, PD::ATTR_NAME_DEVICE_NUMBER,
                        Core::AttributeValue("5"));
        const Core::OperationReturn result = row.device->PerformOperation(op);
        EXPECT_TRUE(result.IsSuccess());
        // Every requery, including one started on a drive or tape, goes out as exactly one BMIC
        // command through the controller above it.
        ASSERT_EQ(tree.controller->bmic.sent.size(), 1u);
        const CommandFakes::BmicSent& sent = tree.controller->bmic.sent[0];
        // The send has opcode 0x9A, transfer kind 2 and request word 0, and it does not bypass the
        // cache.
        EXPECT_EQ(sent.request.opcode, 0x9A);
        EXPECT_EQ(sent.request.transferKind, 2u);
        EXPECT_EQ(sent.request.requestWord, 0u);
        EXPECT_FALSE(sent.bypass);
        EXPECT_EQ(sent.data, row.data);
    }
}

TEST(RequeryRequest, AFailedCommandFailsTheResult) {
    // Replaces sleeping with a recorder, so any retry wait in the path does not slow the test.
    CommandFakes::RecordedSleeps sleeps;
    PassThruTree tree;
    // The scripted check condition has sense key 5 and ASC 0x24. 0x24 is 36, the decimal text the
    // result shows below.
    tree.controller->bmic.script = {CommandFakes::CheckCondition(5, 0x24)};
    const Core::OperationReturn result =
        tree.drive->PerformOperation(MakePassThru<Operations::RequeryPhysicalDevice>());
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_STATUS), "2");
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_SENSE_KEY), "5");
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_ASC), "36");
    EXPECT_FALSE(result.IsSuccess());
    // One send only, so this failure is not retried.
    EXPECT_EQ(tree.controller->bmic.sent.size(), 1u);

    // A drive with no controller above it has nowhere to send the request.
    Common::shared_ptr<TestDrive> orphan(new TestDrive());
    const Core::OperationReturn lost =
        orphan->PerformOperation(MakePassThru<Operations::RequeryPhysicalDevice>());
    EXPECT_EQ(lost.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_FAILURE);
}

// ---- request records ---------------------------------------------------------

TEST(PassThroughRecords, BMICRecordGetsItsOutcomeWithinItsSenseBuffer) {
    // Sleeps are recorded rather than taken during these sends.
    CommandFakes::RecordedSleeps sleeps;
    struct Row {
        const char* what;
        CommandFakes::ScsiAnswer answer;
        // A zero length also means the record's sense pointer stays null.
        std::size_t senseLength; // 0: no sense buffer
        std::vector<std::pair<const char*, const char*>> published;
    };
    CommandFakes::ScsiAnswer lowLevel;
    lowLevel.lowLevel = 170;
    // What gets published depends on how much sense fits. With 4 bytes the ASC reads 0 because it
    // lies beyond the buffer; with no buffer even the sense key reads 0; with 32 bytes the ASC
    // 0x24 = 36 and ASCQ 1 both appear. A low-level failure publishes only its status, 170.
    const Row rows[] = {
        {"low-level failure", lowLevel, 32, {{"ATTR_NAME_LOW_LEVEL_STATUS", "170"}}},
        {"check condition, 4-byte sense",
         CommandFakes::CheckCondition(5, 0x24, 1),
         4,
         {{"ATTR_NAME_SCSI_STATUS", "2"},
          {"ATTR_NAME_SCSI_SENSE_KEY", "5"},
          {"ATTR_NAME_SCSI_ASC", "0"}}},
        {"check condition, no sense buffer",
         CommandFakes::CheckCondition(5, 0x24, 1),
         0,
         {{"ATTR_NAME_SCSI_STATUS", "2"}, {"ATTR_NAME_SCSI_SENSE_KEY", "0"}}},
        {"check condition, full sense",
         CommandFakes::CheckCondition(5, 0x24, 1),
         32,
         {{"ATTR_NAME_SCSI_STATUS", "2"},
          {"ATTR_NAME_SCSI_ASC", "36"},
          {"ATTR_NAME_SCSI_ASCQ", "1"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PassThruTree tree;
        tree.controller->bmic.script = {row.answer};
        // On the heap, so that a byte written or read past it is caught.
        std::vector<std::uint8_t>* sense =
            row.senseLength ? new std::vector<std::uint8_t>(row.senseLength) : nullptr;
        BMICRequest record{};
        record.transferKind = BmicCommand::KindNone;
        record.opcode = 0x98;
        record.sense = sense ? sense->data() : nullptr;
        record.senseLength = static_cast<std::uint32_t>(row.senseLength);
        // 0x55 is a leftover value. The check below shows the send overwrites it with the answer's
        // status, including 0 for the low-level failure.
        record.scsiStatus = 0x55; // left from an earlier send
        OperationPtr op = MakePassThru<Operations::WriteBMICCommand>();
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, PT::ATTR_NAME_BMIC_REQUEST,
                        Core::AttributeValue(&record));
        const Core::OperationReturn result = tree.controller->PerformOperation(op);
        EXPECT_FALSE(result.IsSuccess());
        for (const auto& attribute : row.published) {
            EXPECT_EQ(result.GetAttribute(attribute.first), attribute.second) << attribute.first;
        }
        // The record shows the failure too.
        EXPECT_EQ(record.lowLevelStatus, row.answer.lowLevel);
        EXPECT_EQ(record.scsiStatus, row.answer.status);
        // The command-status field is 1 exactly when the SCSI status is not zero.
        EXPECT_EQ(record.commandStatus, row.answer.status != 0 ? 1 : 0);
        if (sense != nullptr && row.answer.status != 0) {
            // Byte 2 holds the sense key 5 in each of these buffers, the 4-byte one included.
            EXPECT_EQ((*sense)[2], 5);
        }
        delete sense;
    }
}

TEST(PassThroughRecords, SCSIRecordSenseIsTheDevicesWithinTheCallersLength) {
    const std::uint8_t cdb[10] = {0x25};
    // The three lengths cover no buffer, a buffer shorter than the device's sense, and one longer
    // than it.
    for (std::size_t senseLength : {std::size_t(0), std::size_t(4), std::size_t(64)}) {
        SCOPED_TRACE(senseLength);
        PassThruTree tree;
        tree.drive->scsi.script = {CommandFakes::CheckCondition(3, 0x11, 2)};
        std::vector<std::uint8_t>* sense =
            senseLength ? new std::vector<std::uint8_t>(senseLength, 0xEE) : nullptr;
        SCSIRequest record{};
        record.transferKind = 5;
        record.cdb = cdb;
        record.cdbLength = sizeof cdb;
        record.sense = sense ? sense->data() : nullptr;
        record.senseLength = static_cast<std::uint32_t>(senseLength);
        OperationPtr op = MakePassThru<Operations::WriteSCSICommand>();
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, PT::ATTR_NAME_SCSI_REQUEST,
                        Core::AttributeValue(&record));
        const Core::OperationReturn result = tree.drive->PerformOperation(op);
        EXPECT_FALSE(result.IsSuccess());
        // The published sense values come from the device's full sense whatever the caller's
        // length: key 3, ASC 0x11 = 17, ASCQ 2.
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_SENSE_KEY), "3");
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_ASC), "17");
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_ASCQ), "2");
        EXPECT_EQ(record.scsiStatus, 2);
        EXPECT_EQ(record.lowLevelStatus, 0u);
        // The device had 32 bytes to write into; the caller gets what fits.
        ASSERT_EQ(tree.drive->scsi.sent.size(), 1u);
        if (sense != nullptr) {
            EXPECT_EQ((*sense)[0], 0x70);
            EXPECT_EQ((*sense)[2], 3);
            // Only a buffer longer than 32 bytes holds the ASC at byte 12, and its byte 32 keeps
            // the 0xEE fill, because no more than 32 bytes are copied.
            if (senseLength > 32) {
                EXPECT_EQ((*sense)[12], 0x11);
                EXPECT_EQ((*sense)[32], 0xEE);
            }
        }
        delete sense;
    }
}

TEST(PassThroughRecords, SCSIReadPublishesStatusAndRequestSense) {
    const std::uint8_t cdb[10] = {0x25};
    struct Row {
        const char* what;
        std::vector<CommandFakes::ScsiAnswer> script;
        std::size_t sends;
        const char* status;
        const char* key;
    };
    CommandFakes::ScsiAnswer good;
    CommandFakes::ScsiAnswer undelivered;
    undelivered.lowLevel = 5;
    // Any SCSI status other than 0 in this table, check condition 2 or busy 8, leads to a second
    // send. A low-level failure or a good status leads to none.
    const Row rows[] = {
        {"good", {good}, 1, "0", ""},
        // The sense of REQUEST SENSE replaces the command's own.
        {"check condition", {CommandFakes::CheckCondition(3, 0x11, 2), good}, 2, "2", "0"},
        {"check condition, REQUEST SENSE fails",
         {CommandFakes::CheckCondition(3, 0x11, 2), CommandFakes::Status(2)},
         2,
         "2",
         "3"},
        {"busy", {CommandFakes::Status(8), good}, 2, "8", "0"},
        {"undelivered", {undelivered}, 1, "0", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PassThruTree tree;
        tree.drive->scsi.script = row.script;
        std::uint8_t sense[32] = {};
        SCSIRequest record{};
        record.transferKind = 5;
        record.cdb = cdb;
        record.cdbLength = sizeof cdb;
        record.sense = sense;
        record.senseLength = sizeof sense;
        OperationPtr op = MakePassThru<Operations::ReadSCSICommand>();
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, PT::ATTR_NAME_SCSI_REQUEST,
                        Core::AttributeValue(&record));
        const Core::OperationReturn result = tree.drive->PerformOperation(op);
        const auto& sent = tree.drive->scsi.sent;
        // The send count is checked first with ASSERT, so sent[1] is read only when a second send
        // exists.
        ASSERT_EQ(sent.size(), row.sends);
        if (row.sends == 2) {
            // The second send is the six-byte CDB {0x03,0,0,0,128,0}: opcode 0x03 with 128 in byte
            // 4.
            EXPECT_EQ(sent[1].cdb, (std::vector<std::uint8_t>{0x03, 0, 0, 0, 128, 0}));
        }
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_STATUS), row.status);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_SENSE_KEY), row.key);
        // Only the good row succeeds. The busy and undelivered rows fail even though their first
        // status reads "0" or they trigger no further send.
        EXPECT_EQ(result.IsSuccess(), std::string(row.what) == "good");
    }
}

// The sense that REQUEST SENSE returns is read in either format.
TEST(PassThroughRecords, SCSIReadPublishesRequestSenseOfEitherFormat) {
    const std::uint8_t cdb[10] = {0x25};
    for (SenseForms::Form form : SenseForms::kBoth) {
        SCOPED_TRACE(SenseForms::Name(form));
        PassThruTree tree;
        // The empty second answer lets the fake return `answer` as the REQUEST SENSE data, and
        // reportsReceived lets that data count.
        tree.drive->scsi.script = {CommandFakes::CheckCondition(3, 0x11, 2), {}};
        tree.drive->scsi.answer = SenseForms::Make(form, 0x03, 0x11, 0x02);
        tree.drive->scsi.reportsReceived = true;
        std::uint8_t sense[32] = {};
        SCSIRequest record{};
        record.transferKind = 5;
        record.cdb = cdb;
        record.cdbLength = sizeof cdb;
        record.sense = sense;
        record.senseLength = sizeof sense;
        OperationPtr op = MakePassThru<Operations::ReadSCSICommand>();
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, PT::ATTR_NAME_SCSI_REQUEST,
                        Core::AttributeValue(&record));
        const Core::OperationReturn result = tree.drive->PerformOperation(op);
        ASSERT_EQ(tree.drive->scsi.sent.size(), 2u);
        // Both forms must decode to the same sense key 3, ASC 0x11 = 17 and ASCQ 2.
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_SENSE_KEY), "3");
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_ASC), "17");
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_ASCQ), "2");
    }
}

TEST(PassThroughRecords, ATARecordGetsTheWholeCopyBackWhateverTheOutcome) {
    for (bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "success" : "failure");
        PassThruTree tree;
        tree.drive->ata.result = succeeds;
        // The fill runs when the fake handles the copy. It writes returned registers 0 and 10 and
        // a SCSI status, to show that all of them come back whether the send succeeds or fails.
        tree.drive->ata.fill = [succeeds](ATARequest& r) {
            r.returnedTaskFile[0] = succeeds ? 0x00 : 0x04;
            r.returnedTaskFile[10] = succeeds ? 0x50 : 0x51;
            r.scsiStatus = 2;
        };
        ATARequest record{};
        record.transferKind = 5;
        // The caller's timeout, 30, stays in the record and is not sent. The sent copy carries 0,
        // as checked below.
        record.timeout = 30;
        record.currentTaskFile[6] = 0xE7;
        OperationPtr op = MakePassThru<Operations::SendATACommand>();
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, PT::ATTR_NAME_ATA_REQUEST,
                        Core::AttributeValue(&record));
        const Core::OperationReturn result = tree.drive->PerformOperation(op);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS),
                  succeeds ? QM::ATTR_VALUE_STATUS_SUCCESS : QM::ATTR_VALUE_STATUS_FAILURE);
        // The registers attribute is the 11 returned task-file bytes as two-digit hex joined by
        // single spaces, so byte 0 comes first and byte 10 last.
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ATA_RESULT_REGISTERS),
                  succeeds ? "00 00 00 00 00 00 00 00 00 00 50"
                           : "04 00 00 00 00 00 00 00 00 00 51");
        EXPECT_EQ(record.returnedTaskFile[10], succeeds ? 0x50 : 0x51);
        EXPECT_EQ(record.scsiStatus, 2);
        // The caller's command byte survives the copy back.
        EXPECT_EQ(record.currentTaskFile[6], 0xE7);
        ASSERT_EQ(tree.drive->ata.requests.size(), 1u);
        // The command's own time-out, 0, goes out in the copy.
        EXPECT_EQ(tree.drive->ata.requests[0].timeout, 0u);
    }
}

TEST(PassThroughRecords, ATAMicrocodeDownloadsGetTheFirmwareCommandTimeOut) {
    const struct {
        std::uint8_t command;
        std::uint32_t timeout;
    } rows[] = {{0x92, 60}, {0x93, 60}, {0xE7, 0}, {0xEC, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.command));
        PassThruTree tree;
        ATARequest record{};
        record.transferKind = 5;
        record.currentTaskFile[6] = row.command;
        OperationPtr op = MakePassThru<Operations::SendATACommand>();
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, PT::ATTR_NAME_ATA_REQUEST,
                        Core::AttributeValue(&record));
        tree.drive->PerformOperation(op);
        ASSERT_EQ(tree.drive->ata.requests.size(), 1u);
        EXPECT_EQ(tree.drive->ata.requests[0].timeout, row.timeout);
    }
}

TEST(PassThroughRecords, SMPRecordGetsTheAnswerBytesAndStatusWhateverTheOutcome) {
    // Pins the layout: lowLevelStatus must stay at byte offset 44 of SMPRequest.
    static_assert(offsetof(SMPRequest, lowLevelStatus) == 44, "status word at byte 44");
    for (std::uint32_t status : {0u, 31u}) {
        SCOPED_TRACE(status);
        PassThruTree tree;
        tree.expander->scsi.smpStatus = status;
        SMPRequest record{};
        // Preset to 0xDEAD, so the check below proves the field is overwritten, with 0 on success
        // and with the fake's 31 on failure.
        record.lowLevelStatus = 0xDEADu;
        record.frameType = 0x40;
        record.function = 0x10;
        record.requestByte2 = 7;
        OperationPtr op = MakePassThru<Operations::SendSMPCommand>();
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, PT::ATTR_NAME_SMP_REQUEST,
                        Core::AttributeValue(&record));
        const Core::OperationReturn result = tree.expander->PerformOperation(op);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS),
                  status == 0 ? QM::ATTR_VALUE_STATUS_SUCCESS : QM::ATTR_VALUE_STATUS_FAILURE);
        // The request fields set here come back unchanged from the fake.
        EXPECT_EQ(record.frameType, 0x40);
        EXPECT_EQ(record.requestByte2, 7);
        // The status word comes back with the answer bytes, cleared on success.
        EXPECT_EQ(record.lowLevelStatus, status);
    }
}

using namespace Interface::SysMod;
using CommandLayerTest::DeviceAddressText;

// passthrough.json: a CISS controller on Scsi0 with a SAS drive that
// refuses READ CAPACITY (LUN 01..) and a SATA drive (LUN 02..), and a CSMI
// adapter on Scsi1 with an expander.
class PassThroughRoundTrip : public ::testing::Test {
protected:
    // The machine must be loaded before any device address is used. The cache is reset so no
    // earlier test's stored answer is served in place of a real send.
    void SetUp() override {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/passthrough.json");
        CommandCache::ResetForTesting();
        root->AddDevice(controller);
        controller->AddDevice(sasDrive);
        controller->AddDevice(sataDrive);
    }
    // The cache is reset again before unloading, so the next test does not inherit answers from
    // this machine.
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    // Builds a drive on the Scsi0 controller addressed by its CISS LUN text. The machine tells the
    // drives apart by that LUN.
    static DevicePtr Drive(const char* lun, std::uint32_t number) {
        return DevicePtr(new Schema::PhysicalDrive(
            DeviceAddressText("\\\\.\\Scsi0:", "0", std::string("CISS:") + lun, "PHYSICAL_DRIVE"),
            number, 0, 0));
    }
    // Adds the single argument and runs the operation on the device. Each call needs a freshly
    // made operation, or the arguments would pile up.
    Core::OperationReturn Perform(const DevicePtr& device, const OperationPtr& op,
                                  const char* argument, const Core::AttributeValue& value) {
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, argument, value);
        return device->PerformOperation(op);
    }

    // Sleeps are recorded during these round trips rather than taken.
    CommandLayerTest::RecordedSleeps sleeps;
    DevicePtr root = Schema::ModRoot::Create();
    Common::shared_ptr<Schema::ArrayController> controller{new Schema::ArrayController(
        CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "pt0"), 32, 128, "K")};
    DevicePtr sasDrive = Drive("0100004000000000", 1);
    DevicePtr sataDrive = Drive("0200004000000000", 2);
};

TEST_F(PassThroughRoundTrip, IdentifyControllerByCommandAndByRecord) {
    SenseControllerCommand<IdentifyControllerTrait> command;
    const Core::OperationReturn byCommand =
        Perform(controller, MakePassThru<Operations::ReadBMICCommand>(), PT::ATTR_NAME_BMIC_COMMAND,
                Core::AttributeValue(static_cast<BmicCommand*>(&command)));
    EXPECT_TRUE(byCommand.IsSuccess());
    // Bytes 5 to 8 of the identify answer hold "QJ41" in this machine. Both the command form and
    // the record form must read the same text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(command.dataBuffer.Bytes()) + 5, 4),
              "QJ41");

    std::vector<std::uint8_t> answer(1024);
    std::uint8_t sense[32] = {};
    BMICRequest record{};
    // The record form asks for an inbound transfer of up to 1024 bytes, with opcode 0x11 and a
    // 32-byte sense buffer.
    record.transferKind = BmicCommand::KindIn;
    record.opcode = 0x11;
    record.data = answer.data();
    record.dataLength = static_cast<std::uint32_t>(answer.size());
    record.sense = sense;
    record.senseLength = sizeof sense;
    CommandLayerTest::CountingDeviceIo io;
    const Core::OperationReturn byRecord =
        Perform(controller, MakePassThru<Operations::WriteBMICCommand>(),
                PT::ATTR_NAME_BMIC_REQUEST, Core::AttributeValue(&record));
    EXPECT_TRUE(byRecord.IsSuccess());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.data()) + 5, 4), "QJ41");
    // Exactly one device I/O goes out, and its CDB byte 6 carries the record's opcode 0x11.
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(io.sent[0].cdb[6], 0x11);
}

TEST_F(PassThroughRoundTrip, ScsiReadRequestStatusAndRequestSense) {
    struct Row {
        std::uint8_t opcode;
        std::size_t sends;
        const char* status;
        const char* key;
        const char* asc;
        const char* ascq;
    };
    // READ CAPACITY meets the drive's fault; REQUEST SENSE then answers
    // HARDWARE ERROR, ASC 0x44, ASCQ 1 rather than the fault's own sense.
    const Row rows[] = {
        {0x25, 2, "2", "4", "68", "1"},
        {0x12, 1, "0", "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.opcode));
        // Byte 4 holds 36 for both rows. The lengths below make it a six-byte CDB only for 0x12.
        const std::uint8_t cdb[10] = {row.opcode, 0, 0, 0, 36};
        std::uint8_t data[36] = {};
        std::uint8_t sense[32] = {};
        SCSIRequest record{};
        record.transferKind = 0;
        record.cdb = cdb;
        record.cdbLength = row.opcode == 0x12 ? 6 : 10;
        record.data = data;
        // 36 bytes of inquiry data for 0x12, otherwise 8 bytes.
        record.dataLength = row.opcode == 0x12 ? 36 : 8;
        record.sense = sense;
        record.senseLength = sizeof sense;
        CommandLayerTest::CountingDeviceIo io;
        const Core::OperationReturn result =
            Perform(sasDrive, MakePassThru<Operations::ReadSCSICommand>(),
                    PT::ATTR_NAME_SCSI_REQUEST, Core::AttributeValue(&record));
        // `io.calls` counts device sends: 2 for the faulting READ CAPACITY (command plus REQUEST
        // SENSE) and 1 for INQUIRY.
        EXPECT_EQ(io.calls, static_cast<int>(row.sends));
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_STATUS), row.status);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_SENSE_KEY), row.key);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_ASC), row.asc);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_ASCQ), row.ascq);
        // The record keeps the command's own status: 2 for the fault, 0 for INQUIRY.
        EXPECT_EQ(record.scsiStatus, row.opcode == 0x25 ? 2 : 0);
        if (row.opcode == 0x25) {
            EXPECT_FALSE(result.IsSuccess());
            EXPECT_EQ(sense[2], 3); // the fault's own sense reached the caller's buffer
        } else {
            EXPECT_TRUE(result.IsSuccess());
            // Bytes 8 to 14 of the inquiry data read "SIMDISK" on this machine.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data) + 8, 7), "SIMDISK");
        }
    }
}

TEST_F(PassThroughRoundTrip, FourByteSenseBufferGetsFourBytes) {
    const std::uint8_t cdb[10] = {0x25};
    // On the heap with exactly four bytes, so any write past them is caught.
    std::vector<std::uint8_t>* sense = new std::vector<std::uint8_t>(4);
    std::uint8_t data[8] = {};
    SCSIRequest record{};
    record.transferKind = 0;
    record.cdb = cdb;
    record.cdbLength = sizeof cdb;
    record.data = data;
    record.dataLength = sizeof data;
    record.sense = sense->data();
    record.senseLength = 4;
    const Core::OperationReturn result =
        Perform(sasDrive, MakePassThru<Operations::WriteSCSICommand>(), PT::ATTR_NAME_SCSI_REQUEST,
                Core::AttributeValue(&record));
    EXPECT_FALSE(result.IsSuccess());
    // Published key 3 and ASC 17 come from the full sense, while the caller's buffer gets only its
    // first four bytes.
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_SENSE_KEY), "3");
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_ASC), "17");
    // Response code 0x70 at byte 0 and key 3 at byte 2 fit within the four bytes. The ASC does
    // not.
    EXPECT_EQ(*sense, (std::vector<std::uint8_t>{0x70, 0, 3, 0}));
    delete sense;
}

TEST_F(PassThroughRoundTrip, AtaIdentifyAndAFailingCommandByRecord) {
    std::uint8_t data[512] = {};
    std::uint8_t registers[32] = {};
    ATARequest identify{};
    identify.transferKind = 0;
    identify.currentTaskFile[6] = 0xEC;
    identify.data = data;
    identify.dataLength = sizeof data;
    identify.result = registers;
    // The result buffer is 32 bytes. The registers text checked below also comes to 32 characters:
    // 11 bytes times three, less the last space.
    identify.resultLength = sizeof registers;
    const Core::OperationReturn good =
        Perform(sataDrive, MakePassThru<Operations::SendATACommand>(), PT::ATTR_NAME_ATA_REQUEST,
                Core::AttributeValue(&identify));
    EXPECT_TRUE(good.IsSuccess());
    EXPECT_EQ(data[54], 'I'); // "SIMSATA 2000 SSD" in ATA string order
    EXPECT_EQ(data[55], 'S');
    char text[4];
    std::snprintf(text, sizeof text, "%02X", identify.returnedTaskFile[10]);
    const std::string registersText = good.GetAttribute(QM::ATTR_NAME_ATA_RESULT_REGISTERS);
    // For example, 11 hex pairs with 10 spaces give 32 characters, and characters 30 and 31 are
    // the last pair, task-file byte 10, formatted here the same way through snprintf.
    EXPECT_EQ(registersText.size(), 32u);
    EXPECT_EQ(registersText.substr(30), text);
    // Bit 0 of returned byte 10 is clear for the successful identify. The failing command below
    // returns 0x51, where it is set.
    EXPECT_EQ(identify.returnedTaskFile[10] & 0x01, 0);

    ATARequest unknown{};
    unknown.transferKind = 5;
    // Command byte 0xFF is one the simulated drive does not know, so it answers with an error.
    unknown.currentTaskFile[6] = 0xFF;
    unknown.result = registers;
    unknown.resultLength = sizeof registers;
    const Core::OperationReturn bad =
        Perform(sataDrive, MakePassThru<Operations::SendATACommand>(), PT::ATTR_NAME_ATA_REQUEST,
                Core::AttributeValue(&unknown));
    EXPECT_EQ(bad.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_FAILURE);
    EXPECT_EQ(unknown.returnedTaskFile[10], 0x51); // ERR: aborted
    EXPECT_EQ(unknown.returnedTaskFile[0], 0x04);
    // The registers text ends with the same 0x51 the record received.
    EXPECT_EQ(bad.GetAttribute(QM::ATTR_NAME_ATA_RESULT_REGISTERS).substr(30), "51");
}

TEST_F(PassThroughRoundTrip, SmpFunctionResultReachesByte28) {
    // The expander sits on Scsi1, the adapter side of the machine, and its SAS address appears in
    // both its address text and the record.
    DevicePtr expander(new Schema::Expander(
        DeviceAddressText("\\\\.\\Scsi1:", "4", "CISS:5000000000000E05", "EXPANDER")));
    // The filter must offer SMP here before any send is tried, so a refusal fails at this line
    // rather than in the loop.
    ASSERT_TRUE(Evaluate(MakePassThru<Operations::SendSMPCommand>(), expander).available);
    struct Row {
        std::uint8_t function;
        std::uint8_t result;
    };
    for (const Row row : {Row{0x00, 0x00}, Row{0x01, 0x01}}) {
        SCOPED_TRACE(static_cast<int>(row.function));
        // The request bytes start with frame type 0x40 and the row's function.
        const std::uint8_t request[4] = {0x40, row.function, 0, 0};
        std::uint8_t response[64] = {};
        SMPRequest record{};
        const std::uint8_t sas[8] = {0x50, 0, 0, 0, 0, 0, 0x0E, 0x05};
        std::memcpy(record.sasAddress, sas, 8);
        record.frameType = 0x40;
        record.function = row.function;
        record.request = request;
        record.requestLength = sizeof request;
        record.response = response;
        record.responseCapacity = sizeof response;
        // 0xEE is a preset that must be replaced by the expander's function result: 0 for function
        // 0x00 and 1 for function 0x01.
        record.functionResult = 0xEE;
        const Core::OperationReturn result =
            Perform(expander, MakePassThru<Operations::SendSMPCommand>(), PT::ATTR_NAME_SMP_REQUEST,
                    Core::AttributeValue(&record));
        EXPECT_TRUE(result.IsSuccess());
        // The record's frame type becomes 0x41 after the round trip.
        EXPECT_EQ(record.frameType, 0x41);
        EXPECT_EQ(record.functionResult, row.result);
        if (row.function == 0x00) {
            // The index is 9 - 4 = 5. For function 0x00 the simulated expander has 12 there.
            EXPECT_EQ(response[9 - 4], 12); // the phy count
        }
    }
}

} // namespace
