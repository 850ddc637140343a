// The deferred drive update through the simulated controller of
// deferred-updates.json: queued in each mode the operation offers, read
// back, kept across a save and a reload, made current by the restart; a
// packet with a wrong CRC, or a head larger than the controller takes, is
// refused. Native build only.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/physicaldrivewritedeferredupdate.h"
#include "projects/RUVADEZO/operations/sensedeferredupdate.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"
#include "tests/projects/RUVADEZO/operations/flashMachineFixture.h"

namespace {

namespace DumQM = Interface::QUORMod;
namespace DumAC = Interface::ZivozudIzo::ArrayController;
namespace DumPD = Interface::ZivozudIzo::PhysicalDrive;
namespace DumRP = Interface::RuvadEzo::PhysicalDrive;
using FlashMachineTest::SetText;

// Returns the same calendar time on every call, so anything the machine stamps while it saves is
// identical from run to run. SetUp installs it and TearDown puts the earlier source back.
std::tm DumClock() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 13;
    t.tm_hour = 11;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
}

// Fixture that loads deferred-updates.json into the simulated machine, then in SetUp puts one
// array controller under the root and one SAS data drive under it, with device number 4 and
// revision QJ01, and fills a 40000-byte image with 0x3D. The helpers read the drive back in three
// ways: through a standard INQUIRY, through the sense operation and through the saved JSON.
class DeferredUpdateMachine : public FlashMachineTest::MachineFile {
protected:
    DeferredUpdateMachine() : MachineFile("deferred-updates.json", "deferred-updates") {}

