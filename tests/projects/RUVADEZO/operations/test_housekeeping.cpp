/*
 * Exercises the background-activity operation, the availability filters of four housekeeping
 * operations and the backplane PIC flash against device trees built in memory. A controller
 * subclass sends its BMIC commands into a FakeBmic: the tests inspect its `sent` list, and its
 * `script` supplies the answers, as the refusal tests rely on. The SEP and drive subclasses send
 * CSMI requests into a FakeCsmi, whose `result` decides whether the send succeeds and whose
 * `activities` record what was asked. Each row builds fresh HousekeepingTree and
 * HousekeepingHbaTree objects, so attributes changed in one row never reach the next, and each
 * outcome is judged by the returned attributes and the recorded commands.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/writebackgroundactivity.h"
#include "projects/RUVADEZO/operations/writeflashbackplanepic.h"
#include "projects/RUVADEZO/operations/writesoftresetarraycontroller.h"
#include "projects/RUVADEZO/operations/writetoggleactiveromimage.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "tests/projects/COMMANDMOD/core/CommandFakes.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;
using HousekeepingArgs = std::map<std::string, std::string>;
namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace SE = Interface::ZivozudIzo::StorageEnclosure;

void SetHousekeepingText(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

// Adds each argument as an action value with no resolution against the schema, so a left-out
// argument stays absent; this is how the missing-argument rows reach ARGUMENT_MISSING.
template <class Op> OperationPtr MakeHousekeeping(const HousekeepingArgs& args = {}) {
    OperationPtr op = DeviceOperationCreator<Op>().Create();
    for (const auto& a : args) {
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, a.first,
                        Core::AttributeValue(a.second));
    }
    return op;
}

// Stands in for an array controller whose BMIC commands go to `bmic` instead of hardware; its type
// and OK status are set so the filters treat it as a usable controller until a row changes them.
class HousekeepingController : public Schema::ArrayController {
public:
    HousekeepingController() : Schema::ArrayController("hk controller", 32, 128, "K") {
        SetHousekeepingText(*this, QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        SetHousekeepingText(*this, QM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK");
    }
    bool Send(BmicCommand& command) override { return bmic.Send(command); }
    CommandFakes::FakeBmic bmic;
};

// A SEP whose CSMI requests go to `csmi`; which filters pass depends on where it sits in the tree.
class HousekeepingSep : public Schema::SEP {
public:
    HousekeepingSep() : Schema::SEP("hk sep", false, "S") {
        SetHousekeepingText(*this, QM::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_SEP");
    }
    bool Send(Interface::SysMod::Command::CsmiRequest& request) override {
        return csmi.Send(request);
    }
    CommandFakes::FakeCsmi csmi;
};

// A non-RAID drive with the same CSMI fake as the SEP, for background-activity requests sent to
// drives below a CSMI adapter.
class HousekeepingDrive : public Schema::NonRavelinPhysicalDrive {
public:
    HousekeepingDrive() : Schema::NonRavelinPhysicalDrive("hk drive", "") {
        SetHousekeepingText(*this, QM::ATTR_NAME_TYPE,
                            "ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE");
    }
    bool Send(Interface::SysMod::Command::CsmiRequest& request) override {
        return csmi.Send(request);
    }
    CommandFakes::FakeCsmi csmi;
};

// A controller with a PIC backplane enclosure (box 3) below it.
struct HousekeepingTree {
    DevicePtr root = Schema::ModRoot::Create();
    Common::shared_ptr<HousekeepingController> controller{new HousekeepingController()};
    Common::shared_ptr<Schema::StorageEnclosure> enclosure{
        new Schema::StorageEnclosure(3, "SN-PIC-0003", "enclosure")};
    HousekeepingTree() {
        root->AddDevice(controller);
        controller->AddDevice(enclosure);
        SetHousekeepingText(*enclosure, QM::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE");
        // The filter and the flash read this attribute, not the 3 passed to the constructor: rows
        // that remove it, or set it to 256, -1 or x, have no command sent.
        SetHousekeepingText(*enclosure, SE::ATTR_NAME_BOX_INDEX, "3");
        SetHousekeepingText(*enclosure, SE::ATTR_NAME_BACKPLANE_PIC_PRESENT,
                            SE::ATTR_VALUE_BACKPLANE_PIC_PRESENT_TRUE);
    }
    // UBM 5 on the backplane and chunking on the controller: the
    // segmented way for images above one segment.
    void Chunking(const char* ubm = "5") {
        // Both attributes are needed for segmenting: with UBM 4, or with neither set, a 16385-byte
        // image still goes as one command.
        SetHousekeepingText(*enclosure, SE::ATTR_NAME_BACKPLANE_UBM_VERSION, ubm);
        SetHousekeepingText(*controller, AC::ATTR_NAME_UBM_FW_CHUNKING_SUPPORTED,
                            AC::ATTR_VALUE_UBM_FW_CHUNKING_SUPPORTED_TRUE);
    }
};

// An HBA of the given adapter type with a SEP and a non-RAID drive below it.
struct HousekeepingHbaTree {
    DevicePtr root = Schema::ModRoot::Create();
    Common::shared_ptr<Schema::HostBusAdapter> hba{new Schema::HostBusAdapter("hk hba")};
    Common::shared_ptr<HousekeepingSep> sep{new HousekeepingSep()};
    Common::shared_ptr<HousekeepingDrive> drive{new HousekeepingDrive()};
    // The adapter type decides the background-activity path for the SEP and drive: the CSMI
    // default is offered, while the generic HBA row is not applicable.
    explicit HousekeepingHbaTree(const char* adapterType = "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA") {
        root->AddDevice(hba);
        hba->AddDevice(sep);
        hba->AddDevice(drive);
        SetHousekeepingText(*hba, QM::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_HBA");
        SetHousekeepingText(*hba, "ATTR_NAME_ADAPTER_TYPE", adapterType);
    }
};

// Pause is the DISABLE state value and resume is the ENABLE one.
const char* const kState = "ATTR_NAME_BACKGROUND_ACTIVITY_STATE";
const char* const kHotplug = "ATTR_NAME_DISABLE_HOTPLUG_EVENTS";
const char* const kPause = "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE";
const char* const kResume = "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE";

// ---- background activity --------------------------------------------------

TEST(BackgroundActivity, ControllerCommandByStateAndHotplugArgument) {
    struct Row {
        const char* state;   // null: absent
        const char* hotplug; // null: absent
        int opcode;          // -1: nothing sent
        std::uint32_t word;
        const char* status;
    };
    const char* const kTrue = "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE";
    const char* const kFalse = "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE";
    // Pause sends opcode 0x98 and resume sends 0x99. The word is 1 only when the hot-plug argument
    // is absent or exactly the TRUE value; FALSE, "true", or TRUE with a trailing space all give
    // 0. A state that is neither value, or no state at all, sends nothing.
    const Row rows[] = {
        {kPause, nullptr, 0x98, 1, "ATTR_VALUE_STATUS_SUCCESS"},
        {kPause, kTrue, 0x98, 1, "ATTR_VALUE_STATUS_SUCCESS"},
        {kPause, kFalse, 0x98, 0, "ATTR_VALUE_STATUS_SUCCESS"},
        {kPause, "true", 0x98, 0, "ATTR_VALUE_STATUS_SUCCESS"},
        {kResume, nullptr, 0x99, 1, "ATTR_VALUE_STATUS_SUCCESS"},
        {kResume, kTrue, 0x99, 1, "ATTR_VALUE_STATUS_SUCCESS"},
        {kResume, kFalse, 0x99, 0, "ATTR_VALUE_STATUS_SUCCESS"},
        {kResume, "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE ", 0x99, 0, "ATTR_VALUE_STATUS_SUCCESS"},
        {"ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_PAUSE", kTrue, -1, 0,
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID"},
        {nullptr, kTrue, -1, 0, "ATTR_VALUE_STATUS_ARGUMENT_MISSING"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.state ? row.state : "(no state)") + " / " +
                     (row.hotplug ? row.hotplug : "(no hotplug)"));
        HousekeepingTree tree;
        HousekeepingArgs args;
        if (row.state != nullptr) {
            args[kState] = row.state;
        }
        if (row.hotplug != nullptr) {
            args[kHotplug] = row.hotplug;
        }
        Core::OperationReturn result = tree.controller->PerformOperation(
            MakeHousekeeping<Operations::WriteBackgroundActivity>(args));
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        // Both refusal rows name the state argument in the result and leave the fake with nothing
        // sent.
        if (row.opcode < 0) {
            EXPECT_TRUE(tree.controller->bmic.sent.empty());
            EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), kState);
            continue;
        }
        // Exactly one command, with byte 2 zero and no data transfer.
        ASSERT_EQ(tree.controller->bmic.sent.size(), 1u);
        const auto& r = tree.controller->bmic.sent[0].request;
        EXPECT_EQ(r.opcode, row.opcode);
        EXPECT_EQ(r.requestWord, row.word);
        EXPECT_EQ(r.requestByte2, 0);
        EXPECT_EQ(r.transferKind, BmicCommand::KindNone);
    }
}

TEST(BackgroundActivity, RefusedPauseIsAFailedResultWithItsScsiStatus) {
    CommandFakes::RecordedSleeps sleeps;
    HousekeepingTree tree;
    // The one scripted answer is CHECK CONDITION with sense key 5 and ASC 0x20, which the failed
    // result reports in decimal: status 2, sense key 5, ASC 32.
    tree.controller->bmic.script = {CommandFakes::CheckCondition(0x05, 0x20, 0x00)};
    Core::OperationReturn result = tree.controller->PerformOperation(
        MakeHousekeeping<Operations::WriteBackgroundActivity>({{kState, kPause}}));
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_STATUS), "2");
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_SENSE_KEY), "5");
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_ASC), "32");
}

TEST(BackgroundActivity, CsmiRequestForSepAndDriveBehindACsmiAdapter) {
    struct Row {
        const char* state;
        bool adapterRefuses;
        std::vector<std::uint8_t> activities;
        const char* status;
    };
    // A pause records activity 1 and a resume records 0 on both the SEP and the drive; when the
    // adapter refuses, the activity is still recorded but the status is FAILURE.
    const Row rows[] = {
        {kPause, false, {1}, "ATTR_VALUE_STATUS_SUCCESS"},
        {kResume, false, {0}, "ATTR_VALUE_STATUS_SUCCESS"},
        // Neither value: nothing sent (a pause was never asked for).
        {"resume", false, {}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID"},
        {kPause, true, {1}, "ATTR_VALUE_STATUS_FAILURE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.state) + (row.adapterRefuses ? " refused" : ""));
        HousekeepingHbaTree tree;
        // `result` is what the fake's send returns, so false plays an adapter that refuses the
        // request.
        tree.sep->csmi.result = !row.adapterRefuses;
        tree.drive->csmi.result = !row.adapterRefuses;
        // The hot-plug argument is not read on this path.
        const HousekeepingArgs args = {{kState, row.state},
                                       {kHotplug, "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE"}};
        Core::OperationReturn sep =
            tree.sep->PerformOperation(MakeHousekeeping<Operations::WriteBackgroundActivity>(args));
        Core::OperationReturn drive = tree.drive->PerformOperation(
            MakeHousekeeping<Operations::WriteBackgroundActivity>(args));
        EXPECT_EQ(sep.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        EXPECT_EQ(drive.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        EXPECT_EQ(tree.sep->csmi.activities, row.activities);
        EXPECT_EQ(tree.drive->csmi.activities, row.activities);
    }
}

// The argument classes of a schema and the values of each, with a '*' on
// the default.
std::vector<std::string> HousekeepingSchema(const Common::shared_ptr<Core::Capability>& root) {
    std::vector<std::string> out;
    // Walks two levels: each child of the capability root names its argument in
    // ATTR_NAME_ATTRIBUTE_NAME, and each grandchild holds one value under that same name, starred
    // when it is the default. For the controller's hot-plug class this gives
    // "ATTR_NAME_DISABLE_HOTPLUG_EVENTS: …_TRUE* …_FALSE".
    for (auto c = root->ChildrenBegin(); c != root->ChildrenEnd(); ++c) {
        const std::string name = (*c)->GetAttribute(QM::ATTR_NAME_ATTRIBUTE_NAME);
        std::string line = name + ":";
        for (auto v = (*c)->ChildrenBegin(); v != (*c)->ChildrenEnd(); ++v) {
            line += " " + (*v)->GetAttribute(name);
            if ((*v)->HasAttribute(QM::ATTR_NAME_DEFAULT_VALUE)) {
                line += "*";
            }
        }
        out.push_back(line);
    }
    return out;
}

TEST(BackgroundActivity, SchemaOfAControllerAndOfASep) {
    HousekeepingTree controllerTree;
    HousekeepingHbaTree hbaTree;
    OperationPtr op = MakeHousekeeping<Operations::WriteBackgroundActivity>();
    const std::vector<std::string> controller = {
        "ATTR_NAME_BACKGROUND_ACTIVITY_STATE: ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE "
        "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE",
        "ATTR_NAME_DISABLE_HOTPLUG_EVENTS: ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE* "
        "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE"};
    // The controller offers the state with no default and the hot-plug argument defaulting to
    // TRUE; the SEP offers only the same state class.
    EXPECT_EQ(HousekeepingSchema(op->GetCapabilities(controllerTree.controller)), controller);
    EXPECT_EQ(HousekeepingSchema(op->GetCapabilities(hbaTree.sep)),
              std::vector<std::string>{controller[0]});
}

// ---- filters ---------------------------------------------------------------

TEST(HousekeepingFilters, BackgroundActivityToggleRomSoftResetAndBackplanePIC) {
    enum Op { Background, Toggle, Reset, Pic };
    struct Row {
        const char* name;
        Op op;
        // setUp receives both fresh trees, changes what the row needs, and returns the device the
        // filter is evaluated on.
        std::function<DevicePtr(HousekeepingTree&, HousekeepingHbaTree&)> setUp;
        const char* reason; // null: offered
    };
    const auto controller = [](HousekeepingTree& t, HousekeepingHbaTree&) -> DevicePtr {
        return t.controller;
    };
    const auto pending = [](HousekeepingTree& t, HousekeepingHbaTree&) -> DevicePtr {
        SetHousekeepingText(*t.controller, AC::ATTR_NAME_OFA_STATUS,
                            "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING");
        return t.controller;
    };
    const auto notOk = [](HousekeepingTree& t, HousekeepingHbaTree&) -> DevicePtr {
        SetHousekeepingText(*t.controller, QM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_FAILED");
        return t.controller;
    };
    const auto noRecoveryRom = [](HousekeepingTree& t, HousekeepingHbaTree&) -> DevicePtr {
        SetHousekeepingText(*t.controller, AC::ATTR_NAME_RECOVERY_ROM_SUPPORTED,
                            AC::ATTR_VALUE_RECOVERY_ROM_SUPPORTED_FALSE);
        return t.controller;
    };
    const auto enclosure = [](HousekeepingTree& t, HousekeepingHbaTree&) -> DevicePtr {
        return t.enclosure;
    };
    const char* const kOfa = "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE";
    const char* const kNotApplicable = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE";
    const char* const kOpNotApplicable = "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE";
    const char* const kNotOk = "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK";
    // Background activity and ROM toggle are refused while an activation is pending or the
    // controller status is not OK, and toggle also needs recovery ROM support; soft reset is
    // refused only for the pending activation. Background activity on a SEP is offered only below
    // a CSMI adapter. The PIC flash is offered only on an enclosure below the controller that has
    // a PIC present and a box index below 256.
    const Row rows[] = {
        {"controller", Background, controller, nullptr},
        {"pending activation", Background, pending, kOfa},
        {"status not ok", Background, notOk, kNotOk},
        {"sep behind csmi", Background,
         [](HousekeepingTree&, HousekeepingHbaTree& h) -> DevicePtr { return h.sep; }, nullptr},
        {"drive behind csmi", Background,
         [](HousekeepingTree&, HousekeepingHbaTree& h) -> DevicePtr { return h.drive; }, nullptr},
        {"sep behind another hba", Background,
         [](HousekeepingTree&, HousekeepingHbaTree& h) -> DevicePtr {
             SetHousekeepingText(*h.hba, "ATTR_NAME_ADAPTER_TYPE",
                                 "ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA");
             return h.sep;
         },
         kNotApplicable},
        {"sep behind an array controller", Background,
         [](HousekeepingTree& t, HousekeepingHbaTree&) -> DevicePtr {
             Common::shared_ptr<HousekeepingSep> sep(new HousekeepingSep());
             t.controller->AddDevice(sep);
             return sep;
         },
         kNotApplicable},
        {"sep without a controller", Background,
         [](HousekeepingTree&, HousekeepingHbaTree&) -> DevicePtr {
             return DevicePtr(new HousekeepingSep());
         },
         kNotApplicable},
        {"controller", Toggle, controller, nullptr},
        {"pending activation", Toggle, pending, kOfa},
        {"status not ok", Toggle, notOk, kNotOk},
        {"no recovery rom", Toggle, noRecoveryRom,
         "ATTR_VALUE_UNAVAILABLE_REASON_RECOVERY_ROM_NOT_SUPPORTED"},
        {"controller", Reset, controller, nullptr},
        {"pending activation", Reset, pending, kOfa},
        {"status not ok", Reset, notOk, nullptr},
        {"no recovery rom", Reset, noRecoveryRom, nullptr},
        {"pic backplane", Pic, enclosure, nullptr},
        {"pending activation above", Pic,
         [&](HousekeepingTree& t, HousekeepingHbaTree& h) -> DevicePtr {
             // Reuses the `pending` change through the by-reference capture; the OFA state of the
             // controller above also refuses the enclosure's flash.
             pending(t, h);
             return t.enclosure;
         },
         kOfa},
        {"no pic", Pic,
         [](HousekeepingTree& t, HousekeepingHbaTree&) -> DevicePtr {
             SetHousekeepingText(*t.enclosure, SE::ATTR_NAME_BACKPLANE_PIC_PRESENT,
                                 SE::ATTR_VALUE_BACKPLANE_PIC_PRESENT_FALSE);
             return t.enclosure;
         },
         kOpNotApplicable},
        {"no box index", Pic,
         [](HousekeepingTree& t, HousekeepingHbaTree&) -> DevicePtr {
             t.enclosure->RemoveAttribute(SE::ATTR_NAME_BOX_INDEX);
             return t.enclosure;
         },
         kOpNotApplicable},
        {"box index 256", Pic,
         [](HousekeepingTree& t, HousekeepingHbaTree&) -> DevicePtr {
             SetHousekeepingText(*t.enclosure, SE::ATTR_NAME_BOX_INDEX, "256");
             return t.enclosure;
         },
         kOpNotApplicable},
        {"behind an hba", Pic,
         [](HousekeepingTree&, HousekeepingHbaTree& h) -> DevicePtr {
             Common::shared_ptr<Schema::StorageEnclosure> e(
                 new Schema::StorageEnclosure(1, "SN", "enclosure"));
             h.hba->AddDevice(e);
             SetHousekeepingText(*e, SE::ATTR_NAME_BOX_INDEX, "1");
             SetHousekeepingText(*e, SE::ATTR_NAME_BACKPLANE_PIC_PRESENT,
                                 SE::ATTR_VALUE_BACKPLANE_PIC_PRESENT_TRUE);
             return e;
         },
         kOpNotApplicable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " / op " + std::to_string(row.op));
        HousekeepingTree tree;
        HousekeepingHbaTree hba;
        DevicePtr device = row.setUp(tree, hba);
        OperationPtr op =
            row.op == Background ? MakeHousekeeping<Operations::WriteBackgroundActivity>()
            : row.op == Toggle   ? MakeHousekeeping<Operations::WriteToggleActiveRomImage>()
            : row.op == Reset    ? MakeHousekeeping<Operations::WriteSoftResetArrayController>()
                                 : MakeHousekeeping<Operations::WriteFlashBackplanePIC>();
        // The filter is evaluated directly without performing the operation, so no command reaches
        // the fake.
        Core::FilterReturn verdict = Core::EvaluateOperationFilter(*op, device);
        EXPECT_EQ(verdict.IsAvailable(), row.reason == nullptr);
        if (row.reason != nullptr) {
            EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON), row.reason);
        }
        // Compares pointers, which matches the four rows that use kOpNotApplicable itself; each of
        // those refusals must come with a non-empty comment.
        if (row.reason == kOpNotApplicable) {
            EXPECT_FALSE(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON_COMMENT).empty());
        }
    }
    // The exact comment text is checked once, for the no-PIC refusal.
    HousekeepingTree tree;
    SetHousekeepingText(*tree.enclosure, SE::ATTR_NAME_BACKPLANE_PIC_PRESENT,
                        SE::ATTR_VALUE_BACKPLANE_PIC_PRESENT_FALSE);
    EXPECT_EQ(Core::EvaluateOperationFilter(*MakeHousekeeping<Operations::WriteFlashBackplanePIC>(),
                                            tree.enclosure)
                  .GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON_COMMENT),
              "The operation is only supported for when the backplane has PIC present.");
}

// ---- backplane PIC flash ------------------------------------------------------

const char* const kPicAddress = "ATTR_NAME_BUFFER_ADDRESS";
const char* const kPicSize = "ATTR_NAME_BUFFER_SIZE";

// The address argument is the vector's data pointer as decimal text, so `image` must outlive the
// perform; an empty `size` sends the image's own length, for example "100" for PicImage(100).
Core::OperationReturn FlashPic(HousekeepingTree& tree, const std::vector<std::uint8_t>& image,
                               const std::string& size = "") {
    const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
    return tree.enclosure->PerformOperation(MakeHousekeeping<Operations::WriteFlashBackplanePIC>(
        {{kPicAddress, address}, {kPicSize, size.empty() ? std::to_string(image.size()) : size}}));
}

std::vector<std::uint8_t> PicImage(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    // Byte i is (i * 7 + 1) mod 256, so bytes 0, 1 and 37 are 1, 8 and 4.
    for (std::size_t i = 0; i < size; ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return image;
}

TEST(BackplanePIC, WholeOrSegmentedBySizeUbmVersionAndChunking) {
    struct Row {
        std::size_t size;
        const char* ubm; // null: no UBM and no chunking
        std::vector<int> opcodes;
        std::vector<std::uint32_t> lengths; // data carried by each command
    };
    // With UBM 5 and chunking, 16384 bytes still fit in one 0x6C. 16385 bytes become 0xD3 with no
    // data, 0xD2 with 16384 bytes, 0xD2 with the last byte, and a 0x6C with none. UBM 4, or no
    // UBM, sends the whole image in one 0x6C.
    const Row rows[] = {
        {16384, "5", {0x6C}, {16384}},
        {16385, "5", {0xD3, 0xD2, 0xD2, 0x6C}, {0, 16384, 1, 0}},
        {16385, "4", {0x6C}, {16385}},
        {4000, nullptr, {0x6C}, {4000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.size) + " UBM " + (row.ubm ? row.ubm : "none"));
        HousekeepingTree tree;
        if (row.ubm != nullptr) {
            tree.Chunking(row.ubm);
        }
        const std::vector<std::uint8_t> image = PicImage(row.size);
        Core::OperationReturn result = FlashPic(tree, image);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_SUCCESS");
        const auto& sent = tree.controller->bmic.sent;
        ASSERT_EQ(sent.size(), row.opcodes.size());
        std::vector<std::uint8_t> carried;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].request.opcode, row.opcodes[i]) << i;
            EXPECT_EQ(sent[i].data.size(), row.lengths[i]) << i;
            // The data of all commands, joined in order, must give back the image byte for byte.
            carried.insert(carried.end(), sent[i].data.begin(), sent[i].data.end());
        }
        EXPECT_EQ(carried, image);
        // The flash names box 3; the whole image's length rides in the extra word.
        EXPECT_EQ(sent.back().request.requestWord, 0x03020000u);
        // The final command's length override equals the image size only when it is the single
        // command; after segments it is 0.
        EXPECT_EQ(sent.back().request.transferLengthOverride,
                  row.opcodes.size() == 1 ? row.size : 0u);
        if (row.opcodes.size() > 1) {
            // Byte 2 is 1 on the 0xD3 and on the first 0xD2, and the final command moves no data.
            EXPECT_EQ(sent[0].request.requestByte2, 1);
            EXPECT_EQ(sent[1].request.requestByte2, 1);
            EXPECT_EQ(sent.back().request.transferKind, BmicCommand::KindNone);
        }
    }
}

TEST(BackplanePIC, CollectWordsCarryCountAndIndexBytes) {
    struct Row {
        std::size_t size;
        std::size_t segment; // 0-based among the collect commands
        std::uint32_t word;
    };
    // 49147 bytes are three segments (16384, 16384 and 16379), and collect 1 has word 0x302, with
    // count 3 and position 2 in its low two bytes. 300 segments, 0x12C, put 0x2C in both low bytes
    // and 0x01 in both high bytes of the last collect.
    const Row rows[] = {
        {3 * 16384 - 5, 1, 0x00000302u},
        {300 * 16384, 299, 0x01012C2Cu},
    };
    for (const Row& row : rows) {
        HousekeepingTree tree;
        tree.Chunking();
        FlashPic(tree, PicImage(row.size));
        const auto& sent = tree.controller->bmic.sent;
        ASSERT_GT(sent.size(), row.segment + 1);
        // sent[0] is the 0xD3, so collect n is sent[n + 1].
        EXPECT_EQ(sent[row.segment + 1].request.opcode, 0xD2);
        EXPECT_EQ(sent[row.segment + 1].request.requestWord, row.word);
    }
}

TEST(BackplanePIC, FailuresStopTheWayAndRefusalsSendNothing) {
    CommandFakes::RecordedSleeps sleeps;
    {
        // Segment 2 of 3 refused: no third segment and no flash.
        HousekeepingTree tree;
        tree.Chunking();
        // The third scripted answer is the refused one, after the 0xD3 and the first segment, so
        // three commands are recorded and ASC 0x26 comes back as 38.
        tree.controller->bmic.script = {CommandFakes::ScsiAnswer(), CommandFakes::ScsiAnswer(),
                                        CommandFakes::CheckCondition(0x05, 0x26)};
        Core::OperationReturn result = FlashPic(tree, PicImage(3 * 16384));
        EXPECT_FALSE(result.IsSuccess());
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_SCSI_ASC), "38");
        EXPECT_EQ(tree.controller->bmic.sent.size(), 3u);
    }
    {
        // A refused free does not matter.
        HousekeepingTree tree;
        tree.Chunking();
        // Only the first command, the 0xD3, is refused; 20000 bytes, split as 16384 and 3616,
        // still send all four commands and succeed.
        tree.controller->bmic.script = {CommandFakes::CheckCondition(0x05, 0x26),
                                        CommandFakes::ScsiAnswer()};
        EXPECT_TRUE(FlashPic(tree, PicImage(20000)).IsSuccess());
        EXPECT_EQ(tree.controller->bmic.sent.size(), 4u);
    }
    {
        HousekeepingTree tree;
        tree.Chunking();
        // An activation in its delaying state fails the flash itself with OFA_RUNNING before any
        // command is sent, while the filter rows use the pending state.
        SetHousekeepingText(*tree.controller, AC::ATTR_NAME_OFA_STATUS,
                            "ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING");
        Core::OperationReturn result = FlashPic(tree, PicImage(20000));
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_FAILED");
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_OPERATION_FAILURE_REASON),
                  "ATTR_VALUE_OPERATION_FAILURE_REASON_OFA_RUNNING");
        EXPECT_TRUE(tree.controller->bmic.sent.empty());
    }
    // An enclosure the filter refuses is not flashed at some other box.
    for (const char* box : {static_cast<const char*>(nullptr), "256", "-1", "x"}) {
        HousekeepingTree tree;
        if (box == nullptr) {
            tree.enclosure->RemoveAttribute(SE::ATTR_NAME_BOX_INDEX);
        } else {
            SetHousekeepingText(*tree.enclosure, SE::ATTR_NAME_BOX_INDEX, box);
        }
        EXPECT_EQ(FlashPic(tree, PicImage(100)).GetAttribute(QM::ATTR_NAME_STATUS),
                  "ATTR_VALUE_STATUS_FAILURE");
        EXPECT_TRUE(tree.controller->bmic.sent.empty());
    }
}

TEST(BackplanePIC, MissingAndUnusableArgumentsSendNothing) {
    const std::vector<std::uint8_t> image = PicImage(16);
    const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
    struct Row {
        HousekeepingArgs args;
        bool chunking;
        const char* status;
        const char* argument;
    };
    const char* const kMissing = "ATTR_VALUE_STATUS_ARGUMENT_MISSING";
    const char* const kInvalid = "ATTR_VALUE_STATUS_ARGUMENT_INVALID";
    // With neither argument given, the size is the one reported. 4294967295 and 65536 are refused
    // without chunking; with chunking, 1073725441 is 65535 times 16384 plus 1, one byte more than
    // 65535 full segments.
    const Row rows[] = {
        {{}, false, kMissing, kPicSize},
        {{{kPicSize, "16"}}, false, kMissing, kPicAddress},
        {{{kPicAddress, address}}, false, kMissing, kPicSize},
        {{{kPicAddress, "0"}, {kPicSize, "16"}}, false, kInvalid, kPicAddress},
        {{{kPicAddress, address}, {kPicSize, "0"}}, false, kInvalid, kPicSize},
        // Wraps to a negative number.
        {{{kPicAddress, address}, {kPicSize, "4294967295"}}, false, kInvalid, kPicSize},
        // Beyond the 16-bit transfer length of one command.
        {{{kPicAddress, address}, {kPicSize, "65536"}}, false, kInvalid, kPicSize},
        // 65536 segments: the 16-bit counter would wrap.
        {{{kPicAddress, address}, {kPicSize, "1073725441"}}, true, kInvalid, kPicSize},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.argument);
        HousekeepingTree tree;
        if (row.chunking) {
            tree.Chunking();
        }
        Core::OperationReturn result = tree.enclosure->PerformOperation(
            MakeHousekeeping<Operations::WriteFlashBackplanePIC>(row.args));
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), row.argument);
        EXPECT_TRUE(tree.controller->bmic.sent.empty());
    }
}

} // namespace
