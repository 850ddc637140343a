/*
 * Tests three areas. First, ExecuteCommand, through both its BMIC-device form and its
 * controller-node form. Second, depth-first device search over a hand-built tree. Third, the
 * generic controller filters and FilterChain. The fake device and fake controller answer every
 * send with one fixed Outcome and count their sends, and table rows drive each case. Each check
 * reads attributes back off the OperationReturn or FilterReturn. Filter rows rebuild a fresh Tree
 * each time, so attributes set for one row never reach the next.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

// ---- ExecuteCommand ---------------------------------------------------------

// What the fake controller answers to every send.
struct Outcome {
    // Becomes the return value of Send; false is the failure path, where the result records the
    // statuses written below.
    bool returns;
    std::uint32_t lowLevel;
    std::uint16_t commandStatus;
    std::uint8_t scsiStatus, key, asc, ascq;
};

// Copies the outcome into the request carried by the command. Sense bytes are written only when a
// buffer exists and is longer than 13 bytes, so index 13 stays in range. Byte 7, the additional
// length of 10, announces bytes through 17, which covers the ASC at 12 and the ASCQ at 13.
void Answer(BmicCommand& command, const Outcome& outcome) {
    BmicCommand::Request& r = command.GetRequest();
    r.lowLevelStatus = outcome.lowLevel;
    r.commandStatus = outcome.commandStatus;
    r.scsiStatus = outcome.scsiStatus;
    if (r.sense != nullptr && r.senseLength > 13) {
        // Fixed-format sense, its ASC and ASCQ announced.
        r.sense[0] = 0x70;
        r.sense[7] = 10;
        r.sense[2] = outcome.key;
        r.sense[12] = outcome.asc;
        r.sense[13] = outcome.ascq;
    }
}

// Stands in for the BMIC part. It answers every Send from one Outcome, keeps a send count, and
// leaves transfer size inert (get returns 0, set does nothing).
class CountingBMICDevice : public BMICDevice {
public:
    explicit CountingBMICDevice(const Outcome& outcome) : outcome(outcome) {}
    std::uint16_t GetMaxLogicalDrives() override { return 32; }
    std::uint16_t GetMaxPhysicalDrives() override { return 128; }
    // Counts before answering, so failing sends are counted too; tests use a count of 0 to prove a
    // command never went out.
    bool Send(BmicCommand& command) override {
        ++sends;
        Answer(command, outcome);
        return outcome.returns;
    }
    std::uint32_t GetTransferSize(const std::uint8_t&) override { return 0; }
    void SetTransferSize(const std::uint8_t&, const std::uint32_t&) override {}

    Outcome outcome;
    // Starts at 0 per instance; each SendOnce call builds a new fake, so counts never carry across
    // rows.
    int sends = 0;
};

// A controller node whose BMIC part answers like the fake above.
class CountingController : public Schema::ArrayController {
public:
    // Overrides Send on the node itself, so the pointer form of ExecuteCommand meets the same
    // Answer logic as the BMIC fake.
    explicit CountingController(const Outcome& outcome)
        : Schema::ArrayController("c", 32, 128, "K"), outcome(outcome) {}
    bool Send(BmicCommand& command) override {
        ++sends;
        Answer(command, outcome);
        return outcome.returns;
    }

    Outcome outcome;
    int sends = 0;
};

using Command = SenseControllerCommand<SenseControllerParametersTrait>;

// Sends one command through the chosen form; returns ExecuteCommand's answer
// and the number of sends.
bool SendOnce(bool nodeForm, const Outcome& outcome, Core::OperationReturn& result, int& sends) {
    // Built fresh for every call, so no request state from an earlier row remains.
    Command command;
    // The controller is local to this branch, so its count is copied out before it is destroyed at
    // the closing brace.
    if (nodeForm) {
        CountingController controller(outcome);
        const bool answer = Operations::ExecuteCommand(command, &controller, result);
        sends = controller.sends;
        return answer;
    }
    CountingBMICDevice device(outcome);
    const bool answer = Operations::ExecuteCommand(command, device, result);
    sends = device.sends;
    return answer;
}

// Runs every row against both forms, expecting the same answer, send count and attributes from
// each.
TEST(ExecuteCommand, OutcomesOnTheResultForBothForms) {
    // A controller status that this library counts as success although the
    // controller did not complete the command.
    SCSIStatus::RegisterStatusName(0x7E, SCSIStatus::AnyByte, SCSIStatus::AnyByte,
                                   SCSIStatus::AnyByte, SCSIStatus::AnyByte,
                                   QM::ATTR_VALUE_STATUS_SUCCESS);
    // One scenario: the starting state of the result, the fake's answer, and the expected return,
    // send count and attribute column.
    struct Row {
        const char* what;
        bool alreadyFailed;
        Outcome outcome;
        bool answer;
        int sends;
        // Expected attributes of the result, "-" for absent: status, low-level
        // status, command status, SCSI status, sense key, ASC, ASCQ.
        std::vector<std::string> attributes;
    };
    // As the rows show, a nonzero low-level status records only that value and no command or SCSI
    // statuses. 0xFFFFFFFF is shown as "-1", read as a signed 32-bit number. A failure with
    // low-level status 0 records all five command fields, even when they are all 0. A result that
    // starts as failed causes 0 sends.
    const std::vector<Row> rows = {
        {"result already failed",
         true,
         {true, 0, 0, 0, 0, 0, 0},
         false,
         0,
         {"ATTR_VALUE_STATUS_FAILURE", "-", "-", "-", "-", "-", "-"}},
        {"success",
         false,
         {true, 0, 0, 0, 0, 0, 0},
         true,
         1,
         {"ATTR_VALUE_STATUS_SUCCESS", "-", "-", "-", "-", "-", "-"}},
        {"busy driver",
         false,
         {false, 170, 0, 0, 0, 0, 0},
         false,
         1,
         {"ATTR_VALUE_STATUS_COMMUNICATION_ERROR", "170", "-", "-", "-", "-", "-"}},
        {"all-ones low-level status",
         false,
         {false, 0xFFFFFFFFu, 0, 0, 0, 0, 0},
         false,
         1,
         {"ATTR_VALUE_STATUS_COMMUNICATION_ERROR", "-1", "-", "-", "-", "-", "-"}},
        {"command status 4",
         false,
         {false, 0, 4, 2, 3, 0x11, 1},
         false,
         1,
         {"ATTR_VALUE_STATUS_FAILURE", "-", "4", "2", "3", "17", "1"}},
        // Nothing came back at all: still a failure, never the all-zero
        // success row.
        {"failure without any status",
         false,
         {false, 0, 0, 0, 0, 0, 0},
         false,
         1,
         {"ATTR_VALUE_STATUS_FAILURE", "-", "0", "0", "0", "0", "0"}},
        {"status that names success",
         false,
         {false, 0, 0x7E, 2, 3, 0, 0},
         true,
         1,
         {"ATTR_VALUE_STATUS_SUCCESS", "-", "126", "2", "3", "0", "0"}},
    };
    // Same order as the columns of Row::attributes.
    const char* const names[] = {QM::ATTR_NAME_STATUS,
                                 QM::ATTR_NAME_LOW_LEVEL_STATUS,
                                 QM::ATTR_NAME_SCSI_COMMAND_STATUS,
                                 QM::ATTR_NAME_SCSI_STATUS,
                                 QM::ATTR_NAME_SCSI_SENSE_KEY,
                                 QM::ATTR_NAME_SCSI_ASC,
                                 QM::ATTR_NAME_SCSI_ASCQ};
    for (bool nodeForm : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (nodeForm ? " (controller)" : " (BMIC part)"));
            // Starts as failure for the "already failed" row and as success for every other row.
            Core::OperationReturn result(row.alreadyFailed ? QM::ATTR_VALUE_STATUS_FAILURE
                                                           : QM::ATTR_VALUE_STATUS_SUCCESS);
            int sends = -1;
            EXPECT_EQ(SendOnce(nodeForm, row.outcome, result, sends), row.answer);
            EXPECT_EQ(sends, row.sends);
            std::vector<std::string> got;
            for (const char* name : names) {
                // Absent attributes become "-", so an absent field and an empty value stay
                // distinguishable.
                got.push_back(result.HasAttribute(name) ? result.GetAttribute(name) : "-");
            }
            EXPECT_EQ(got, row.attributes);
        }
    }
}

// One result shared by three calls. After the first failure, later calls send nothing and leave
// the recorded attributes alone. The low-level status 170 of the later fakes is therefore never
// written, and command status "4" from the first failure remains.
TEST(ExecuteCommand, OnlyTheFirstFailureOfAChainIsSent) {
    CountingBMICDevice failing({false, 0, 4, 2, 3, 0x11, 1});
    CountingBMICDevice later({false, 170, 0, 0, 0, 0, 0});
    Core::OperationReturn result;
    Command first, second, third;
    EXPECT_FALSE(Operations::ExecuteCommand(first, failing, result));
    EXPECT_FALSE(Operations::ExecuteCommand(second, later, result));
    CountingController controller({false, 170, 0, 0, 0, 0, 0});
    EXPECT_FALSE(Operations::ExecuteCommand(third, &controller, result));
    EXPECT_EQ(failing.sends, 1);
    EXPECT_EQ(later.sends, 0);
    EXPECT_EQ(controller.sends, 0);
    EXPECT_FALSE(result.HasAttribute(QM::ATTR_NAME_LOW_LEVEL_STATUS));
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_COMMAND_STATUS), "4");
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_FAILURE);
}

// The cast selects the controller-pointer overload. A null controller returns false and marks the
// result as failure.
TEST(ExecuteCommand, NoControllerSendsNothingAndFails) {
    Core::OperationReturn result;
    Command command;
    EXPECT_FALSE(Operations::ExecuteCommand(command, static_cast<Schema::ArrayController*>(nullptr),
                                            result));
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_FAILURE);
}

// ---- a small hand-built tree ------------------------------------------------

// A plain tree node: a key of its own, a type and a deleted mark the test sets.
class Node : public Core::DeviceComposite {
public:
    // Sets the type attribute that FindPhysicalDrives and FindDevices match on.
    Node(const std::string& key, const std::string& type) : key(key) {
        SetAttribute(Core::Attribute(QM::ATTR_NAME_TYPE, Core::AttributeValue(type)));
    }
    // Driven only by gone, which a test flips to hide this node.
    bool IsNotDeleted() override { return !gone; }
    // Identity is by key alone; attributes and position in the tree are ignored.
    bool IsSameDevice(Core::Device& other) override { return other.GetKey() == key; }
    std::string GetKey() override { return key; }
    // Copy-constructs from *this, so the copy carries key and gone as they are now.
    DevicePtr Clone() override { return DevicePtr(new Node(*this)); }
    // Ignores the visitor and always returns the perform-not-reachable status.
    Core::OperationReturn Accept(Core::VisitorDevice&) override {
        return Core::OperationReturn(QM::ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    }

    std::string key;
    bool gone = false;
};

// Returns the child so callers can hang deeper levels off it.
DevicePtr Add(const DevicePtr& parent, const std::string& key, const std::string& type) {
    DevicePtr node(new Node(key, type));
    parent->AddDevice(node);
    return node;
}

void SetAttribute(const DevicePtr& device, const char* name, const std::string& value) {
    device->SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Keeps list order, so tests can check the order of traversal as well as the members.
std::vector<std::string> Keys(Core::DeviceList list) {
    std::vector<std::string> keys;
    for (auto it = list.Begin(); it != list.End(); ++it) {
        keys.push_back((*it)->GetKey());
    }
    return keys;
}

// Tree: c holds a and d3; a holds d1 and cage; cage holds d2. Depth-first order yields d1, d2, d3,
// because d2 under cage comes before d3, the later child of c. A type search matches the starting
// node c itself.
TEST(FindDevices, DepthFirstAndADeletedDeviceHidesItsSubtree) {
    DevicePtr controller(new Node("c", AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER));
    DevicePtr array = Add(controller, "a", "ATTR_VALUE_TYPE_ARRAY");
    Add(array, "d1", PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
    DevicePtr cage = Add(array, "cage", "ATTR_VALUE_TYPE_DRIVE_CAGE");
    Add(cage, "d2", PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
    Add(controller, "d3", PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
    EXPECT_EQ(Keys(Operations::FindPhysicalDrives(controller)),
              (std::vector<std::string>{"d1", "d2", "d3"}));
    EXPECT_EQ(Keys(Operations::FindDevices(
                  controller, Common::pair<std::string, Core::AttributeValue>(
                                  QM::ATTR_NAME_TYPE, Core::AttributeValue(std::string(
                                                          AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER))))),
              (std::vector<std::string>{"c"}));

    // Only cage is marked. d2 still disappears from the result, because a deleted node hides its
    // whole subtree.
    static_cast<Node&>(*cage).gone = true;
    EXPECT_EQ(Keys(Operations::FindPhysicalDrives(controller)),
              (std::vector<std::string>{"d1", "d3"}));
    // A null start yields an empty list.
    EXPECT_TRUE(Keys(Operations::FindPhysicalDrives(DevicePtr())).empty());
}

// ---- generic filters --------------------------------------------------------

struct Verdict {
    // A filter outcome reduced to strings, with "-" for an absent reason or comment.
    bool available;
    std::string reason;
    std::string comment;
    // Needed by EXPECT_EQ; operator<< below prints both sides when they differ.
    bool operator==(const Verdict& o) const {
        return available == o.available && reason == o.reason && comment == o.comment;
    }
};

std::ostream& operator<<(std::ostream& out, const Verdict& v) {
    return out << (v.available ? "available" : "refused") << " [" << v.reason << "] [" << v.comment
               << "]";
}

Verdict Read(const Core::FilterReturn& r) {
    return {r.IsAvailable(),
            r.HasAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON)
                ? r.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON)
                : "-",
            r.HasAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON_COMMENT)
                ? r.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON_COMMENT)
                : "-"};
}

// Admission carries neither a reason nor a comment.
const Verdict kAdmit{true, "-", "-"};
// Comment texts are compared word for word, so any change to a filter's message must change these
// constants.
const Verdict kStatusNotOk{false, QM::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK,
                           "Controller attr ATTR_NAME_STATUS is not OK"};
const Verdict kOfa{false, QM::ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE,
                   "The controller is performing Online Firmware Activation or delay <= 1 "
                   "minute, config changes are disabled."};
const Verdict kHbaMode{
    false, QM::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE,
    "Controller is in HBA mode, or scheduled to be in HBA mode after the next reboot"};
const Verdict kMismatch{false, QM::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_HAS_MISMATCHED_PORTS,
                        "The controller has connected physical drives with mismatched port "
                        "modes."};

// A controller with a logical drive below it; the filters are asked about
// the logical drive, so they must climb to the controller.
struct Tree {
    DevicePtr root = DevicePtr(new Node("root", "ATTR_VALUE_TYPE_MOD_ROOT"));
    DevicePtr controller = Add(root, "c", AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
    DevicePtr array = Add(controller, "a", "ATTR_VALUE_TYPE_ARRAY");
    DevicePtr logical = Add(array, "l", "ATTR_VALUE_TYPE_LOGICAL_DRIVE");
};

// Only the exact OK value admits. An absent status, a NOT_OK status and a value with a trailing
// space all refuse. Asking through the logical drive and asking the controller directly give the
// same verdict.
TEST(GenericFilters, ControllerStatus) {
    struct Row {
        const char* status; // null: absent
        Verdict verdict;
    };
    const Row rows[] = {
        {nullptr, kStatusNotOk},
        {AC::ATTR_VALUE_STATUS_OK, kAdmit},
        {"ATTR_VALUE_STATUS_NOT_OK", kStatusNotOk},
        {"ATTR_VALUE_STATUS_OK ", kStatusNotOk},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status == nullptr ? "(absent)" : row.status);
        Tree tree;
        if (row.status != nullptr) {
            SetAttribute(tree.controller, QM::ATTR_NAME_STATUS, row.status);
        }
        Operations::FilterControllerStatusNoEncryptionLockoutCheck filter;
        EXPECT_EQ(Read(filter.Evaluate(tree.logical)), row.verdict);
        EXPECT_EQ(Read(filter.Evaluate(tree.controller)), row.verdict);
    }
}

// The constructor argument changes only INITIATE_PENDING: 0 admits it and 1 refuses it. Absent,
// not-running, not-enabled and delaying states admit; active phases and UNKNOWN refuse.
TEST(GenericFilters, OFAStatusByRefuseInitiatePending) {
    struct Row {
        const char* status; // null: absent
        Verdict keepPending, refusePending;
    };
    const Row rows[] = {
        {nullptr, kAdmit, kAdmit},
        {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING", kAdmit, kAdmit},
        {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_FAILED", kAdmit, kAdmit},
        {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_ABORTED", kAdmit, kAdmit},
        {"ATTR_VALUE_OFA_STATUS_NOT_ENABLED", kAdmit, kAdmit},
        {"ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING", kAdmit, kAdmit},
        {"ATTR_VALUE_OFA_STATUS_INITIATE_PENDING", kAdmit, kOfa},
        {"ATTR_VALUE_OFA_STATUS_FLUSHING", kOfa, kOfa},
        {"ATTR_VALUE_OFA_STATUS_PAUSING_BKGND", kOfa, kOfa},
        {"ATTR_VALUE_OFA_STATUS_FINAL_CHECK", kOfa, kOfa},
        {"ATTR_VALUE_OFA_STATUS_HOST_CALMING", kOfa, kOfa},
        {"ATTR_VALUE_OFA_STATUS_METADATA_PREP", kOfa, kOfa},
        {"ATTR_VALUE_OFA_STATUS_RESETTING", kOfa, kOfa},
        {"ATTR_VALUE_OFA_STATUS_UNKNOWN", kOfa, kOfa},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status == nullptr ? "(absent)" : row.status);
        Tree tree;
        if (row.status != nullptr) {
            SetAttribute(tree.controller, AC::ATTR_NAME_OFA_STATUS, row.status);
        }
        Operations::FilterOFAStatus keep(0), refuse(1);
        EXPECT_EQ(Read(keep.Evaluate(tree.logical)), row.keepPending);
        EXPECT_EQ(Read(refuse.Evaluate(tree.logical)), row.refusePending);
    }
}

// HBA mode, or HBA enabled for after reboot, refuses before any port check. With mixed-mode
// support, the first drive whose status is not failed and whose ports mismatch refuses. A drive
// with no ports-match attribute admits. Without mixed support, drives are not examined.
TEST(GenericFilters, HBAModeAndMismatchedPorts) {
    struct DriveRow {
        const char* status;
        const char* portsMatch; // null: absent
    };
    struct Row {
        const char* what;
        const char* mode;
        bool hbaEnabled, mixed;
        std::vector<DriveRow> drives;
        Verdict verdict;
    };
    const char* const failed = PD::ATTR_VALUE_STATUS_FAILED;
    const char* const ok = PD::ATTR_VALUE_STATUS_OK;
    const char* const match = PD::ATTR_VALUE_DRIVE_PORTS_MATCH_TRUE;
    const char* const mismatch = PD::ATTR_VALUE_DRIVE_PORTS_MATCH_FALSE;
    const std::vector<Row> rows = {
        {"plain RAID mode", AC::ATTR_VALUE_CONTROLLER_MODE_RAVELIN, false, false, {}, kAdmit},
        {"no mode at all", nullptr, false, false, {}, kAdmit},
        {"HBA mode", AC::ATTR_VALUE_CONTROLLER_MODE_HBA, false, false, {}, kHbaMode},
        {"HBA mode beats the port check",
         AC::ATTR_VALUE_CONTROLLER_MODE_HBA,
         false,
         true,
         {{ok, mismatch}},
         kHbaMode},
        {"HBA after the next reboot",
         AC::ATTR_VALUE_CONTROLLER_MODE_MIXED,
         true,
         false,
         {},
         kHbaMode},
        {"mixed: a failed mismatched drive before a good one",
         AC::ATTR_VALUE_CONTROLLER_MODE_MIXED,
         false,
         true,
         {{failed, mismatch}, {ok, match}, {ok, nullptr}},
         kAdmit},
        {"mixed: the first working mismatched drive refuses",
         AC::ATTR_VALUE_CONTROLLER_MODE_MIXED,
         false,
         true,
         {{failed, mismatch}, {ok, match}, {ok, mismatch}},
         kMismatch},
        {"mismatch without mixed-mode support is not looked at",
         AC::ATTR_VALUE_CONTROLLER_MODE_MIXED,
         false,
         false,
         {{ok, mismatch}},
         kAdmit},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Tree tree;
        if (row.mode != nullptr) {
            SetAttribute(tree.controller, AC::ATTR_NAME_CONTROLLER_MODE, row.mode);
        }
        // Both flags are always written as an explicit true or false value, never left absent.
        SetAttribute(tree.controller, AC::ATTR_NAME_HBA_MODE_ENABLED,
                     row.hbaEnabled ? AC::ATTR_VALUE_HBA_MODE_ENABLED_TRUE
                                    : AC::ATTR_VALUE_HBA_MODE_ENABLED_FALSE);
        SetAttribute(tree.controller, AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED,
                     row.mixed ? AC::ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE
                               : AC::ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_FALSE);
        // Names drives d0, d1 and so on, in row order, under the array.
        int n = 0;
        for (const DriveRow& d : row.drives) {
            DevicePtr drive =
                Add(tree.array, "d" + std::to_string(n++), PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
            SetAttribute(drive, QM::ATTR_NAME_STATUS, d.status);
            if (d.portsMatch != nullptr) {
                SetAttribute(drive, PD::ATTR_NAME_DRIVE_PORTS_MATCH, d.portsMatch);
            }
        }
        Operations::FilterControllerStatusHBAMode filter;
        EXPECT_EQ(Read(filter.Evaluate(tree.logical)), row.verdict);
    }
}

// Both a drive under a non-controller node and a null pointer make the status filter refuse and
// the OFA and HBA filters admit.
TEST(GenericFilters, ADeviceWithoutAController) {
    // Under a host bus adapter, or with no parent at all: the status filter
    // has no OK status to find, the other two have nothing to refuse.
    DevicePtr root(new Node("root", "ATTR_VALUE_TYPE_MOD_ROOT"));
    DevicePtr hba = Add(root, "h", "ATTR_VALUE_TYPE_HBA");
    DevicePtr drive = Add(hba, "d", PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
    for (const DevicePtr& device : {drive, DevicePtr()}) {
        Operations::FilterControllerStatusNoEncryptionLockoutCheck status;
        Operations::FilterOFAStatus ofa(1);
        Operations::FilterControllerStatusHBAMode hbaMode;
        EXPECT_EQ(Read(status.Evaluate(device)), kStatusNotOk);
        EXPECT_EQ(Read(ofa.Evaluate(device)), kAdmit);
        EXPECT_EQ(Read(hbaMode.Evaluate(device)), kAdmit);
    }
}

// The climb also stops at a failed-controller type, so its HBA mode refuses the drive.
TEST(GenericFilters, FailedControllerIsTheOneAsked) {
    DevicePtr root(new Node("root", "ATTR_VALUE_TYPE_MOD_ROOT"));
    DevicePtr failedController = Add(root, "f", "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER");
    DevicePtr drive = Add(failedController, "d", PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
    SetAttribute(failedController, AC::ATTR_NAME_CONTROLLER_MODE,
                 AC::ATTR_VALUE_CONTROLLER_MODE_HBA);
    Operations::FilterControllerStatusHBAMode hbaMode;
    EXPECT_EQ(Read(hbaMode.Evaluate(drive)), kHbaMode);
}

// Each Then receives a builder lambda. Built counts show that filters after the first refusal are
// never constructed: a status refusal builds 1 and an OFA refusal builds 2. An admitting chain
// leaves the result with zero attributes.
TEST(GenericFilters, AChainStopsAtTheFirstRefusal) {
    struct Row {
        const char* what;
        const char* status;
        const char* ofa;
        const char* mode;
        Verdict verdict;
        int built; // generic filters built
    };
    const Row rows[] = {
        {"all admit", AC::ATTR_VALUE_STATUS_OK, nullptr, nullptr, kAdmit, 3},
        {"status refuses first", "ATTR_VALUE_STATUS_NOT_OK", "ATTR_VALUE_OFA_STATUS_FLUSHING",
         AC::ATTR_VALUE_CONTROLLER_MODE_HBA, kStatusNotOk, 1},
        {"OFA refuses second", AC::ATTR_VALUE_STATUS_OK, "ATTR_VALUE_OFA_STATUS_FLUSHING",
         AC::ATTR_VALUE_CONTROLLER_MODE_HBA, kOfa, 2},
        {"HBA mode refuses last", AC::ATTR_VALUE_STATUS_OK, nullptr,
         AC::ATTR_VALUE_CONTROLLER_MODE_HBA, kHbaMode, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Tree tree;
        // Status is always set here, unlike OFA and mode, which stay absent when null.
        SetAttribute(tree.controller, QM::ATTR_NAME_STATUS, row.status);
        if (row.ofa != nullptr) {
            SetAttribute(tree.controller, AC::ATTR_NAME_OFA_STATUS, row.ofa);
        }
        if (row.mode != nullptr) {
            SetAttribute(tree.controller, AC::ATTR_NAME_CONTROLLER_MODE, row.mode);
        }
        int built = 0;
        Operations::FilterChain chain(tree.logical);
        chain
            .Then([&] {
                ++built;
                return Operations::FilterControllerStatusNoEncryptionLockoutCheck();
            })
            .Then([&] {
                ++built;
                return Operations::FilterOFAStatus(0);
            })
            .Then([&] {
                ++built;
                return Operations::FilterControllerStatusHBAMode();
            });
        EXPECT_EQ(Read(chain.Result()), row.verdict);
        EXPECT_EQ(built, row.built);
        if (row.verdict.available) {
            EXPECT_EQ(chain.Result().AttributeCount(), 0u);
        }
    }
    // The typed form builds each filter default-constructed.
    Tree tree;
    Operations::FilterChain plain(tree.logical);
    // The tree has no status, so the first filter's verdict decides: the OFA filter admits on an
    // absent status and the status filter refuses, giving kStatusNotOk.
    plain.Then<Operations::FilterOFAStatus>()
        .Then<Operations::FilterControllerStatusNoEncryptionLockoutCheck>();
    EXPECT_EQ(Read(plain.Result()), kStatusNotOk);
}

} // namespace
