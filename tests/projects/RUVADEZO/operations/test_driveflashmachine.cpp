// The drive and tape flash performed on the drives of flash-drives.json as
// the storage API's firmware request does (buffer arguments, then the
// arguments resolved against the schema): what each drive runs afterwards,
// at once or after the simulated restart, as the saved machine shows it.
// Native build only.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/writeflashphysicaldrive.h"
#include "projects/RUVADEZO/operations/writeflashsesfirmware.h"
#include "projects/RUVADEZO/operations/writeflashtapedrive.h"
#include "projects/ZIVOZUDIZO/operations/discoverarraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"
#include "sim/Machine.h"
#include "tests/projects/RUVADEZO/operations/flashMachineFixture.h"

namespace {

namespace FlashMachineHB = Interface::ZivozudIzo::HostBusAdapter;
namespace FlashMachinePD = Interface::ZivozudIzo::PhysicalDrive;
namespace FlashMachineNR = Interface::ZivozudIzo::NonRavelinPhysicalDrive;
namespace FlashMachineQM = Interface::QUORMod;
namespace FlashMachineRP = Interface::RuvadEzo::PhysicalDrive;
namespace FlashMachineTD = Interface::RuvadEzo::TapeDrive;
using FlashMachineArgs = FlashMachineTest::Args;
using FlashMachineDevice = FlashMachineTest::Device;
using CommandLayerTest::DeviceAddressText;
using FlashMachineTest::SetText;
using FlashMachineTest::StatusOf;

class DriveFlashMachine : public FlashMachineTest::MachineFile {
protected:
    DriveFlashMachine() : MachineFile("flash-drives.json", "flash-drives") {}

    // A drive outside the RAID controllers below the HBA of its node, which
    // is added once.
    FlashMachineDevice OuterDrive(const std::string& node, const std::string& address,
                                  const std::string& nvmeAddress, const char* protocol,
                                  const char* method = nullptr) {
        // operator[] inserts an empty pointer for a new node, so the HBA is created and added to
        // `root` only with a node's first drive; a later call for the same node with another
        // `method` keeps the first call's extraction method.
        Common::shared_ptr<Schema::HostBusAdapter>& hba = adapters[node];
        if (!hba) {
            hba = Common::shared_ptr<Schema::HostBusAdapter>(new Schema::HostBusAdapter(node));
            SetText(*hba, FlashMachineHB::ATTR_NAME_DEVICE_NODE_NAME, node);
            // A null method, as every CSMI drive passes, leaves the extraction attribute unset on
            // the HBA.
            if (method != nullptr) {
                SetText(*hba, FlashMachineHB::ATTR_NAME_NVME_DATA_EXTRACTION_METHOD, method);
            }
            root->AddDevice(hba);
        }
        FlashMachineDevice drive(new Schema::NonRavelinPhysicalDrive(address, nvmeAddress));
        SetText(*drive, FlashMachinePD::ATTR_NAME_PROTOCOL, protocol);
        hba->AddDevice(drive);
        return drive;
    }
    // Every CSMI drive goes below the one HBA of the Scsi1 node and differs only by the SAS
    // address inside its device address; it has no NVMe address and no extraction method.
    FlashMachineDevice CsmiDrive(const char* sas, const char* protocol) {
        return OuterDrive(
            "\\\\.\\Scsi1:",
            DeviceAddressText("\\\\.\\Scsi1:", "3", std::string("CSMI:0:") + sas, "PHYSICAL_DRIVE"),
            "", protocol);
    }
    // An NVMe drive gets an empty device address, an NVMe address built from its node, and an HBA
    // extraction method chosen by `windows`, which decides the route the tests compare: native for
    // the direct route, Windows SDK for the Windows one.
    FlashMachineDevice NvmeDrive(const std::string& node, bool windows) {
        FlashMachineDevice drive =
            OuterDrive(node, "", DeviceAddressText(node, "", "", "NVME_DEVICE"),
                       FlashMachinePD::ATTR_VALUE_PROTOCOL_NVME,
                       windows ? FlashMachineHB::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_WIND10SDK
                               : FlashMachineHB::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_NATIVE);
        if (windows) {
            SetText(*drive, FlashMachineHB::ATTR_NAME_DEVICE_NODE_NAME, node);
        }
        return drive;
    }