    void SetUp() override {
        // The fixed clock goes in before the base SetUp, so the base's own work already sees it.
        // The source it replaces is kept so TearDown can restore it.
        previous = Zorid::SetLocalTimeSource(&DumClock);
        MachineFile::SetUp();
        root->AddDevice(controller);
        // The controller is marked as an array controller that takes both SAS and SATA drives, and
        // it is set OK before the drive is hung beneath it.
        SetText(*controller, DumQM::ATTR_NAME_TYPE, DumAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        SetText(*controller, DumQM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK");
        SetText(*controller, DumAC::ATTR_NAME_DDFF_VERSION,
                DumAC::ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA);
        controller->AddDevice(drive);
        SetText(*drive, DumQM::ATTR_NAME_TYPE, DumPD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
        SetText(*drive, DumPD::ATTR_NAME_PROTOCOL, DumPD::ATTR_VALUE_PROTOCOL_SAS);
        SetText(*drive, DumPD::ATTR_NAME_INTERFACE, "ATTR_VALUE_INTERFACE_SAS");
        SetText(*drive, DumPD::ATTR_NAME_DEVICE_NUMBER, "4");
        SetText(*drive, DumPD::ATTR_NAME_DRIVE_TYPE, DumPD::ATTR_VALUE_DRIVE_TYPE_DATA);
        SetText(*drive, DumPD::ATTR_NAME_DRIVE_MODEL, "QJDISK  QJ-HDD 1200 SAS");
        SetText(*drive, DumPD::ATTR_NAME_FIRMWARE_REVISION, "QJ01");
        SetText(*drive, DumPD::ATTR_NAME_SERIAL_NUMBER, "QJS0004");
        // 40000 bytes is more than one 32768-byte segment, so the mode-7 packet built from this
        // image needs two segments.
        image.assign(40000, 0x3D);
    }
    void TearDown() override {
        Zorid::SetLocalTimeSource(previous);
        MachineFile::TearDown();
    }
    // Reads the first device of the first adapter from the state the machine saved, where this
    // drive is expected to appear.
    nlohmann::json SavedDrive() { return Saved()["adapters"][0]["devices"][0]; }
    // Sends a standard INQUIRY to the drive and returns the four bytes at offset 32, the product
    // revision field of standard INQUIRY data. The tests read it to see whether a queued update
    // has become current.
    std::string Revision() {
        std::uint8_t answer[95] = {};
        ReportStandardInquiry inquiry(answer);
        Core::OperationReturn result(DumQM::ATTR_VALUE_STATUS_SUCCESS);
        EXPECT_TRUE(publishCommandStatus(inquiry, static_cast<SCSIDevice&>(*drive), result));
        return std::string(reinterpret_cast<const char*>(answer + 32), 4);
    }
    std::vector<std::uint8_t> Sense() {
        // The record is prefilled with 0xEE so that any byte the operation does not touch shows
        // up. The tests compare the result with 156 zeros when nothing waits, which means the
        // operation writes the whole record.
        std::vector<std::uint8_t> record(156, 0xEE);
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::SenseDeferredUpdate>().Create();
        // The buffer address travels as the decimal text of the pointer value, and the operation
        // writes its record there, up to the 156 bytes given as the size.
        op->AddArgument(
            Core::DeviceOperation::ACTION_VALUE, DumRP::ATTR_NAME_BUFFER_ADDRESS,
            Core::AttributeValue(std::to_string(reinterpret_cast<std::uintptr_t>(record.data()))));
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, DumRP::ATTR_NAME_BUFFER_SIZE,
                        Core::AttributeValue("156"));
        EXPECT_TRUE(drive->PerformOperation(op).IsSuccess());
        return record;
    }
    // The packet the operation builds for the image, mode 7.
    std::vector<std::uint8_t> Packet() {
        // Builds the packet the operation would send for mode 7 with 32768-byte segments. Its
        // bytes then serve both as the expected sense record and as a packet to corrupt.
        Operations::PhysicalDriveWriteDeferredUpdate::PhysicalDriveZorid zorid;
        EXPECT_TRUE(zorid.Build(drive, image.data(), image.size(), 7, false, 32768));
        return std::vector<std::uint8_t>(zorid.GetPacket(),
                                         zorid.GetPacket() + zorid.GetPacketSize());
    }

    // Holds the time source that TearDown restores; it stays null until SetUp runs.
    Zorid::LocalTimeSource previous = nullptr;
    Common::shared_ptr<Schema::ArrayController> controller{new Schema::ArrayController(
        CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "du0"), 32, 128, "K")};
    // The 4 given here matches the device number attribute set in SetUp and the 4 passed to
    // SendSegments and QueueUpdate.
    Common::shared_ptr<Schema::PhysicalDrive> drive{new Schema::PhysicalDrive(
        CommandLayerTest::DeviceAddressText("\\\\.\\Scsi0:", "0", "CISS:0000000000000401",
                                            "PHYSICAL_DRIVE"),
        4, 0, 0)};
};

// Queues an update with only an address and a size, then follows it through a save, a reload and a
// restart, checking the sense record and the revision at each step.
TEST_F(DeferredUpdateMachine, QueuedDeferredUpdateBecomesCurrentAtTheRestart) {
    Common::shared_ptr<Core::DeviceOperation> op =
        DeviceOperationCreator<Operations::PhysicalDriveWriteDeferredUpdate>().Create();
    op->AddArgument(
        Core::DeviceOperation::ACTION_VALUE, DumRP::ATTR_NAME_BUFFER_ADDRESS,
        Core::AttributeValue(std::to_string(reinterpret_cast<std::uintptr_t>(image.data()))));
    op->AddArgument(Core::DeviceOperation::ACTION_VALUE, DumRP::ATTR_NAME_BUFFER_SIZE,
                    Core::AttributeValue(std::to_string(image.size())));
    // ResolveArguments fills in the defaults. The test then expects the queued record to match the
    // one from the mode-7 packet that Packet builds.
    op->ResolveArguments(drive);
    const Core::OperationReturn result = drive->PerformOperation(op);
    ASSERT_EQ(result.GetAttribute(DumQM::ATTR_NAME_STATUS), DumQM::ATTR_VALUE_STATUS_SUCCESS);

    const std::vector<std::uint8_t> packet = Packet();
    // At 40000 bytes the packet exceeds one 32768-byte transfer.
    ASSERT_GT(packet.size(), 32768u) << "two segments";
    // Bytes 48 to 203 of the packet, 156 bytes in all, are what the sense read should return while
    // the update waits.
    const std::vector<std::uint8_t> record(packet.begin() + 48, packet.begin() + 204);
    EXPECT_EQ(Sense(), record);
    // The update is queued but not yet active, so the drive still reports the old revision.
    EXPECT_EQ(Revision(), "QJ01");

    // The pending flag is part of the saved state, so after Reload the same record and the old
    // revision come back.
    EXPECT_EQ(SavedDrive()["download"]["pending"], true);
    Reload();
    EXPECT_EQ(Sense(), record);
    EXPECT_EQ(Revision(), "QJ01");

    sim::Machine::instance().restart();
    // The command cache is reset after each restart, before the drive is read again.
    CommandCache::ResetForTesting();
    EXPECT_EQ(Revision(), "QJ02");
    std::vector<std::uint8_t> done = record;
    // After activation the record is unchanged except for bytes 8 to 11, which the test expects to
    // be zero.
    std::fill(done.begin() + 8, done.begin() + 12, 0);
    EXPECT_EQ(Sense(), done);
    const nlohmann::json saved = SavedDrive();
    EXPECT_EQ(saved["inquiry"]["revision"], "QJ02");
    EXPECT_EQ(saved["download"]["pending"], false);
    // The new revision is also in the saved state, so it survives another reload.
    Reload();
    EXPECT_EQ(Revision(), "QJ02");
}

// Runs each mode once on a fresh machine and checks the outcome after a restart. A mode that is
// taken leaves a non-zero record and revision QJ02, while the refused row leaves all zeros and
// QJ01.
TEST_F(DeferredUpdateMachine, EachOfferedModeIsQueuedOrRefusedForItsHead) {
    struct Row {
        const char* mode;
        const char* transfer; // nullptr: the default
        bool taken;
    };
    const Row rows[] = {
        {"5", nullptr, true},
        {"7", nullptr, true},
        {"14", nullptr, true},
        // Pieces of mode 0xEF, which the controller activates itself: no
        // mode 0x0F follows.
        {"239", nullptr, true},
        // 40 pieces: a head of more than the 1 KiB this controller takes.
        {"7", "1000", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + (row.transfer ? " by " : "") +
                     (row.transfer ? row.transfer : ""));
        // Each row starts from the same machine state, so an update queued by one row cannot carry
        // into the next.
        Fresh();
        CommandLayerTest::RecordedSleeps quiet;
        FlashMachineTest::Args args = {
            {DumRP::ATTR_NAME_BUFFER_ADDRESS,
             std::to_string(reinterpret_cast<std::uintptr_t>(image.data()))},
            {DumRP::ATTR_NAME_BUFFER_SIZE, std::to_string(image.size())},
            {DumRP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, row.mode}};
        // Only the refused row sets a transfer size; the other rows use the operation's default.
        if (row.transfer)
            args.push_back({DumRP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, row.transfer});
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::PhysicalDriveWriteDeferredUpdate>().Create();
        for (const auto& a : args)
            FlashMachineTest::AddAction(*op, a.first, a.second);
        const Core::OperationReturn result = drive->PerformOperation(op);
        if (row.taken) {
            EXPECT_EQ(result.GetAttribute(DumQM::ATTR_NAME_STATUS),
                      DumQM::ATTR_VALUE_STATUS_SUCCESS);
            // A non-zero record only shows that something is waiting; the exact bytes are checked
            // in the first test.
            EXPECT_NE(Sense(), std::vector<std::uint8_t>(156, 0));
        } else {
            EXPECT_FALSE(result.IsSuccess());
            EXPECT_EQ(result.GetAttribute(DumQM::ATTR_NAME_SCSI_ASC), "38");
            EXPECT_EQ(Sense(), std::vector<std::uint8_t>(156, 0));
        }
        sim::Machine::instance().restart();
        CommandCache::ResetForTesting();
        // The restart makes a queued update current, so only the rows that were taken change the
        // revision.
        EXPECT_EQ(Revision(), row.taken ? "QJ02" : "QJ01");
    }
}

// Sends the segments with one bit flipped in the packet. The sends themselves succeed, and the
// refusal arrives only when the update is queued.
TEST_F(DeferredUpdateMachine, CorruptedCrcIsRefusedAndNothingWaits) {
    std::vector<std::uint8_t> packet = Packet();
    packet[44] ^= 0x01; // the data CRC
    Core::OperationReturn result(DumQM::ATTR_VALUE_STATUS_SUCCESS);
    result = Operations::PhysicalDriveWriteDeferredUpdate::SendSegments(
        result, *drive, 4, packet.data(), static_cast<std::uint32_t>(packet.size()));
    ASSERT_TRUE(result.IsSuccess());
    result = Operations::PhysicalDriveWriteDeferredUpdate::QueueUpdate(result, *drive, 4);
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ(result.GetAttribute(DumQM::ATTR_NAME_SCSI_SENSE_KEY), "5");
    EXPECT_EQ(result.GetAttribute(DumQM::ATTR_NAME_SCSI_ASC), "38");
    EXPECT_EQ(Sense(), std::vector<std::uint8_t>(156, 0));
    // The pending key is absent here rather than false. An activated update, as in the first test,
    // leaves false.
    EXPECT_FALSE(SavedDrive()["download"].contains("pending"));
    sim::Machine::instance().restart();
    CommandCache::ResetForTesting();
    // With nothing waiting, the restart leaves the old revision in place.
    EXPECT_EQ(Revision(), "QJ01");
}

TEST_F(DeferredUpdateMachine, TextsThatWouldWrapQueueNothing) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(image.data());
    const std::string address = std::to_string(at);
    const std::string size = std::to_string(image.size());
    using FlashMachineTest::WrappingText;
    // Worked numbers: -4294947296 plus 2^32 is 20000, half of the 40000-byte image, and
    // -4294934528 plus 2^32 is 32768, the segment size. Every row must be refused as
    // ARGUMENT_INVALID and name the argument at fault.
    struct Row {
        FlashMachineTest::Args args;
        const char* invalid;
    };
    // Each text reads as half the image, or as the image's address, to a
    // reader that keeps only the low bits.
    const Row rows[] = {
        {{{DumRP::ATTR_NAME_BUFFER_ADDRESS, address},
          {DumRP::ATTR_NAME_BUFFER_SIZE, WrappingText(20000, 32)}},
         DumRP::ATTR_NAME_BUFFER_SIZE},
        {{{DumRP::ATTR_NAME_BUFFER_ADDRESS, address},
          {DumRP::ATTR_NAME_BUFFER_SIZE, "-4294947296"}},
         DumRP::ATTR_NAME_BUFFER_SIZE},
        {{{DumRP::ATTR_NAME_BUFFER_ADDRESS, address}, {DumRP::ATTR_NAME_BUFFER_SIZE, "20000 "}},
         DumRP::ATTR_NAME_BUFFER_SIZE},
        {{{DumRP::ATTR_NAME_BUFFER_ADDRESS, WrappingText(at, 64)},
          {DumRP::ATTR_NAME_BUFFER_SIZE, size}},
         DumRP::ATTR_NAME_BUFFER_ADDRESS},
        {{{DumRP::ATTR_NAME_BUFFER_ADDRESS, address},
          {DumRP::ATTR_NAME_BUFFER_SIZE, size},
          {DumRP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, WrappingText(32768, 32)}},
         DumRP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE},
        {{{DumRP::ATTR_NAME_BUFFER_ADDRESS, address},
          {DumRP::ATTR_NAME_BUFFER_SIZE, size},
          {DumRP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE, "-4294934528"}},
         DumRP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.back().second);
        // Counts what reaches the device during this row. The count must stay at zero, because the
        // arguments are checked before anything is sent.
        CommandLayerTest::CountingDeviceIo io;
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::PhysicalDriveWriteDeferredUpdate>().Create();
        for (const auto& a : row.args)
            FlashMachineTest::AddAction(*op, a.first, a.second);
        const Core::OperationReturn result = drive->PerformOperation(op);
        EXPECT_EQ(result.GetAttribute(DumQM::ATTR_NAME_STATUS),
                  DumQM::ATTR_VALUE_STATUS_ARGUMENT_INVALID);
        EXPECT_EQ(result.GetAttribute(DumQM::ATTR_NAME_ARGUMENT_NAME), row.invalid);
        EXPECT_TRUE(io.sent.empty());
    }
    // After all six refusals nothing is pending, and a restart keeps QJ01.
    EXPECT_FALSE(SavedDrive()["download"].contains("pending"));
    sim::Machine::instance().restart();
    CommandCache::ResetForTesting();
    EXPECT_EQ(Revision(), "QJ01");

