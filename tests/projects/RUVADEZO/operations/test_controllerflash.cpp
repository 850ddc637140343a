/*
 * Tests the controller status filter and the controller firmware flash operation, first on bare
 * device trees with attributes set by hand and then round trip against a simulated machine loaded
 * from a JSON fixture. Each test builds a controller under a root and sets string attributes on
 * it. It then either evaluates a filter, asks for capabilities, or performs the flash operation
 * through Perform, which turns a string map into action arguments. In the round-trip tests a
 * CountingDeviceIo declared in the test collects each sent CDB, so the tests check the commands,
 * their order and their bytes. Versions then reads the current and pending firmware versions back
 * with a direct identify command.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/filtercontrollerstatus.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;

// Sets every attribute as a string, including type, status and the boolean-like values, so each
// value here is a full attribute-value name rather than a bool.
void Set(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

// Each row is checked on the controller and on a drive added below it, and both must give the same
// verdict. This shows the filter reaches the controller from a child device and does not judge the
// drive by its own attributes.
TEST(ControllerFlashStatusFilter, RefusalsInOrderOnTheControllerAndADriveBelowIt) {
    // Every pointer field is optional, so one table covers absent attributes, explicit FALSE
    // values and each refusal. A null comment means the comment text is not checked for that row.
    struct Row {
        const char* status;  // null: absent
        const char* locked;  // null: absent
        const char* waiting; // null: absent
        const char* reason;  // null: available
        const char* comment;
    };
    const Row rows[] = {
        {"ATTR_VALUE_STATUS_OK", nullptr, nullptr, nullptr, nullptr},
        {"ATTR_VALUE_STATUS_OK", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_FALSE",
         "ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD_FALSE", nullptr,
         nullptr},
        {"ATTR_VALUE_STATUS_OK", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE", nullptr,
         "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED",
         "The controller is locked due to a missing Encryption boot password - "
         "(pBootPasswordStatus->wStatus & BIT1)"},
        {"ATTR_VALUE_STATUS_OK", nullptr,
         "ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD_TRUE",
         "ATTR_VALUE_UNAVAILABLE_REASON_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD",
         "The Controller is waiting for the user to input the adapter password"},
        // The lock is reported before the password wait.
        {"ATTR_VALUE_STATUS_OK", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE",
         "ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD_TRUE",
         "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED", nullptr},
        // A status that is not OK stands over both encryption refusals.
        {"ATTR_VALUE_STATUS_FAILED", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE",
         "ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD_TRUE",
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK",
         "Controller attr ATTR_NAME_STATUS is not OK"},
        {nullptr, "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE", nullptr,
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK", nullptr},
    };
    for (const Row& row : rows) {
        // Each row gets a fresh controller and root, so no attribute set by an earlier row can
        // leak into the next verdict.
        Common::shared_ptr<Schema::ArrayController> controller(
            new Schema::ArrayController("c", 32, 128, "K"));
        Set(*controller, QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        // The controller is added to a root before evaluation, so the filter sees it inside a tree
        // as it would in normal use.
        DevicePtr root = Schema::ModRoot::Create();
        root->AddDevice(controller);
        // With status left unset, as in the last row, the filter still refuses with STATUS_NOT_OK
        // even though only the lock is set, so a missing status counts the same as a failed one.
        if (row.status != nullptr) {
            Set(*controller, QM::ATTR_NAME_STATUS, row.status);
        }
        if (row.locked != nullptr) {
            Set(*controller, AC::ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED, row.locked);
        }
        if (row.waiting != nullptr) {
            Set(*controller, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD,
                row.waiting);
        }
        // The drive is added after all controller attributes are set; the filter must pick them up
        // through the parent link alone.
        DevicePtr drive(new Schema::PhysicalDrive("d", 1, 0, 0));
        controller->AddDevice(drive);
        // DevicePtr(controller) converts the typed controller pointer so both entries share one
        // element type for the braced list.
        for (const DevicePtr& device : {DevicePtr(controller), drive}) {
            // The trace names the expected reason and which of the two devices was evaluated, so a
            // failure shows which half of the pair broke.
            SCOPED_TRACE(std::string(row.reason ? row.reason : "available") +
                         (device == drive ? " on the drive" : " on the controller"));
            Operations::FilterControllerStatus filter;
            Core::FilterReturn verdict = Core::Filter::Evaluate(filter, device);
            // Availability must match exactly: every row without a reason must be available and
            // every row with one must be refused.
            EXPECT_EQ(verdict.IsAvailable(), row.reason == nullptr);
            if (row.reason != nullptr) {
                EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON), row.reason);
            }
            if (row.comment != nullptr) {
                EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON_COMMENT),
                          row.comment);
            }
        }
    }
}

// A drive with no controller above it and a null device both get the same STATUS_NOT_OK refusal as
// a controller whose status is missing.
TEST(ControllerFlashStatusFilter, NoControllerOrNoDeviceIsRefusedAsStatusNotOk) {
    DevicePtr lone(new Schema::PhysicalDrive("d", 1, 0, 0));
    // DevicePtr() is an empty pointer, so the filter must cope with no device at all and still
    // return a refusal rather than fail.
    for (const DevicePtr& device : {lone, DevicePtr()}) {
        Operations::FilterControllerStatus filter;
        Core::FilterReturn verdict = Core::Filter::Evaluate(filter, device);
        EXPECT_FALSE(verdict.IsAvailable());
        EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
                  "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK");
    }
}

} // namespace

// ---- the flash operation ------------------------------------------------------

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/RUVADEZO/operations/writeflasharraycontrollerfirmware.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "sim/Machine.h"

#include "tests/fixtures/CommandLayerSupport.h"
#include "tests/fixtures/testEnvironment.h"
#include <nlohmann/json.hpp>

namespace {

namespace RC = Interface::RuvadEzo::ArrayController;
using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;
using Args = std::map<std::string, std::string>;

// The reason list of a result, its elements joined by blanks.
std::string Reasons(const Core::OperationReturn& result) {
    std::string out;
    const Core::AttributeValue::List list =
        result.GetAttributeValue(QM::ATTR_NAME_VALIDATE_FAILURE_REASON).ToList();
    for (const Core::AttributeValue& v : list) {
        out += (out.empty() ? "" : " ") + v.ToString();
    }
    return out;
}

// Each call creates a new operation, so arguments added by one test never carry into another.
OperationPtr NewFlash() {
    return DeviceOperationCreator<Operations::WriteFlashArrayControllerFirmware>().Create();
}

// std::map iterates in key order, so arguments are added sorted by name whatever the order of the
// initializer. Each one is added as an action value and the operation runs on the controller.
Core::OperationReturn Perform(Core::Device& controller, const Args& args) {
    OperationPtr op = NewFlash();
    for (const auto& a : args) {
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, a.first,
                        Core::AttributeValue(a.second));
    }
    return controller.PerformOperation(op);
}

// A controller in a tree of its own, with the attributes given.
struct Tree {
    // Members are initialized in declaration order before this body runs, so root already exists
    // when the controller is added to it below.
    explicit Tree(const std::string& address, const Args& attributes = Args()) {
        controller = Common::shared_ptr<Schema::ArrayController>(
            new Schema::ArrayController(address, 32, 128, "K"));
        // The type is set before the caller's attributes, so an attributes entry for
        // ATTR_NAME_TYPE would overwrite it.
        Set(*controller, QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        for (const auto& a : attributes) {
            Set(*controller, a.first.c_str(), a.second);
        }
        // Adding the controller to root gives it a parent tree; the Tree object keeps root alive
        // for as long as the test uses the controller.
        root->AddDevice(controller);
    }
    DevicePtr root = Schema::ModRoot::Create();
    Common::shared_ptr<Schema::ArrayController> controller;
};

// Support plus enabled is the base that the later activation tests extend; without both, the
// activation commands are refused before any command is sent.
const Args kOfaOn = {
    {AC::ATTR_NAME_CONTROLLER_OFA_SUPPORTED, "ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_TRUE"},
    {AC::ATTR_NAME_CONTROLLER_OFA_ENABLED, "ATTR_VALUE_CONTROLLER_OFA_ENABLED_TRUE"}};

// The flash operation's own filter refuses a firmware-locked controller. For a type other than
// array controller it reports OPERATION_NOT_APPLICABLE first, even when the lock is also set.
TEST(ControllerFlashOperation, FilterByTypeAndFirmwareLock) {
    struct Row {
        const char* type;
        const char* locked;
        const char* reason; // null: available
    };
    const Row rows[] = {
        {AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER, nullptr, nullptr},
        {AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER, "ATTR_VALUE_ENCRYPTION_FW_LOCKED_FALSE", nullptr},
        {AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER, "ATTR_VALUE_ENCRYPTION_FW_LOCKED_TRUE",
         "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_FW_LOCKED"},
        {"ATTR_VALUE_TYPE_HBA", "ATTR_VALUE_ENCRYPTION_FW_LOCKED_TRUE",
         "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE"},
    };
    for (const Row& row : rows) {
        Tree tree("c");
        // Overwrites the type that the Tree constructor set, so the last row can present a
        // controller of another type.
        Set(*tree.controller, QM::ATTR_NAME_TYPE, row.type);
        if (row.locked != nullptr) {
            Set(*tree.controller, AC::ATTR_NAME_ENCRYPTION_FW_LOCKED, row.locked);
        }
        Core::FilterReturn verdict = Core::EvaluateOperationFilter(*NewFlash(), tree.controller);
        EXPECT_EQ(verdict.IsAvailable(), row.reason == nullptr);
        if (row.reason != nullptr) {
            EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON), row.reason);
        }
    }
    // A null device is refused as not applicable here, unlike the status filter above, which
    // reports STATUS_NOT_OK for the same input.
    Core::FilterReturn none = Core::EvaluateOperationFilter(*NewFlash(), DevicePtr());
    EXPECT_FALSE(none.IsAvailable());
    EXPECT_EQ(none.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
              "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE");
}

// The rows show the rules PublishValidateFailureReasons keeps. A zero first byte publishes nothing
// even with every other bit set. A nonzero first byte publishes a list, which is empty when bytes
// 1 and 2 are zero. Reasons then follow in a fixed order.
TEST(ControllerFlashOperation, ValidateFailureReasonsFromTheAnswerBits) {
    struct Row {
        std::vector<std::uint8_t> answer;
        const char* reasons; // null: not published
    };
    // In the last row byte 2 is 0xC2 = 0x80 | 0x40 | 0x02. With the two bits that are not reasons
    // left out, only 0x02 remains, and the row expects it to give OFA_UNDEFINED.
    const Row rows[] = {
        {{0, 0xFF, 0xFF}, nullptr},
        {{1, 0, 0}, ""},
        {{1, 0x81, 0x24},
         "ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_NOT_ENABLED "
         "ATTR_VALUE_VALIDATE_FAILURE_REASON_COMPONENT_REQUIRES_REBOOT "
         "ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_RUNNING "
         "ATTR_VALUE_VALIDATE_FAILURE_REASON_INVALID_HEADER"},
        // Bits 0x40 and 0x80 of byte 2 are not reasons.
        {{7, 0, 0xC2}, "ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_UNDEFINED"},
    };
    for (const Row& row : rows) {
        Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
        Operations::PublishValidateFailureReasons(row.answer.data(), result);
        // Publishing reasons never changes the success status the result started with; it only
        // adds the list attribute.
        EXPECT_TRUE(result.IsSuccess());
        EXPECT_EQ(result.HasAttribute(QM::ATTR_NAME_VALIDATE_FAILURE_REASON),
                  row.reasons != nullptr);
        if (row.reasons != nullptr) {
            EXPECT_EQ(Reasons(result), row.reasons);
        }
    }
}

// Two kinds of failure are covered. With no image source at all, the operation names the file
// argument as missing. A file that is empty, too large or missing gives a failure with
// FILE_READ_ERROR and an errno attribute.
TEST(ControllerFlashOperation, FileReadFailuresAndMissingSource) {
    // No image source at all, or only half of the buffer pair.
    for (const Args& args : {Args(), Args{{RC::ATTR_NAME_BUFFER_ADDRESS, "4096"}}}) {
        Tree tree("c");
        Core::OperationReturn result = Perform(*tree.controller, args);
        // A buffer address without its size does not count as a source, so the operation still
        // asks for the file name, not the buffer size.
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), "ATTR_NAME_FIRMWARE_FILE_NAME");
    }
    const std::string folder = ::testing::TempDir();
    const std::string empty = folder + "/controller-flash-empty.bin";
    // Opening with ofstream and closing at once creates a zero-length file.
    std::ofstream(empty, std::ios::binary).close();
    // 4 GiB and 100 bytes, sparse: far above what a flash can carry, never
    // read as its first 100 bytes.
    const std::string large = folder + "/controller-flash-large.bin";
    std::ofstream(large, std::ios::binary).close();
    // resize_file extends the file to 2^32 + 100 = 4294967396 bytes without writing data, so the
    // test stays cheap on disk.
    std::filesystem::resize_file(large, (std::uint64_t{1} << 32) + 100);
    for (const std::string& path : {empty, large, folder + "/controller-flash-missing.bin"}) {
        Tree tree("c");
        Core::OperationReturn result =
            Perform(*tree.controller, {{RC::ATTR_NAME_FIRMWARE_FILE_NAME, path}});
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_FAILURE);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_OPERATION_FAILURE_REASON),
                  "ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_READ_ERROR");
        EXPECT_TRUE(result.HasAttribute(QM::ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO));
    }
    // The temporary files are removed only at the end; a failed EXPECT does not return early, so
    // this cleanup still runs.
    std::remove(empty.c_str());
    std::remove(large.c_str());
}

// Each row has one bad argument, and the result must name exactly that argument with
// ARGUMENT_INVALID.
TEST(ControllerFlashOperation, UnknownCommandAndBadBufferArgumentsAreInvalid) {
    static const std::uint8_t image[4] = {1, 2, 3, 4};
    // The address of a static array is a real, nonzero pointer in decimal, so in the rows that use
    // it only the size is wrong.
    const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(image));
    struct Row {
        Args args;
        const char* argument;
    };
    // Address "0" and "x1" fail as addresses. Size "0" is empty. 1073725441 = 65535 * 16384 + 1
    // needs 65536 segments of 16384 bytes, one more than a 16-bit count holds. 4294967296 is 2^32.
    const Row rows[] = {
        {{{RC::ATTR_NAME_CMD, "ATTR_VALUE_CMD_FLASH_EVERYTHING"}}, "ATTR_NAME_CMD"},
        {{{RC::ATTR_NAME_BUFFER_ADDRESS, "0"}, {RC::ATTR_NAME_BUFFER_SIZE, "4"}},
         "ATTR_NAME_BUFFER_ADDRESS"},
        {{{RC::ATTR_NAME_BUFFER_ADDRESS, "x1"}, {RC::ATTR_NAME_BUFFER_SIZE, "4"}},
         "ATTR_NAME_BUFFER_ADDRESS"},
        {{{RC::ATTR_NAME_BUFFER_ADDRESS, address}, {RC::ATTR_NAME_BUFFER_SIZE, "0"}},
         "ATTR_NAME_BUFFER_SIZE"},
        // 65536 segments: the 16-bit counter would wrap.
        {{{RC::ATTR_NAME_BUFFER_ADDRESS, address}, {RC::ATTR_NAME_BUFFER_SIZE, "1073725441"}},
         "ATTR_NAME_BUFFER_SIZE"},
        {{{RC::ATTR_NAME_BUFFER_ADDRESS, address}, {RC::ATTR_NAME_BUFFER_SIZE, "4294967296"}},
         "ATTR_NAME_BUFFER_SIZE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.argument);
        // No address: a send would fail differently, so nothing was sent.
        Tree tree("c");
        Core::OperationReturn result = Perform(*tree.controller, row.args);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), row.argument);
        EXPECT_FALSE(result.HasAttribute(QM::ATTR_NAME_LOW_LEVEL_STATUS));
    }
}

// ACTIVATION refusal with OFA_RUNNING depends on both the status and the command. Abort is never
// refused this way. Validate is refused only while initiate is pending or flushing. Simple flash,
// initiate and soft reset are also refused while initiate is delaying.
TEST(ControllerFlashOperation, RefusedWhileActivationRunsOrIsPending) {
    struct Row {
        const char* status;
        bool refuseSimpleInitiateReset, refuseValidate;
    };
    const Row rows[] = {
        {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING", false, false},
        {"ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING", true, false}, // pending only
        {"ATTR_VALUE_OFA_STATUS_INITIATE_PENDING", true, true},   // pending and running
        {"ATTR_VALUE_OFA_STATUS_FLUSHING", true, true},
    };
    // The null entry sends no CMD argument at all, so the operation's default path is checked too.
    const char* const commands[] = {nullptr,
                                    RC::ATTR_VALUE_CMD_SIMPLE_FLASH,
                                    RC::ATTR_VALUE_CMD_OFA_INITIATE,
                                    RC::ATTR_VALUE_CMD_OFA_SOFT_RESET,
                                    RC::ATTR_VALUE_CMD_OFA_VALIDATE,
                                    RC::ATTR_VALUE_CMD_OFA_ABORT};
    for (const Row& row : rows) {
        for (const char* cmd : commands) {
            SCOPED_TRACE(std::string(row.status) + " " + (cmd ? cmd : "(none)"));
            // Without support the OFA commands fail before sending: nothing
            // here reaches a device.
            Tree tree("c", {{AC::ATTR_NAME_OFA_STATUS, row.status}});
            Args args;
            if (cmd != nullptr) {
                args[RC::ATTR_NAME_CMD] = cmd;
            }
            const bool isValidate =
                cmd != nullptr && std::string(cmd) == RC::ATTR_VALUE_CMD_OFA_VALIDATE;
            const bool isAbort = cmd != nullptr && std::string(cmd) == RC::ATTR_VALUE_CMD_OFA_ABORT;
            // Abort is tested first, so an abort is never expected to be refused, whatever the row
            // says.
            const bool refused = isAbort      ? false
                                 : isValidate ? row.refuseValidate
                                              : row.refuseSimpleInitiateReset;
            // When not refused, the result may still fail for other reasons, such as no image
            // source or no OFA support; only the OFA_RUNNING reason is checked.
            Core::OperationReturn result = Perform(*tree.controller, args);
            EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_OPERATION_FAILURE_REASON) ==
                          "ATTR_VALUE_OPERATION_FAILURE_REASON_OFA_RUNNING",
                      refused);
            if (refused) {
                EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_FAILED");
            }
        }
    }
}

// Without OFA support each activation command reports OFA_NOT_SUPPORTED. With support but not
// enabled it reports DRIVER_NOT_LOADED. Both come back through the validate failure reason list,
// not the operation failure reason.
TEST(ControllerFlashOperation, ActivationRefusedWithoutSupport) {
    struct Row {
        Args attributes;
        const char* reason;
    };
    const Row rows[] = {
        {{}, "ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_NOT_SUPPORTED"},
        {{{AC::ATTR_NAME_CONTROLLER_OFA_SUPPORTED, "ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_TRUE"}},
         "ATTR_VALUE_VALIDATE_FAILURE_REASON_DRIVER_NOT_LOADED"},
    };
    for (const Row& row : rows) {
        for (const char* cmd : {RC::ATTR_VALUE_CMD_OFA_VALIDATE, RC::ATTR_VALUE_CMD_OFA_INITIATE,
                                RC::ATTR_VALUE_CMD_OFA_SOFT_RESET}) {
            SCOPED_TRACE(std::string(row.reason) + " " + cmd);
            Tree tree("c", row.attributes);
            Core::OperationReturn result = Perform(*tree.controller, {{RC::ATTR_NAME_CMD, cmd}});
            EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_FAILURE);
            EXPECT_EQ(Reasons(result), row.reason);
        }
    }
    // Supported and enabled, but no soft reset: refused before sending.
    Tree tree("c", kOfaOn);
    Core::OperationReturn result =
        Perform(*tree.controller, {{RC::ATTR_NAME_CMD, RC::ATTR_VALUE_CMD_OFA_SOFT_RESET}});
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_FAILED");
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_OPERATION_FAILURE_REASON),
              "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED");
}

// Every non-numeric, negative, suffixed or empty delay must be rejected with ARGUMENT_INVALID
// naming the delay argument, before any command is built.
TEST(ControllerFlashOperation, InitiateDelayThatIsNoNumberIsRefusedBeforeSending) {
    // Read as no delay at all before, which activates at once.
    for (const char* delay : {"ten", "-1", "30s", ""}) {
        SCOPED_TRACE(delay);
        Tree tree("c", kOfaOn);
        Core::OperationReturn result =
            Perform(*tree.controller, {{RC::ATTR_NAME_CMD, RC::ATTR_VALUE_CMD_OFA_INITIATE},
                                       {RC::ATTR_NAME_OFA_INITIATE_DELAY, delay}});
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME),
                  RC::ATTR_NAME_OFA_INITIATE_DELAY);
    }
}

// The values of the command class of the capabilities, in order.
std::vector<std::string> CommandValues(const Common::shared_ptr<Core::Capability>& root) {
    // Only the child whose attribute name is CMD is read, and each of its children gives one
    // command value in tree order. Other classes, such as the buffer and file classes, are
    // skipped.
    std::vector<std::string> out;
    for (auto c = root->ChildrenBegin(); c != root->ChildrenEnd(); ++c) {
        if ((*c)->GetAttribute(QM::ATTR_NAME_ATTRIBUTE_NAME) != RC::ATTR_NAME_CMD) {
            continue;
        }
        for (auto v = (*c)->ChildrenBegin(); v != (*c)->ChildrenEnd(); ++v) {
            out.push_back((*v)->GetAttribute(RC::ATTR_NAME_CMD));
        }
    }
    return out;
}

// Gives the attribute name of each top-level capability class, in the order the operation added
// them.
std::vector<std::string> RootClasses(const Common::shared_ptr<Core::Capability>& root) {
    std::vector<std::string> out;
    for (auto c = root->ChildrenBegin(); c != root->ChildrenEnd(); ++c) {
        out.push_back((*c)->GetAttribute(QM::ATTR_NAME_ATTRIBUTE_NAME));
    }
    return out;
}

// Capabilities follow the OFA state. Without OFA only simple flash is offered. Idle with soft
// reset and TOFU support adds a TOFU class and the validate, initiate and soft-reset commands. A
// pending initiate leaves only the CMD class with abort.
TEST(ControllerFlashOperation, CapabilitiesByActivationState) {
    struct Row {
        const char* name;
        Args attributes;
        std::vector<std::string> classes, commands;
    };
    // Each row's attribute set is built on kOfaOn, so support and enabled are set in both the
    // pending and idle rows.
    Args pending = kOfaOn;
    pending[AC::ATTR_NAME_OFA_STATUS] = "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING";
    Args idleWithReset = kOfaOn;
    idleWithReset[AC::ATTR_NAME_OFA_STATUS] = "ATTR_VALUE_OFA_STATUS_NOT_RUNNING";
    idleWithReset[AC::ATTR_NAME_CONTROLLER_OFA_SOFT_RESET_SUPPORTED] =
        "ATTR_VALUE_CONTROLLER_OFA_SOFT_RESET_SUPPORTED_TRUE";
    idleWithReset[AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY] =
        "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN";
    idleWithReset[AC::ATTR_NAME_IS_TOFU_SUPPORTED] = "ATTR_VALUE_IS_TOFU_SUPPORTED_TRUE";
    const Row rows[] = {
        {"no OFA",
         {},
         {"ATTR_NAME_BUFFER_ADDRESS", "ATTR_NAME_FIRMWARE_FILE_NAME", "ATTR_NAME_CMD"},
         {"ATTR_VALUE_CMD_SIMPLE_FLASH"}},
        {"idle, soft reset and TOFU",
         idleWithReset,
         {"ATTR_NAME_BUFFER_ADDRESS", "ATTR_NAME_FIRMWARE_FILE_NAME", "ATTR_NAME_TOFU",
          "ATTR_NAME_CMD"},
         {"ATTR_VALUE_CMD_OFA_VALIDATE", "ATTR_VALUE_CMD_SIMPLE_FLASH",
          "ATTR_VALUE_CMD_OFA_INITIATE", "ATTR_VALUE_CMD_OFA_SOFT_RESET"}},
        {"initiate pending (running)", pending, {"ATTR_NAME_CMD"}, {"ATTR_VALUE_CMD_OFA_ABORT"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tree tree("c", row.attributes);
        // The capability tree is asked of a fresh operation for each row, with the controller
        // passed in so its attributes can shape the result.
        Common::shared_ptr<Core::Capability> root = NewFlash()->GetCapabilities(tree.controller);
        EXPECT_EQ(RootClasses(root), row.classes);
        EXPECT_EQ(CommandValues(root), row.commands);
    }
}

// One collect-buffer segment of `size` bytes with the given request word.
class CollectBufferTestCommand : public SetControllerCommand<CollectBufferTrait> {
public:
    // Builds a single segment command directly, bypassing the flash operation. The out-of-order
    // test uses it to choose segment numbers and counts that the operation would never send.
    CollectBufferTestCommand(std::uint32_t word, std::uint32_t size)
        : SetControllerCommand<CollectBufferTrait>(word, 0, 0, Buffer::MakeRaw(size)) {}
};

// Narrows each int to a byte, so expected CDBs can be written as plain integer lists and compared
// with the recorded vectors.
std::vector<std::uint8_t> Cdb(std::initializer_list<int> bytes) {
    std::vector<std::uint8_t> out;
    for (int b : bytes) {
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}

// Controllers of flash-controller.json (image 16385 bytes, new version
// "2.50", current "1.00"): Scsi0 plain; Scsi1-3 security answers 01 01,
// 02 00, 01 00; Scsi4 fails segment 3 of 5; Scsi5 refuses the activation
// requests; Scsi6 has "2.50" pending.
class ControllerFlashRoundTrip : public ::testing::Test {
protected:
    // The command cache is reset on both sides of each test, so no test starts with cache state
    // left by another.
    void SetUp() override {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/flash-controller.json");
        CommandCache::ResetForTesting();
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    // The C++ literal yields a path of the form \\.\ScsiN: with the name flashN, which picks
    // controller N of the loaded machine.
    static std::string Address(int port) {
        return CommandLayerTest::ControllerAddress("\\\\.\\Scsi" + std::to_string(port) + ":",
                                                   "flash" + std::to_string(port));
    }
    // The identify answer's current (5) and pending (9) version fields.
    static std::pair<std::string, std::string> Versions(int port) {
        // Versions builds its own tree and sends identify directly, so its command is not part of
        // the operation under test. Tests that count sends call it only after their counts are
        // checked.
        Tree tree(Address(port));
        SenseControllerCommand<IdentifyControllerTrait> identify;
        identify.Execute(*tree.controller);
        // Bytes 5-8 and 9-12 of the identify answer are read as four characters each. A pending
        // field of four blanks means nothing is pending.
        const std::uint8_t* b = identify.dataBuffer.Bytes();
        return {std::string(reinterpret_cast<const char*>(b + 5), 4),
                std::string(reinterpret_cast<const char*>(b + 9), 4)};
    }
    // The image vector must outlive Perform, since only its address is passed, as a decimal string
    // of the pointer.
    static Args Buffer(const std::vector<std::uint8_t>& image) {
        return {{RC::ATTR_NAME_BUFFER_ADDRESS,
                 std::to_string(reinterpret_cast<std::uintptr_t>(image.data()))},
                {RC::ATTR_NAME_BUFFER_SIZE, std::to_string(image.size())}};
    }
    CommandLayerTest::RecordedSleeps sleeps;
};

// 16385 bytes give two segments: 16384 and 1. Segment CDBs carry the count in byte 4, the index in
// byte 5, and the length big-endian in bytes 7-8. So 0x40 0x00 is 16384 and 0x00 0x01 is 1. The
// buffer road sends two commands before the segments and two after.
TEST_F(ControllerFlashRoundTrip, BufferRoadOrderSegmentsAndPendingImage) {
    CommandLayerTest::CountingDeviceIo io;
    const std::vector<std::uint8_t> image(16385, 0x5A);
    Tree tree(Address(0));
    Core::OperationReturn result = Perform(*tree.controller, Buffer(image));
    EXPECT_TRUE(result.IsSuccess()) << result.GetAttribute(QM::ATTR_NAME_STATUS);
    // ASSERT stops the test here if the count is wrong, so the indexed checks below never read
    // past the end of sent.
    ASSERT_EQ(io.sent.size(), 6u);
    EXPECT_EQ(io.sent[0].cdb, Cdb({0x27, 0, 0, 0, 0, 0, 0x98, 0, 0, 0}));
    EXPECT_EQ(io.sent[1].cdb, Cdb({0x27, 0, 0, 0, 0, 0, 0xD3, 0, 0, 0}));
    EXPECT_EQ(io.sent[2].cdb, Cdb({0x27, 0, 0, 0, 2, 1, 0xD2, 0x40, 0x00, 0}));
    EXPECT_EQ(io.sent[3].cdb, Cdb({0x27, 0, 0, 0, 2, 2, 0xD2, 0x00, 0x01, 0}));
    EXPECT_EQ(io.sent[4].cdb, Cdb({0x27, 0, 0, 0, 0, 0, 0xF7, 0, 0, 0}));
    EXPECT_EQ(io.sent[5].cdb, Cdb({0x27, 0, 0, 0, 0, 0, 0x99, 0, 0, 0}));
    // After a successful flash the old version stays current and the new one is pending.
    EXPECT_EQ(Versions(0), std::make_pair(std::string("1.00"), std::string("2.50")));
}

TEST_F(ControllerFlashRoundTrip, SegmentWordsForOneAndThreeHundredSegments) {
    // One segment of exactly 16384 bytes; the image size the simulated
    // controller wants is not met, so its flash refuses: only the words count.
    CommandLayerTest::CountingDeviceIo io;
    // An image of exactly 16384 bytes fits one segment, so bytes 4 and 5 are both 1.
    const std::vector<std::uint8_t> one(16384, 1);
    Tree tree(Address(0));
    Perform(*tree.controller, Buffer(one));
    ASSERT_GE(io.sent.size(), 3u);
    EXPECT_EQ(io.sent[2].cdb, Cdb({0x27, 0, 0, 0, 1, 1, 0xD2, 0x40, 0x00, 0}));

    // The same tree is reused; clearing sent makes the second operation's commands start at index
    // 0.
    io.sent.clear();
    const std::vector<std::uint8_t> many(300u * 16384u, 2);
    Perform(*tree.controller, Buffer(many));
    // 300 segments plus two commands before and two after give 304 sends, even though the
    // simulated flash refuses this size.
    ASSERT_EQ(io.sent.size(), 2u + 300u + 2u);
    // Index 256 of 300: bytes 2-5 carry nH iH nL iL.
    EXPECT_EQ(io.sent[2 + 255].cdb, Cdb({0x27, 0, 1, 1, 0x2C, 0, 0xD2, 0x40, 0x00, 0}));
}

// The file road sends one more command with opcode 0xD3 between the flash command and the last
// command, unlike the buffer road. A TOFU value of enable sets byte 5 of the flash CDB to 2, while
// disable or no TOFU argument leaves it 0.
TEST_F(ControllerFlashRoundTrip, FlashWordAndOrderOnTheFileRoadWithTofu) {
    const std::string path = ::testing::TempDir() + "/controller-flash-image.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(16385, 'x');
    }
    struct Row {
        const char* tofu; // null: absent
        int word;
    };
    const Row rows[] = {
        {nullptr, 0}, {"ATTR_VALUE_TOFU_DISABLE", 0}, {"ATTR_VALUE_TOFU_ENABLE", 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tofu ? row.tofu : "(absent)");
        CommandLayerTest::CountingDeviceIo io;
        Tree tree(Address(0));
        Args args = {{RC::ATTR_NAME_FIRMWARE_FILE_NAME, path}};
        if (row.tofu != nullptr) {
            args[RC::ATTR_NAME_TOFU] = row.tofu;
        }
        EXPECT_TRUE(Perform(*tree.controller, args).IsSuccess());
        std::vector<int> opcodes;
        for (const auto& s : io.sent) {
            // Byte 6 of each CDB holds the opcode, so collecting it gives the send order.
            opcodes.push_back(s.cdb[6]);
        }
        EXPECT_EQ(opcodes, (std::vector<int>{0x98, 0xD3, 0xD2, 0xD2, 0xF7, 0xD3, 0x99}));
        EXPECT_EQ(io.sent[4].cdb, Cdb({0x27, 0, 0, 0, 0, row.word, 0xF7, 0, 0, 0}));
    }
    std::remove(path.c_str());
}

TEST_F(ControllerFlashRoundTrip, AFailedSegmentStopsTheFlashButNotTheCleanUp) {
    // Five full segments of 16384 bytes; the Scsi4 controller fails the third one.
    const std::vector<std::uint8_t> image(5 * 16384, 3);
    const std::string path = ::testing::TempDir() + "/controller-flash-five.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
    }
    // The security support attribute is set, but the failing third segment stops the operation
    // before its security command would be sent.
    const Args security = {{AC::ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED,
                            "ATTR_VALUE_HARDWARE_SECURITY_COMMAND_SUPPORTED_TRUE"}};
    struct Road {
        const char* name;
        Args args;
        std::vector<int> opcodes;
    };
    // Both roads stop after the third segment and skip the flash command. They still send the
    // final command, and the file road also sends its extra 0xD3 before it.
    const Road roads[] = {
        {"buffer", Buffer(image), {0x98, 0xD3, 0xD2, 0xD2, 0xD2, 0x99}},
        {"file",
         {{RC::ATTR_NAME_FIRMWARE_FILE_NAME, path}},
         {0x98, 0xD3, 0xD2, 0xD2, 0xD2, 0xD3, 0x99}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        CommandLayerTest::CountingDeviceIo io;
        Tree tree(Address(4), security);
        Core::OperationReturn result = Perform(*tree.controller, road.args);
        EXPECT_FALSE(result.IsSuccess());
        // The SCSI sense key from the failed segment is copied into the result as a decimal
        // string.
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_SENSE_KEY), "4");
        std::vector<int> opcodes;
        for (const auto& s : io.sent) {
            opcodes.push_back(s.cdb[6]);
        }
        EXPECT_EQ(opcodes, road.opcodes);
    }
    std::remove(path.c_str());
    // A failed segment leaves no pending image: the pending field stays four blanks.
    EXPECT_EQ(Versions(4).second, "    ");
}

// With security support a command with opcode 0xE3 is sent as the fifth command, at the place of
// the flash command. A refusing answer ends the run with the final command only, for 6 sends. An
// accepting answer is followed by the flash and final commands, for 7. Without support 0xF7 is
// fifth and no security command is sent.
TEST_F(ControllerFlashRoundTrip, SecurityAnswers) {
    const Args security = {{AC::ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED,
                            "ATTR_VALUE_HARDWARE_SECURITY_COMMAND_SUPPORTED_TRUE"}};
    struct Row {
        int port;
        bool supported;
        const char* reason; // null: flashed
        int sends;
    };
    const Row rows[] = {
        {1, true, "ATTR_VALUE_OPERATION_FAILURE_REASON_SECURE_UPDATE_WITH_CACHE_ENABLED", 6},
        {2, true, "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_FIRMWARE", 6},
        {3, true, nullptr, 7},
        {0, true, nullptr, 7},  // no answer of its own: zeros
        {1, false, nullptr, 6}, // not asked without support
    };
    const std::vector<std::uint8_t> image(16385, 9);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.port);
        CommandLayerTest::CountingDeviceIo io;
        Tree tree(Address(row.port), row.supported ? security : Args());
        Core::OperationReturn result = Perform(*tree.controller, Buffer(image));
        EXPECT_EQ(result.IsSuccess(), row.reason == nullptr);
        if (row.reason != nullptr) {
            EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_FAILURE);
            EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_OPERATION_FAILURE_REASON), row.reason);
        }
        ASSERT_EQ(static_cast<int>(io.sent.size()), row.sends);
        // Index 4 is the first command after the two segments, so it holds the security command
        // when supported and the flash command otherwise.
        EXPECT_EQ(io.sent[4].cdb[6], row.supported ? 0xE3 : 0xF7);
        EXPECT_EQ(io.sent.back().cdb[6], 0x99);
        // A security refusal leaves nothing pending; an accepted flash leaves "2.50" pending.
        EXPECT_EQ(Versions(row.port).second, row.reason ? "    " : "2.50");
    }
}

TEST_F(ControllerFlashRoundTrip, PendingImageSurvivesSaveAndLoadAndRestartMakesItCurrent) {
    // The fixture is copied to a temporary file first, so save() writes to the copy and the shared
    // fixture is never changed.
    const std::string copy = ::testing::TempDir() + "/controller-flash-saved.json";
    {
        std::ifstream in(std::string(CP_TEST_FIXTURES) + "/machines/flash-controller.json");
        std::ofstream out(copy);
        out << in.rdbuf();
    }
    sim::Machine::load(copy);
    const std::vector<std::uint8_t> image(16385, 7);
    Tree tree(Address(0));
    ASSERT_TRUE(Perform(*tree.controller, Buffer(image)).IsSuccess());
    // Saving and loading the copy checks that the pending image is kept across a load, not only in
    // memory.
    sim::Machine::instance().save();
    sim::Machine::load(copy);
    EXPECT_EQ(Versions(0), std::make_pair(std::string("1.00"), std::string("2.50")));
    // A restart moves the pending version to current and clears the pending field, and a second
    // save and load keeps that state.
    sim::Machine::instance().restart();
    EXPECT_EQ(Versions(0), std::make_pair(std::string("2.50"), std::string("    ")));
    sim::Machine::instance().save();
    sim::Machine::load(copy);
    EXPECT_EQ(Versions(0), std::make_pair(std::string("2.50"), std::string("    ")));
    std::remove(copy.c_str());
}

// Validate sends a CDB with 0x26 in byte 0. Initiate, soft reset and abort send 0x27, and byte 5
// tells them apart: 1, 2, 5 and 4. Each command sends exactly one CDB, and a delay argument leaves
// the CDB unchanged.
TEST_F(ControllerFlashRoundTrip, ActivationCommandsTheirCdbsAndAnswers) {
    struct Row {
        int port;
        const char* cmd;
        const char* delay; // null: absent
        std::vector<std::uint8_t> cdb;
        bool success;
        const char* reasons; // validate reasons, null: absent
        std::pair<std::string, std::string> versions;
    };
    // Validate on Scsi5 fails with the same four reasons as the answer bytes 1, 0x81, 0x24 in the
    // answer-bits test. Initiate there fails with an empty reason list, and soft reset there
    // succeeds and makes "2.50" current.
    const Row rows[] = {
        {5,
         RC::ATTR_VALUE_CMD_OFA_VALIDATE,
         nullptr,
         Cdb({0x26, 0, 0, 0, 0, 1, 0xD4, 0, 16, 0}),
         false,
         "ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_NOT_ENABLED "
         "ATTR_VALUE_VALIDATE_FAILURE_REASON_COMPONENT_REQUIRES_REBOOT "
         "ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_RUNNING "
         "ATTR_VALUE_VALIDATE_FAILURE_REASON_INVALID_HEADER",
         {"1.00", "2.50"}},
        {5,
         RC::ATTR_VALUE_CMD_OFA_INITIATE,
         "300",
         Cdb({0x27, 0, 0, 0, 0, 2, 0xD4, 0, 16, 0}),
         false,
         "",
         {"1.00", "2.50"}},
        // Accepted (zeros): the pending image becomes current.
        {6,
         RC::ATTR_VALUE_CMD_OFA_INITIATE,
         nullptr,
         Cdb({0x27, 0, 0, 0, 0, 2, 0xD4, 0, 16, 0}),
         true,
         nullptr,
         {"2.50", "    "}},
        {5,
         RC::ATTR_VALUE_CMD_OFA_SOFT_RESET,
         nullptr,
         Cdb({0x27, 0, 0, 0, 0, 5, 0xD4, 0, 16, 0}),
         true,
         nullptr,
         {"2.50", "    "}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.cmd) + " on " + std::to_string(row.port));
        CommandLayerTest::CountingDeviceIo io;
        // Soft-reset support is added to kOfaOn so soft reset is not refused before sending, as it
        // is in the support test.
        Args attributes = kOfaOn;
        attributes[AC::ATTR_NAME_CONTROLLER_OFA_SOFT_RESET_SUPPORTED] =
            "ATTR_VALUE_CONTROLLER_OFA_SOFT_RESET_SUPPORTED_TRUE";
        Tree tree(Address(row.port), attributes);
        Args args = {{RC::ATTR_NAME_CMD, row.cmd}};
        if (row.delay != nullptr) {
            args[RC::ATTR_NAME_OFA_INITIATE_DELAY] = row.delay;
        }
        Core::OperationReturn result = Perform(*tree.controller, args);
        EXPECT_EQ(result.IsSuccess(), row.success);
        // Exactly one send shows no identify or other command went out before the activation
        // command.
        ASSERT_EQ(io.sent.size(), 1u);
        EXPECT_EQ(io.sent[0].cdb, row.cdb);
        EXPECT_EQ(result.HasAttribute(QM::ATTR_NAME_VALIDATE_FAILURE_REASON),
                  row.reasons != nullptr);
        if (row.reasons != nullptr) {
            EXPECT_EQ(Reasons(result), row.reasons);
        }
        EXPECT_EQ(Versions(row.port), row.versions);
    }
}

// Scsi5 refuses the abort and the operation reports CANNOT_ABORT through the abort failure reason;
// Scsi0 accepts the same command.
TEST_F(ControllerFlashRoundTrip, AbortReturnsItsAnswer) {
    CommandLayerTest::CountingDeviceIo io;
    Tree tree(Address(5), kOfaOn);
    Core::OperationReturn result =
        Perform(*tree.controller, {{RC::ATTR_NAME_CMD, RC::ATTR_VALUE_CMD_OFA_ABORT}});
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_FAILURE);
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ABORT_FAILURE_REASON),
              "ATTR_VALUE_ABORT_FAILURE_REASON_CANNOT_ABORT");
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(io.sent[0].cdb, Cdb({0x27, 0, 0, 0, 0, 4, 0xD4, 0, 16, 0}));
    // Without an answer of its own the controller accepts it.
    Tree plain(Address(0), kOfaOn);
    EXPECT_TRUE(Perform(*plain.controller, {{RC::ATTR_NAME_CMD, RC::ATTR_VALUE_CMD_OFA_ABORT}})
                    .IsSuccess());
}

// CP_SIM_MACHINE names the fixture to load after unload, and CP_SIM_RESTART set to "1" asks for a
// restart at that load. Scsi6's pending "2.50" becomes current with it and stays pending without
// it.
TEST_F(ControllerFlashRoundTrip, RestartAtLoadWhenAskedMakesThePendingImageCurrent) {
    const std::string path = std::string(CP_TEST_FIXTURES) + "/machines/flash-controller.json";
    sim::Machine::unload();
    testenv::setVariable("CP_SIM_MACHINE", path.c_str());
    testenv::setVariable("CP_SIM_RESTART", "1");
    const auto restarted = Versions(6);
    // Results are kept in locals and both variables are cleared before any check, so a failed
    // expectation cannot leave them set for later tests.
    sim::Machine::unload();
    testenv::setVariable("CP_SIM_RESTART", nullptr);
    const auto kept = Versions(6);
    sim::Machine::unload();
    testenv::setVariable("CP_SIM_MACHINE", nullptr);
    EXPECT_EQ(restarted, std::make_pair(std::string("2.50"), std::string("    ")));
    EXPECT_EQ(kept, std::make_pair(std::string("1.00"), std::string("2.50")));
}

TEST_F(ControllerFlashRoundTrip, SegmentsOutOfOrderStartTheCollectionOver) {
    // Driven by hand: segment 2 first, then a count that changes midway.
    Tree tree(Address(0));
    // Packs index and count into one word: i low in byte 0, n low in byte 1, i high in byte 2 and
    // n high in byte 3. Segment 1 of 2 gives 0x0201.
    const auto segment = [&](std::uint32_t i, std::uint32_t n, std::uint32_t size) {
        CollectBufferTestCommand command(
            (i & 0xFF) | (n & 0xFF) << 8 | (i >> 8) << 16 | (n >> 8) << 24, size);
        command.Execute(*tree.controller);
        return command.GetSCSIStatus();
    };
    const auto flash = [&] {
        NoTransferControllerCommand<FlashControllerFirmwareTrait> command;
        command.Execute(*tree.controller);
        return command.GetSCSIStatus();
    };
    // A second segment before any first one is refused with SCSI status 2.
    EXPECT_EQ(segment(2, 2, 1), 2); // not the first
    EXPECT_EQ(segment(1, 2, 16384), 0);
    // A count that differs from the one in progress is refused and drops what was collected. So
    // the following 2 of 2 is also refused, and the flash then fails.
    EXPECT_EQ(segment(2, 3, 1), 2); // another count: over again
    EXPECT_EQ(segment(2, 2, 1), 2);
    EXPECT_EQ(flash(), 2); // nothing collected
    // A fresh 1 of 2 and 2 of 2, with sizes 16384 + 1 = 16385, complete the image, so the flash
    // succeeds and leaves "2.50" pending.
    EXPECT_EQ(segment(1, 2, 16384), 0);
    EXPECT_EQ(segment(2, 2, 1), 0);
    EXPECT_EQ(flash(), 0);
    EXPECT_EQ(Versions(0).second, "2.50");
}

TEST_F(ControllerFlashRoundTrip, ASegmentTheControllerTookShortFailsTheFlash) {
    // The controller takes the segment but reports it cut short (command
    // status 2, SCSI status GOOD): the first of the two segments, then the
    // last. No flash command follows and nothing is pending.
    struct Row {
        const char* cdb;
        std::vector<int> opcodes;
    };
    // Each string is the first seven CDB bytes in hex, matching segment 1 then segment 2 of the
    // two-segment image in the first round-trip test. The recorded opcodes stop at that segment
    // and then show only the final command.
    const Row rows[] = {
        {"270000000201D2", {0x98, 0xD3, 0xD2, 0x99}},
        {"270000000202D2", {0x98, 0xD3, 0xD2, 0xD2, 0x99}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cdb);
        nlohmann::json machine;
        std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/flash-controller.json") >> machine;
        // Only the first adapter's controller gets the fault, which Address(0) selects. The list
        // replaces any command-status faults in the fixture.
        machine["adapters"][0]["controller"]["faults"]["commandStatus"] =
            nlohmann::json::array({{{"cdb", row.cdb}, {"status", 2}}});
        const std::string path = ::testing::TempDir() + "/flash-controller-short.json";
        std::ofstream(path) << machine.dump();
        // The unload comes before the load of the changed copy, so the fault is active for this
        // row.
        sim::Machine::unload();
        sim::Machine::load(path);

        CommandLayerTest::CountingDeviceIo io;
        const std::vector<std::uint8_t> image(16385, 0x5A);
        Tree tree(Address(0));
        const Core::OperationReturn result = Perform(*tree.controller, Buffer(image));
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_FAILURE);
        // The command status 2 that the controller reported is passed into the result, even though
        // the SCSI status was good.
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_COMMAND_STATUS), "2");
        std::vector<int> opcodes;
        for (const auto& s : io.sent) {
            opcodes.push_back(s.cdb[6]);
        }
        EXPECT_EQ(opcodes, row.opcodes);
        EXPECT_EQ(Versions(0).second, "    ");
        std::remove(path.c_str());
    }
}

} // namespace
