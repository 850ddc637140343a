// The enclosure firmware write to one SEP: where it is offered, its argument
// schema, and (native build) the commands it sends on flash-sep.json, the
// wait behind an array controller and the arguments refused before anything
// is written.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/sepflashsupport.h"
#include "projects/RUVADEZO/operations/writeflashsesfirmware.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"

#include <nlohmann/json.hpp>

#include <ostream>

#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "tests/fixtures/CommandLayerSupport.h"
#include "tests/projects/RUVADEZO/operations/flashMachineFixture.h"

namespace {

using SesDevice = Common::shared_ptr<Core::Device>;
using SesNode = Common::shared_ptr<Core::Capability>;
namespace SesQM = Interface::QUORMod;
namespace SesAC = Interface::ZivozudIzo::ArrayController;
namespace SesHB = Interface::ZivozudIzo::HostBusAdapter;
namespace SesSP = Interface::ZivozudIzo::SEP;
namespace SesSA = Interface::RuvadEzo::SEP;

// These tests cover the operation that writes enclosure firmware to one SEP. The filter and schema
// tests build a small in-memory tree with MakeSesTree and SesSet: a root, an array controller or
// host bus adapter, and one SEP below it. They then check the availability reasons and the
// capability outline that SesOutline renders. The SesFlashMachine tests run the operation against
// the simulated device described by flash-sep.json and decode each WRITE BUFFER CDB the counting
// I/O layer saw with SesWritesOf. They then check the status, log lines, long sleeps and the
// device state the simulation saved.
void SesSet(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

// An array controller (or an HBA) with one SEP below it.
struct SesTree {
    SesDevice root = Schema::ModRoot::Create();
    SesDevice controller;
    SesDevice sep;
};

// A null adapterType, family or version leaves that attribute unset, which several filter rows
// rely on. The default product id is 16 characters, the width of a SCSI INQUIRY product field,
// padded with spaces.
SesTree MakeSesTree(bool hba, const char* adapterType, const char* family, const char* version,
                    const char* product = "NO-SUCH-ENCL    ") {
    SesTree tree;
    if (hba) {
        tree.controller = SesDevice(new Schema::HostBusAdapter("h"));
        SesSet(*tree.controller, SesQM::ATTR_NAME_TYPE, SesHB::ATTR_VALUE_TYPE_HBA);
        if (adapterType != nullptr)
            SesSet(*tree.controller, SesHB::ATTR_NAME_ADAPTER_TYPE, adapterType);
    } else {
        // The controller status is set to OK so that a controller-status check cannot hide the
        // firmware rules under test.
        tree.controller = SesDevice(new Schema::ArrayController("c", 32, 128, "K"));
        SesSet(*tree.controller, SesQM::ATTR_NAME_TYPE, SesAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        SesSet(*tree.controller, SesQM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK");
        if (family != nullptr)
            SesSet(*tree.controller, SesAC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, family);
        if (version != nullptr)
            SesSet(*tree.controller, SesAC::ATTR_NAME_FIRMWARE_VERSION, version);
    }
    tree.root->AddDevice(tree.controller);
    tree.sep = SesDevice(new Schema::SEP("sep", true, "5000C7A100000001"));
    SesSet(*tree.sep, SesQM::ATTR_NAME_TYPE, SesSP::ATTR_VALUE_TYPE_SEP);
    SesSet(*tree.sep, SesSP::ATTR_NAME_PRODUCT_ID, product);
    // Below any product's minimum: this filter does not look.
    SesSet(*tree.sep, SesSP::ATTR_NAME_FIRMWARE_REVISION, "0.01");
    tree.controller->AddDevice(tree.sep);
    return tree;
}

TEST(SesFlashFilter, ControllerChecksWithoutProductRules) {
    const char* const csmi = SesHB::ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA;
    const char* const volstane = SesAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VOLSTANE;
    const char* const brixella = SesAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA;
    const char* const brellan = SesAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN;
    const char* const notApplicable = SesQM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE;
    const char* const upgrade =
        SesQM::ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE;
    struct Row {
        const char* what;
        bool hba;
        const char* adapterType;
        const char* family;
        const char* version;
        const char* onSep;        // null: available
        const char* onController; // null: available
    };
    // Availability follows the controller kind and firmware. A CSMI adapter allows the flash, and
    // an adapter without that type is not applicable on both devices. VOLSTANE needs a firmware
    // version above 1.93, and 1.94 passes. BRIXELLA with no version asks for an upgrade, while
    // BRELLAN with no version is accepted.
    const Row rows[] = {
        {"CSMI HBA", true, csmi, nullptr, nullptr, nullptr, nullptr},
        {"plain HBA", true, nullptr, nullptr, nullptr, notApplicable, notApplicable},
        {"VOLSTANE 1.93", false, nullptr, volstane, "1.93", upgrade, nullptr},
        {"VOLSTANE 1.94", false, nullptr, volstane, "1.94", nullptr, nullptr},
        {"BRIXELLA without version", false, nullptr, brixella, nullptr, upgrade, nullptr},
        {"BRELLAN without version", false, nullptr, brellan, nullptr, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SesTree tree = MakeSesTree(row.hba, row.adapterType, row.family, row.version);
        Operations::WriteFlashSESFirmware op;
        const Common::shared_ptr<Core::Filter> filter = op.pFilterImpl();
        // An available verdict is expected to carry an empty reason, so the reason column compares
        // with "" when it is null.
        Core::FilterReturn verdict = Core::Filter::Evaluate(*filter, tree.sep);
        EXPECT_EQ(verdict.IsAvailable(), row.onSep == nullptr);
        EXPECT_EQ(verdict.GetAttribute(SesQM::ATTR_NAME_UNAVAILABLE_REASON),
                  row.onSep ? row.onSep : "");
        // Only a SEP gets the controller firmware rule.
        verdict = Core::Filter::Evaluate(*filter, tree.controller);
        EXPECT_EQ(verdict.GetAttribute(SesQM::ATTR_NAME_UNAVAILABLE_REASON),
                  row.onController ? row.onController : "");
    }
    // A controller activating its own firmware refuses, as for the SEP flash.
    SesTree busy = MakeSesTree(false, nullptr, brellan, nullptr);
    // The busy case uses BRELLAN with no version, which the table shows is otherwise available, so
    // only the OFA status can make it refuse.
    SesSet(*busy.controller, SesAC::ATTR_NAME_OFA_STATUS, "ATTR_VALUE_OFA_STATUS_FLUSHING");
    Operations::WriteFlashSESFirmwareFilter filter;
    EXPECT_EQ(
        Core::Filter::Evaluate(filter, busy.sep).GetAttribute(SesQM::ATTR_NAME_UNAVAILABLE_REASON),
        SesQM::ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE);
    // An empty device pointer must be refused rather than dereferenced.
    EXPECT_FALSE(Core::Filter::Evaluate(filter, SesDevice()).IsAvailable());
}

// Each class below `node` as "name(maximum): value value ...", a value's own
// classes in brackets.
std::string SesOutline(const Core::Capability& node) {
    // Recurses through each value's child classes, so nested parameters appear in brackets. For
    // example, the buffer id class prints as "id(255): 0*": its name, its maximum and its only
    // value, starred as the default.
    std::string text;
    for (auto it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        const std::string name = (*it)->GetAttribute(SesQM::ATTR_NAME_ATTRIBUTE_NAME);
        text += (text.empty() ? "" : " ") + name;
        if ((*it)->HasAttribute(SesQM::ATTR_NAME_MAXIMUM_VALUE))
            text += "(" + (*it)->GetAttribute(SesQM::ATTR_NAME_MAXIMUM_VALUE) + ")";
        text += ":";
        for (auto in = (*it)->ChildrenBegin(); in != (*it)->ChildrenEnd(); ++in) {
            // The value of a child node is stored under its parent class's attribute name, which
            // is why `name` is used as the key here.
            text += " " + (*in)->GetAttribute(name);
            if ((*in)->HasAttribute(SesQM::ATTR_NAME_DEFAULT_VALUE))
                text += "*";
            const std::string below = SesOutline(**in);
            if (!below.empty())
                text += " [" + below + "]";
        }
    }
    return text;
}

TEST(SesFlashSchema, ModesTheirSizesAndTheDriverLimit) {
    const std::string id = std::string(SesSA::ATTR_NAME_SCSI_WRITE_BUFFER_ID) + "(255): 0*";
    const auto transfer = [](const std::string& maximum) {
        return std::string(SesSA::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE) + "(" + maximum + "): 4096*";
    };
    const std::string address = std::string(SesSA::ATTR_NAME_BUFFER_ADDRESS) + ": ";
    const auto size = [](const std::string& maximum) {
        return std::string(SesSA::ATTR_NAME_BUFFER_SIZE) + "(" + maximum + "): ";
    };
    struct Row {
        const char* driver; // null: none
        const char* maximum;
    };
    // The first name is one of the older RAID stack's drivers.
    const Row rows[] = {{"vavove.sys", "258048"}, {"other.sys", "16777215"}, {nullptr, "16777215"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.driver ? row.driver : "no driver name");
        SesTree tree = MakeSesTree(false, nullptr, nullptr, nullptr);
        if (row.driver)
            SesSet(*tree.controller, SesAC::ATTR_NAME_DRIVER_NAME, row.driver);
        EXPECT_EQ(Operations::WriteFlashSESFirmware::MaxWriteBufferSize(tree.sep),
                  std::stoul(row.maximum));
        // Segmented modes cap the transfer size at the driver limit with default 4096, and cap the
        // buffer size only at 4294967295. Mode 5 sends the whole image at once, so the driver
        // limit caps its buffer size instead.
        const std::string segmented =
            "[" + transfer(row.maximum) + " " + address + " " + size("4294967295") + "]";
        // The mode class lists 1, 5, 7, 14, 239 and 15 in that order. Mode 15 has no child classes
        // because it carries no image.
        const std::string expected = id + " " + SesSA::ATTR_NAME_SCSI_WRITE_BUFFER_MODE + ": 1 " +
                                     segmented + " 5 [" + address + " " + size(row.maximum) +
                                     "] 7 " + segmented + " 14 " + segmented + " 239 " + segmented +
                                     " 15";
        Operations::WriteFlashSESFirmware op;
        EXPECT_EQ(SesOutline(*op.GetCapabilities(tree.sep)), expected);
    }
    // A SEP on an adapter has no array controller to limit it.
    SesTree onHba = MakeSesTree(true, SesHB::ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA, nullptr, nullptr);
    EXPECT_EQ(Operations::WriteFlashSESFirmware::MaxWriteBufferSize(onHba.sep), 16777215u);
}

using SesArgs = FlashMachineTest::Args;
using FlashMachineTest::LongSleeps;
using FlashMachineTest::StatusOf;

class SesFlashMachine : public FlashMachineTest::SepMachine {
protected:
    // Each test starts from the simulated device file flash-sep.json. The second argument names
    // the log or state the fixture keeps for this suite.
    SesFlashMachine() : SepMachine("flash-sep.json", "ses-flash") {}

    void SetUp() override {
        SepMachine::SetUp();
        // A 10000-byte image split into the default 4096-byte pieces gives 4096, 4096 and 1808,
        // which the expected CDB lists below assume.
        image.assign(10000, 0x5A);
    }
    // The SEP behind the controller with that device number, as discovery
    // places it.
    SesDevice ControllerSep(std::uint16_t number) { return ControllerSepAt(number, Describe); }
    SesDevice HbaSep(const char* sas) { return HbaSepAt(sas, Describe); }
    static void Describe(Core::Device& sep) {
        SesSet(sep, SesQM::ATTR_NAME_TYPE, SesSP::ATTR_VALUE_TYPE_SEP);
    }

    // The image in memory and the given arguments; `mode` empty: none.
    Core::OperationReturn Flash(const SesDevice& sep, const std::string& mode,
                                const SesArgs& args = SesArgs(), bool withImage = true) {
        // Arguments are added as actions on a fresh operation, and the operation then runs through
        // the device's PerformOperation path. This is the same route the filter and argument
        // resolution take.
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::WriteFlashSESFirmware>().Create();
        if (!mode.empty())
            FlashMachineTest::AddAction(*op, SesSA::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, mode);
        // withImage false sends neither address nor size, which lets tests cover mode 15 and the
        // missing-argument cases.
        if (withImage) {
            FlashMachineTest::AddImage(*op, SesSA::ATTR_NAME_BUFFER_ADDRESS,
                                       SesSA::ATTR_NAME_BUFFER_SIZE, image);
        }
        for (const auto& a : args)
            FlashMachineTest::AddAction(*op, a.first, a.second);
        return sep->PerformOperation(op);
    }
};

// The WRITE BUFFER CDBs sent, as (mode, buffer id, offset, length).
struct SesWrite {
    int mode, id;
    std::uint32_t offset, length;
    bool operator==(const SesWrite& o) const {
        return mode == o.mode && id == o.id && offset == o.offset && length == o.length;
    }
};
std::ostream& operator<<(std::ostream& out, const SesWrite& w) {
    return out << "{" << w.mode << "," << w.id << "," << w.offset << "," << w.length << "}";
}
std::vector<SesWrite> SesWritesOf(const CommandLayerTest::CountingDeviceIo& io) {
    std::vector<SesWrite> found;
    for (const CommandLayerTest::Sent& s : io.sent) {
        const std::vector<std::uint8_t>& c = s.cdb;
        // Only CDBs of at least 10 bytes with opcode 0x3B, SCSI WRITE BUFFER, are kept. Other
        // commands such as inquiries during the wait are skipped.
        if (c.size() < 10 || c[0] != 0x3B)
            continue;
        // Byte 1 is the mode and byte 2 the buffer id. Bytes 3 to 5 give a big-endian 24-bit
        // offset and bytes 6 to 8 the length. For example, an offset of 4096 arrives as 0x00 0x10
        // 0x00.
        found.push_back({c[1], c[2], std::uint32_t(c[3]) << 16 | std::uint32_t(c[4]) << 8 | c[5],
                         std::uint32_t(c[6]) << 16 | std::uint32_t(c[7]) << 8 | c[8]});
    }
    return found;
}

TEST_F(SesFlashMachine, DownloadThenActivationAndTheWait) {
    // 8 is the controller's device number in the simulated setup, and the SEP discovered behind it
    // is returned.
    SesDevice sep = ControllerSep(8);
    CommandLayerTest::CountingDeviceIo io;
    CommandLayerTest::CapturedLog log;
    const Core::OperationReturn result =
        Flash(sep, "239", {{SesSA::ATTR_NAME_SCSI_WRITE_BUFFER_ID, "3"}});
    EXPECT_EQ(StatusOf(result), SesQM::ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_EQ(result.GetAttribute(SesQM::ATTR_NAME_UNIQUE_ID), sep->GetUniqueId());
    // Mode 14 pieces of the default 4096 bytes into buffer 3, then the
    // activation of buffer 0 without data.
    EXPECT_EQ(SesWritesOf(io),
              (std::vector<SesWrite>{
                  {14, 3, 0, 4096}, {14, 3, 4096, 4096}, {14, 3, 8192, 1808}, {15, 0, 0, 0}}));
    // 0xEF is 239, the mode the caller gave. The log shows that value even though the CDBs use
    // modes 14 and 15.
    EXPECT_EQ(log.Count("Flash started SCSI WRITE BUFFER - mode:0xEF,ts:4096"), 1);
    EXPECT_EQ(log.Count("Waiting for device (max 375 seconds)"), 1);
    // Found again at the first look, after the first pause.
    EXPECT_EQ(LongSleeps(), (std::vector<std::uint32_t>{15000, 15000}));
    // The saved simulation state proves that the activation made the downloaded image current.
    EXPECT_EQ(Saved()["adapters"][0]["devices"][0]["inquiry"]["revision"], "1.10");
}

TEST_F(SesFlashMachine, ActivationAloneAndGivenTransferSize) {
    SesDevice sep = ControllerSep(8);
    {
        CommandLayerTest::CountingDeviceIo io;
        EXPECT_TRUE(
            Flash(sep, "14", {{SesSA::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "6000"}}).IsSuccess());
        // A given transfer size of 6000 splits 10000 bytes into 6000 and then the remaining 4000.
        // Mode 14 alone only downloads, leaving the image marked pending and not active.
        EXPECT_EQ(SesWritesOf(io), (std::vector<SesWrite>{{14, 0, 0, 6000}, {14, 0, 6000, 4000}}));
        EXPECT_EQ(Saved()["adapters"][0]["devices"][0]["download"]["pending"], true);
    }
    // Mode 15 needs no image, and the buffer id given is not used.
    CommandLayerTest::CountingDeviceIo io;
    CommandLayerTest::RecordedSleeps fresh;
    EXPECT_TRUE(
        Flash(sep, "15", {{SesSA::ATTR_NAME_SCSI_WRITE_BUFFER_ID, "3"}}, false).IsSuccess());
    // Activation always goes to buffer 0 with no data here, whatever buffer id was passed.
    EXPECT_EQ(SesWritesOf(io), (std::vector<SesWrite>{{15, 0, 0, 0}}));
    EXPECT_EQ(Saved()["adapters"][0]["devices"][0]["inquiry"]["revision"], "1.10");
    EXPECT_EQ(LongSleeps().size(), 2u);
}

TEST_F(SesFlashMachine, RefusedDownloadIsNotActivatedNorWaitedFor) {
    Fresh([](nlohmann::json& j) {
        // The fault makes the simulated SEP reject the first download piece.
        j["adapters"][0]["devices"][0]["faults"]["rejectDownload"] = true;
    });
    SesDevice sep = ControllerSep(8);
    CommandLayerTest::CountingDeviceIo io;
    const Core::OperationReturn result = Flash(sep, "239");
    // A refused piece ends the run with a device flash error. Nothing follows it: no further
    // piece, no activation and no wait.
    EXPECT_EQ(StatusOf(result), SesQM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
    EXPECT_EQ(result.GetAttribute(SesQM::ATTR_NAME_ADDITIONAL_STATUS), "0");
    EXPECT_EQ(result.GetAttribute(SesQM::ATTR_NAME_UNIQUE_ID), sep->GetUniqueId());
    EXPECT_EQ(SesWritesOf(io), (std::vector<SesWrite>{{14, 0, 0, 4096}}));
    EXPECT_TRUE(LongSleeps().empty());
}

TEST_F(SesFlashMachine, SepThatNeverComesBackKeepsItsSuccess) {
    Fresh([](nlohmann::json& j) {
        // The fault keeps the SEP out of the controller's report after a reset. Mode 239 ends with
        // activation, so the wait runs out.
        j["adapters"][0]["devices"][0]["download"]["awayAfterReset"] = 40;
    });
    SesDevice sep = ControllerSep(8);
    // The SEP leaves the controller's report only after a reset; mode 239
    // ends with one.
    CommandLayerTest::CapturedLog log;
    EXPECT_TRUE(Flash(sep, "239").IsSuccess());
    // The wait makes 26 pauses of 15000 ms, logs one warning and still reports success, because
    // the write itself completed.
    EXPECT_EQ(LongSleeps(), std::vector<std::uint32_t>(26, 15000));
    EXPECT_EQ(log.Count("WARNING: Device did not answer ping after 375 seconds!"), 1);
    EXPECT_EQ(log.Count("Flash succeeded"), 1);
}

TEST_F(SesFlashMachine, NoWaitBehindAnAdapter) {
    SesDevice sep = HbaSep("5000C7A1000000B7");
    // Mode 5 sends the image whole. Behind a host bus adapter no wait follows, yet the image still
    // becomes current on the second adapter.
    EXPECT_TRUE(Flash(sep, "5").IsSuccess());
    EXPECT_TRUE(LongSleeps().empty());
    EXPECT_EQ(Saved()["adapters"][1]["devices"][0]["inquiry"]["revision"], "1.10");
}

TEST_F(SesFlashMachine, VendorModeOneInPiecesIntoTheSepsOwnBuffer) {
    // The SEP downloads into buffer 2 only.
    Fresh([](nlohmann::json& j) { j["adapters"][0]["devices"][0]["download"]["bufferId"] = 2; });
    SesDevice sep = ControllerSep(8);
    {
        // Another buffer: the first piece is refused, nothing is activated
        // and the SEP keeps its firmware.
        CommandLayerTest::CountingDeviceIo io;
        const Core::OperationReturn refused =
            Flash(sep, "1", {{SesSA::ATTR_NAME_SCSI_WRITE_BUFFER_ID, "3"}});
        EXPECT_FALSE(refused.IsSuccess());
        // Only the first piece is sent, because the refusal stops the run. The revision stays at
        // "1.00".
        EXPECT_EQ(SesWritesOf(io), (std::vector<SesWrite>{{1, 3, 0, 4096}}));
        EXPECT_EQ(Saved()["adapters"][0]["devices"][0]["inquiry"]["revision"], "1.00");
        EXPECT_TRUE(LongSleeps().empty());
    }
    CommandLayerTest::CountingDeviceIo io;
    EXPECT_TRUE(Flash(sep, "1", {{SesSA::ATTR_NAME_SCSI_WRITE_BUFFER_ID, "2"}}).IsSuccess());
    // Mode 1 downloads in the same 4096-byte pieces as mode 14, but sends no activation CDB
    // afterwards.
    EXPECT_EQ(SesWritesOf(io),
              (std::vector<SesWrite>{{1, 2, 0, 4096}, {1, 2, 4096, 4096}, {1, 2, 8192, 1808}}));
    // The whole image became current with its last piece.
    EXPECT_EQ(Saved()["adapters"][0]["devices"][0]["inquiry"]["revision"], "1.10");
}

TEST_F(SesFlashMachine, BadArgumentsAreRefusedBeforeAnyWrite) {
    // The driver is set on the fixture's controller before the SEP is taken from it, so each limit
    // row below checks against 258048.
    SesSet(*controller, SesAC::ATTR_NAME_DRIVER_NAME, "vavove.sys"); // limit 258048
    SesDevice sep = ControllerSep(8);
    const char* const missing = SesQM::ATTR_VALUE_STATUS_ARGUMENT_MISSING;
    const char* const invalid = SesQM::ATTR_VALUE_STATUS_ARGUMENT_INVALID;
    const char* const mode = SesSA::ATTR_NAME_SCSI_WRITE_BUFFER_MODE;
    const char* const id = SesSA::ATTR_NAME_SCSI_WRITE_BUFFER_ID;
    const char* const address = SesSA::ATTR_NAME_BUFFER_ADDRESS;
    const char* const size = SesSA::ATTR_NAME_BUFFER_SIZE;
    const char* const transfer = SesSA::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE;
    struct Row {
        const char* what;
        std::string mode; // empty: none
        SesArgs args;
        bool withImage;
        const char* status;
        const char* name;
    };
    // When several arguments are missing, size is reported before mode and address. Hexadecimal
    // text and values past 8 bits are refused rather than truncated. For pieces beyond 24 bits,
    // 16777217 bytes in 4096-byte pieces leave a last 1-byte piece at offset 16777216, which
    // cannot fit a 24-bit offset field.
    const Row rows[] = {
        {"nothing", "", {}, false, missing, size},
        {"no mode", "", {}, true, missing, mode},
        {"no size", "14", {{address, "4096"}}, false, missing, size},
        {"no address", "14", {{size, "100"}}, false, missing, address},
        {"hexadecimal mode", "0x0E", {}, true, invalid, mode},
        {"mode of no kind", "2", {}, true, invalid, mode},
        {"mode beyond 8 bits", "270", {}, true, invalid, mode},
        {"hexadecimal buffer id", "14", {{id, "0x03"}}, true, invalid, id},
        {"buffer id beyond 8 bits", "14", {{id, "259"}}, true, invalid, id},
        {"address 0", "14", {{address, "0"}, {size, "100"}}, false, invalid, address},
        {"size 0", "5", {{address, "4096"}, {size, "0"}}, false, invalid, size},
        {"size below 0", "14", {{address, "4096"}, {size, "-1"}}, false, invalid, size},
        {"transfer 0", "7", {{transfer, "0"}}, true, invalid, transfer},
        {"transfer above the driver's limit",
         "14",
         {{transfer, "258049"}},
         true,
         invalid,
         transfer},
        {"whole image above the driver's limit",
         "5",
         {{address, "4096"}, {size, "258049"}},
         false,
         invalid,
         size},
        {"pieces beyond 24 bits",
         "14",
         {{address, "4096"}, {size, "16777217"}},
         false,
         invalid,
         size},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CommandLayerTest::CountingDeviceIo io;
        const Core::OperationReturn result = Flash(sep, row.mode, row.args, row.withImage);
        EXPECT_EQ(StatusOf(result), row.status);
        EXPECT_EQ(result.GetAttribute(SesQM::ATTR_NAME_ARGUMENT_NAME), row.name);
        // Each refusal happens before any WRITE BUFFER is sent, so validation must run ahead of
        // the first piece.
        EXPECT_TRUE(SesWritesOf(io).empty());
    }
    EXPECT_TRUE(LongSleeps().empty());
    // At the limit itself the whole image goes.
    image.assign(258048, 0x5A);
    Fresh([](nlohmann::json& j) {
        j["adapters"][0]["devices"][0]["download"]["imageSize"] = 258048;
    });
    CommandLayerTest::CountingDeviceIo io;
    EXPECT_TRUE(Flash(sep, "5").IsSuccess());
    EXPECT_EQ(SesWritesOf(io), (std::vector<SesWrite>{{5, 0, 0, 258048}}));
}

} // namespace