    // The status read writes its record where the address says: a wrapped
    // address or size is refused the same way.
    std::vector<std::uint8_t> record(156, 0xEE);
    // The wrapped texts below lead to this record, so a reader that accepted them would overwrite
    // it. The last check finds it still full of 0xEE.
    const std::uintptr_t into = reinterpret_cast<std::uintptr_t>(record.data());
    const Row senses[] = {
        {{{DumRP::ATTR_NAME_BUFFER_ADDRESS, WrappingText(into, 64)},
          {DumRP::ATTR_NAME_BUFFER_SIZE, "156"}},
         DumRP::ATTR_NAME_BUFFER_ADDRESS},
        {{{DumRP::ATTR_NAME_BUFFER_ADDRESS, std::to_string(into)},
          {DumRP::ATTR_NAME_BUFFER_SIZE, WrappingText(156, 32)}},
         DumRP::ATTR_NAME_BUFFER_SIZE},
    };
    for (const Row& row : senses) {
        CommandLayerTest::CountingDeviceIo io;
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::SenseDeferredUpdate>().Create();
        for (const auto& a : row.args)
            FlashMachineTest::AddAction(*op, a.first, a.second);
        const Core::OperationReturn result = drive->PerformOperation(op);
        // Only the name of the refused argument is checked for the sense operation, along with the
        // absence of device I/O.
        EXPECT_EQ(result.GetAttribute(DumQM::ATTR_NAME_ARGUMENT_NAME), row.invalid);
        EXPECT_TRUE(io.sent.empty());
    }
    EXPECT_EQ(record, std::vector<std::uint8_t>(156, 0xEE));
}

} // namespace