    // Buffer arguments when `size` is not 0, the others given, then the
    // schema's defaults, then the perform.
    template <class Operation>
    Core::OperationReturn Perform(const FlashMachineDevice& device, std::uint32_t size,
                                  const FlashMachineArgs& args = FlashMachineArgs()) {
        Common::shared_ptr<Core::DeviceOperation> op = DeviceOperationCreator<Operation>().Create();
        // `image` is refilled with `size` bytes of 0x6B on every call, and its address is what the
        // buffer arguments carry, so it must stay alive and unchanged until the perform returns; a
        // size of 0 leaves it empty and sends a commit with no buffer, as the NVMe activation
        // steps do.
        image.assign(size, 0x6B);
        if (size != 0) {
            FlashMachineTest::AddImage(*op, FlashMachineRP::ATTR_NAME_BUFFER_ADDRESS,
                                       FlashMachineRP::ATTR_NAME_BUFFER_SIZE, image);
        }
        // Added before ResolveArguments so the test's explicit mode, sub-command or commit action
        // is the one performed, with the schema supplying the rest.
        for (const auto& a : args) {
            FlashMachineTest::AddAction(*op, a.first, a.second);
        }
        op->ResolveArguments(device);
        return device->PerformOperation(op);
    }

    // One HBA per node name, kept for the whole test, so rows that need a different extraction
    // method must use different nodes.
    std::map<std::string, Common::shared_ptr<Schema::HostBusAdapter>> adapters;
};

TEST_F(DriveFlashMachine, SasAndSataDrivesAtOnceOrAtTheRestart) {
    // Resolved: mode 7 in segments of 32768, current at once.
    FlashMachineDevice first =
        CsmiDrive("5000C7A100000001", FlashMachinePD::ATTR_VALUE_PROTOCOL_SAS);
    // 100000 bytes in segments of 32768 are three full segments of 98304 bytes and a last one of
    // 1696.
    EXPECT_EQ(StatusOf(Perform<Operations::WriteFlashPhysicalDrive>(first, 100000)),
              FlashMachineQM::ATTR_VALUE_STATUS_SUCCESS);
    // Mode 14 and ATA sub-command 14: saved waiting for their activation.
    FlashMachineDevice second =
        CsmiDrive("5000C7A100000002", FlashMachinePD::ATTR_VALUE_PROTOCOL_SAS);
    EXPECT_EQ(StatusOf(Perform<Operations::WriteFlashPhysicalDrive>(
                  second, 100000, {{FlashMachineRP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, "14"}})),
              FlashMachineQM::ATTR_VALUE_STATUS_SUCCESS);
    FlashMachineDevice sata =
        CsmiDrive("5000C7A100000003", FlashMachinePD::ATTR_VALUE_PROTOCOL_SATA);
    EXPECT_EQ(StatusOf(Perform<Operations::WriteFlashPhysicalDrive>(
                  sata, 65536,
                  {{FlashMachineRP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND, "14"}})),
              FlashMachineQM::ATTR_VALUE_STATUS_SUCCESS);

    // Devices 0, 1 and 2 of saved adapter 1 are read as the resolved SAS drive, the mode 14 drive
    // and the SATA drive: only the first already reports QJ02, while the other two still run QJ01
    // and QJA1 with a download pending.
    nlohmann::json devices = Saved()["adapters"][1]["devices"];
    EXPECT_EQ(devices[0]["inquiry"]["revision"], "QJ02");
    EXPECT_EQ(devices[1]["inquiry"]["revision"], "QJ01");
    EXPECT_EQ(devices[1]["download"]["pending"], true);
    EXPECT_EQ(devices[2]["ata"]["firmware"], "QJA1");
    EXPECT_EQ(devices[2]["ata"]["download"]["pending"], true);

    // Across the simulated restart the two pending downloads become QJ02 and QJA2, and the SAS
    // drive's pending flag clears.
    Reload();
    sim::Machine::instance().restart();
    devices = Saved()["adapters"][1]["devices"];
    EXPECT_EQ(devices[1]["inquiry"]["revision"], "QJ02");
    EXPECT_EQ(devices[1]["download"]["pending"], false);
    EXPECT_EQ(devices[2]["ata"]["firmware"], "QJA2");

    // Sub-command 239 activates what it sent at once.
    Fresh();
    // After Fresh the same `sata` object is flashed again; sub-command 239 makes QJA2 current with
    // no restart, where sub-command 14 above left it pending.
    EXPECT_EQ(StatusOf(Perform<Operations::WriteFlashPhysicalDrive>(
                  sata, 65536,
                  {{FlashMachineRP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND, "239"}})),
              FlashMachineQM::ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_EQ(Saved()["adapters"][1]["devices"][2]["ata"]["firmware"], "QJA2");
}

TEST_F(DriveFlashMachine, TapeModesWholeAndInSegments) {
    // Each row is a mode, null for the resolved one, and the revision the tape must report right
    // after the flash; only mode 14 leaves QJT1 running. 65536 bytes make two commands in segments
    // of 32768 and sixteen in segments of 4096.
    const std::pair<const char*, const char*> rows[] = {
        {nullptr, "QJT2"},                 // mode 7 in segments of 32768
        {"4", "QJT2"},     {"6", "QJT2"},  // resolved: segments of 4096
        {"239", "QJT2"},   {"14", "QJT1"}, // waits for the activation
    };
    Common::shared_ptr<Schema::ArrayController> controller(new Schema::ArrayController(
        DeviceAddressText("\\\\.\\Scsi0:", "0", "CISS:0000000000000000", "ARRAY_CONTROLLER"), 32,
        128, "K"));
    FlashMachineDevice tape(new Schema::TapeDrive(
        DeviceAddressText("\\\\.\\Scsi0:", "0", "CISS:0100004000000000", "TAPE_DRIVE"), 1));
    // The controller and tape are added once, and every row flashes the same tape object.
    root->AddDevice(controller);
    controller->AddDevice(tape);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first ? row.first : "no mode");
        // Fresh() before each row is what lets the last row still expect QJT1 after earlier rows
        // made QJT2 current, so no row depends on the rows before it.
        Fresh();
        FlashMachineArgs args;
        if (row.first != nullptr) {
            args.push_back({FlashMachineTD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, row.first});
        }
        EXPECT_EQ(StatusOf(Perform<Operations::WriteFlashTapeDrive>(tape, 65536, args)),
                  FlashMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        const nlohmann::json saved = Saved()["adapters"][0]["devices"][0];
        EXPECT_EQ(saved["inquiry"]["revision"], row.second);
    }
}

TEST_F(DriveFlashMachine, NvmeDirectRouteWaitsForTheRestartOrActivatesAtOnce) {
    // Direct route: native extraction method on the Scsi2 node, whose drive the test reads as
    // saved adapter 2.
    FlashMachineDevice drive = NvmeDrive("\\\\.\\Scsi2:", false);
    // What the drive reports: 4 slots, slot 1 read-only (resolving gives
    // slot 2), activation without reset.
    SetText(*drive, FlashMachineNR::ATTR_NAME_NVME_FW_SLOT_COUNT, "4");
    SetText(*drive, FlashMachineNR::ATTR_NAME_NVME_FW_SLOT_1_READ_ONLY,
            FlashMachineNR::ATTR_VALUE_NVME_FW_SLOT_1_READ_ONLY_TRUE);
    SetText(*drive, FlashMachineNR::ATTR_NAME_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT,
            FlashMachineNR::ATTR_VALUE_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT_TRUE);
    // 10000 bytes with everything resolved: the answer has no reset-required attribute, QJN1 still
    // runs with the image pending, and only the restart makes QJN2 current.
    Core::OperationReturn result = Perform<Operations::WriteFlashPhysicalDrive>(drive, 10000);
    EXPECT_EQ(StatusOf(result), FlashMachineQM::ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_FALSE(result.HasAttribute(FlashMachineRP::ATTR_NAME_NVME_RESET_REQUIRED_TO_ACTIVATE_FW));
    nlohmann::json nvme = Saved()["adapters"][2]["nvme"];
    EXPECT_EQ(nvme["firmware"], "QJN1");
    EXPECT_EQ(nvme["download"]["pending"], true);
    Reload();
    sim::Machine::instance().restart();
    EXPECT_EQ(Saved()["adapters"][2]["nvme"]["firmware"], "QJN2");

    // The waiting image activated without a reset.
    Fresh();
    // Download again after Fresh, then a second perform with size 0 that sends only the commit;
    // activate-without-reset makes QJN2 current at once, reports a reset requirement of none, and
    // leaves no pending key at all.
    ASSERT_TRUE(Perform<Operations::WriteFlashPhysicalDrive>(drive, 10000).IsSuccess());
    result = Perform<Operations::WriteFlashPhysicalDrive>(
        drive, 0,
        {{FlashMachineRP::ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION,
          FlashMachineRP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_WITHOUT_RESET}});
    EXPECT_EQ(StatusOf(result), FlashMachineQM::ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_EQ(result.GetAttribute(FlashMachineRP::ATTR_NAME_NVME_RESET_REQUIRED_TO_ACTIVATE_FW),
              FlashMachineRP::ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_NONE);
    nvme = Saved()["adapters"][2]["nvme"];
    EXPECT_EQ(nvme["firmware"], "QJN2");
    EXPECT_FALSE(nvme["download"].contains("pending"));
}

TEST_F(DriveFlashMachine, CommitsThatOnlyNeedAResetTookTheImage) {
    // With `action` null the row is one perform of 10000 bytes with the commit action resolved;
    // otherwise it is a download followed by a size 0 commit with that action. The statuses 267
    // and 272 are 0x10B and 0x110 in decimal.
    struct Row {
        const char* node;
        bool windows;
        const char* action; // null: resolved
        const char* reset;
        const char* nvmeStatus;
    };
    const Row rows[] = {
        // Action 3 on a drive that cannot activate without a reset: 0x10B.
        {"\\\\.\\Scsi5:", false,
         FlashMachineRP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_WITHOUT_RESET,
         FlashMachineRP::ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_CONVENTIONAL, "267"},
        // A drive whose commits answer 0x110.
        {"\\\\.\\Scsi6:", false, nullptr,
         FlashMachineRP::ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_NVM_SUBSYSTEM, "272"},
        // The operating system's interface answering the activate with 32.
        {"\\\\.\\Scsi4:", true, nullptr,
         FlashMachineRP::ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_RESET, "273"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.node);
        Fresh();
        // Every row uses its own node, because `adapters` outlives the rows and a reused node
        // would keep the first row's HBA and extraction method.
        FlashMachineDevice drive = NvmeDrive(row.node, row.windows);
        FlashMachineArgs args;
        if (row.action != nullptr) {
            // The image first, then the activation that needs the reset.
            ASSERT_TRUE(Perform<Operations::WriteFlashPhysicalDrive>(drive, 10000).IsSuccess());
            args.push_back({FlashMachineRP::ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION, row.action});
        }
        const Core::OperationReturn result =
            Perform<Operations::WriteFlashPhysicalDrive>(drive, row.action ? 0 : 10000, args);
        EXPECT_EQ(StatusOf(result), FlashMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        EXPECT_EQ(result.GetAttribute(FlashMachineRP::ATTR_NAME_NVME_RESET_REQUIRED_TO_ACTIVATE_FW),
                  row.reset);
        EXPECT_EQ(result.GetAttribute(FlashMachineQM::ATTR_NAME_NVME_COMMAND_STATUS),
                  row.nvmeStatus);
        // The node text is \\.\ScsiN: with character 8 the digit N, so \\.\Scsi5: gives adapter 5;
        // this works only for a one-digit N.
        const int adapter = row.node[8] - '0';
        nlohmann::json nvme = Saved()["adapters"][adapter]["nvme"];
        // Whatever reset the answer reports, the image was taken: QJN1 runs with a download
        // pending, and QJN2 runs after the restart.
        EXPECT_EQ(nvme["firmware"], "QJN1");
        EXPECT_EQ(nvme["download"]["pending"], true);
        Reload();
        sim::Machine::instance().restart();
        EXPECT_EQ(Saved()["adapters"][adapter]["nvme"]["firmware"], "QJN2");
    }
}

TEST_F(DriveFlashMachine, WindowsRouteDownloadsAndActivatesOnlyItsOwnActions) {
    // Windows route: Windows SDK extraction method on the Scsi3 node, read back as saved adapter
    // 3.
    FlashMachineDevice drive = NvmeDrive("\\\\.\\Scsi3:", true);
    // The direct route's action 0 is refused before anything is sent.
    Core::OperationReturn refused = Perform<Operations::WriteFlashPhysicalDrive>(
        drive, 10000,
        {{FlashMachineRP::ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION,
          FlashMachineRP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_NO_ACTIVATE}});
    // Refused with ARGUMENT_INVALID and the firmware left at QJN1, so the resolved perform below
    // starts from the unflashed drive.
    EXPECT_EQ(StatusOf(refused), FlashMachineQM::ATTR_VALUE_STATUS_ARGUMENT_INVALID);
    EXPECT_EQ(Saved()["adapters"][3]["nvme"]["firmware"], "QJN1");
    // Resolved: action 512 into slot 1, current at once.
    Core::OperationReturn result = Perform<Operations::WriteFlashPhysicalDrive>(drive, 10000);
    EXPECT_EQ(StatusOf(result), FlashMachineQM::ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_FALSE(result.HasAttribute(FlashMachineRP::ATTR_NAME_NVME_RESET_REQUIRED_TO_ACTIVATE_FW));
    const nlohmann::json nvme = Saved()["adapters"][3]["nvme"];
    EXPECT_EQ(nvme["firmware"], "QJN2");
    EXPECT_FALSE(nvme["download"].contains("pending"));
}

} // namespace

// discovery.json: discovery names the SIS controller's driver "vavove.sys",
// the older RAID stack's, behind which a drive, tape or SEP takes transfers of
// at most 258048 bytes; the MELDRA controller behind the same driver is named
// by its upper-cased service name, "VAVOVE", and takes the same limit. Behind
// the other controllers the WRITE BUFFER length field is the only limit.
TEST(DriveFlashLimitOnMachine, TheDiscoveredDriverSetsTheTransferLimit) {
    // Loads discovery.json directly instead of using the fixture, and discovers controllers from a
    // new ModRoot.
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/discovery.json");
    CommandCache::ResetForTesting();
    const FlashMachineDevice root = Schema::ModRoot::Create();
    ASSERT_TRUE(root->PerformOperation(
                        DeviceOperationCreator<Operations::DiscoverArrayController>().Create())
                    .IsSuccess());
    std::map<std::string, std::uint32_t> limits;
    // For each discovered controller, a drive, a tape and a SEP are added below it, and their
    // three limits must agree. The map then keeps one limit per driver name; when two controllers
    // share a driver, the last controller's limit is kept.
    for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
        const FlashMachineDevice controller = *it;
        const std::string driver =
            controller->GetAttribute(Interface::ZivozudIzo::ArrayController::ATTR_NAME_DRIVER_NAME);
        SCOPED_TRACE(driver);
        const FlashMachineDevice drive(new Schema::PhysicalDrive("drive", 3, 0, 0));
        const FlashMachineDevice tape(new Schema::TapeDrive("tape", 4));
        const FlashMachineDevice sep(new Schema::SEP("sep", false, "sep"));
        controller->AddDevice(drive);
        controller->AddDevice(tape);
        controller->AddDevice(sep);
        const std::uint32_t limit =
            Operations::WriteFlashPhysicalDrive::GetMaximumTransferSize(drive);
        EXPECT_EQ(Operations::WriteFlashTapeDrive::GetMaximumTransferSize(tape), limit);
        EXPECT_EQ(Operations::WriteFlashSESFirmware::MaxWriteBufferSize(sep), limit);
        limits[driver] = limit;
    }
    ASSERT_EQ(limits.count("vavove.sys"), 1u);
    // 258048 is 63 times 4096.
    EXPECT_EQ(limits["vavove.sys"], 258048u);
    ASSERT_EQ(limits.count("VAVOVE"), 1u);
    EXPECT_EQ(limits["VAVOVE"], 258048u);
    for (const auto& entry : limits) {
        if (entry.first != "vavove.sys" && entry.first != "VAVOVE") {
            // 16777215 is 0xFFFFFF, the largest value of a 24-bit length field.
            EXPECT_EQ(entry.second, 16777215u) << entry.first;
        }
    }
    EXPECT_GT(limits.size(), 1u);
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}
