/*
 * Tests the operation that reports whether an array controller is the boot controller, in two
 * parts: the availability filter, and the visit that compares the controller with the first
 * boot-order record. The visit tests swap the IPLTable record reader for ReadRecord, which hands
 * out the single record kept in gRecord and gRecordLength. The BootableStatusVisit fixture
 * installs that reader and restores the previous one afterwards, and Record rewrites the record
 * and calls IPLTable::Reset before each case. A case passes when the result of PerformOperation
 * and the attributes left on the controller device match the row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/ipltable.h"
#include "projects/ZIVOZUDIZO/operations/readarraycontrollerbootablestatus.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/server.h"
#include "tests/projects/ZIVOZUDIZO/operations/settingstestsupport.h"

namespace {

using namespace SettingsTest;
using Core::SysMod::IPLTable;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;

void Set(Core::Device& device, const char* name, const std::string& value) {
    device.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Builds an array controller with only the attributes asked for; a null slot or subsystem id
// leaves that attribute absent, and cabinet adds a cabinet attribute.
DevicePtr Controller(const char* slot, const char* subsystemId, bool cabinet = false) {
    DevicePtr controller(new Schema::ArrayController("c", 32, 128, "K"));
    if (slot != nullptr) {
        Set(*controller, AC::ATTR_NAME_SLOT, slot);
    }
    if (subsystemId != nullptr) {
        Set(*controller, AC::ATTR_NAME_SUBSYSTEM_ID, subsystemId);
    }
    if (cabinet) {
        Set(*controller, AC::ATTR_NAME_CABINET, "2");
    }
    return controller;
}

TEST(BootableStatus, FilterTable) {
    OperationPtr op = Make<Operations::ReadArrayControllerBootableStatus>();
    EXPECT_EQ(op->GetOperationName(), AC::OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS);
    EXPECT_EQ(op->GetCategory(), 0);
    EXPECT_EQ(op->GetPassMask(), 7);
    const std::string notApplicable = QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE;
    struct Row {
        const char* what;
        DevicePtr device;
        const char* supportedReason; // null: available where the table can be read
    };
    // Only a controller with both a known slot and a subsystem id, and outside a cabinet, passes
    // the controller's own checks; every other row expects the not-applicable reason.
    const std::vector<Row> rows = {
        {"not a controller", DevicePtr(new Schema::Server()), notApplicable.c_str()},
        {"no device", DevicePtr(), notApplicable.c_str()},
        {"known slot and id", Controller("3", "123"), nullptr},
        {"in a cabinet", Controller("3", "123", true), notApplicable.c_str()},
        {"slot unknown", Controller(AC::ATTR_VALUE_SLOT_UNKNOWN, "123"), notApplicable.c_str()},
        {"no slot", Controller(nullptr, "123"), notApplicable.c_str()},
        {"no subsystem id", Controller("3", nullptr), notApplicable.c_str()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A null DevicePtr short-circuits here, so the "no device" row counts as not a controller.
        const bool controller =
            row.device &&
            row.device->HasAttributeValue(QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        // This platform cannot read the boot order: every controller is
        // refused for that, anything else as not applicable.
        const Core::FilterReturn here = Core::EvaluateOperationFilter(*op, row.device);
        EXPECT_FALSE(here.IsAvailable());
        EXPECT_EQ(here.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
                  controller ? QM::ATTR_VALUE_UNAVAILABLE_REASON_EV_NOT_SUPPORTED : notApplicable);
        // Where the table can be read, the controller's own checks decide.
        const Core::FilterReturn readable =
            Operations::BootableStatusDetail::Evaluate(row.device, true);
        EXPECT_EQ(readable.IsAvailable(), row.supportedReason == nullptr);
        EXPECT_EQ(readable.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
                  row.supportedReason == nullptr ? "" : row.supportedReason);
        EXPECT_FALSE(readable.HasAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON_COMMENT));
    }
}

// The first boot-order record the reader hands out, and its length.
std::uint8_t gRecord[8];
// Zero means no record, and ReadRecord then reports failure.
std::int32_t gRecordLength = 0;

// Always copies all 8 bytes, but the length it reports is what decides how much the caller may
// use; the record name is ignored.
bool ReadRecord(const char*, std::uint8_t* buffer, std::int32_t& length) {
    std::memcpy(buffer, gRecord, sizeof gRecord);
    length = gRecordLength;
    return gRecordLength > 0;
}

class BootableStatusVisit : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps the reader that was installed before so TearDown can put it back for other tests.
        previous = IPLTable::SetRecordReader(&ReadRecord);
        // Reset follows each change of reader so the IPLTable does not keep anything read through
        // the earlier reader.
        IPLTable::Reset();
    }
    void TearDown() override {
        IPLTable::SetRecordReader(previous);
        IPLTable::Reset();
    }
    // Lays out the subsystem id big-endian in bytes 0 to 3 and the slot in byte 4, with the rest
    // zero; 0x12345678 gives 12 34 56 78 then the slot.
    static void Record(std::uint32_t subsystemId, std::uint8_t slot, std::int32_t length = 8) {
        std::memset(gRecord, 0, sizeof gRecord);
        gRecord[0] = static_cast<std::uint8_t>(subsystemId >> 24);
        gRecord[1] = static_cast<std::uint8_t>(subsystemId >> 16);
        gRecord[2] = static_cast<std::uint8_t>(subsystemId >> 8);
        gRecord[3] = static_cast<std::uint8_t>(subsystemId);
        gRecord[4] = slot;
        gRecordLength = length;
        // Reset after each rewrite so the next operation sees this record and not the previous
        // case's record.
        IPLTable::Reset();
    }
    IPLTable::RecordReader previous = nullptr;
};

TEST_F(BootableStatusVisit, SlotAndSubsystemAgainstTheFirstRecord) {
    const std::string torvik = AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TORVIK;
    struct Row {
        const char* what;
        const char* slot;
        const char* subsystemId;
        std::string family;
        std::uint32_t recordId;
        std::uint8_t recordSlot;
        std::int32_t recordLength;
        bool boot;
    };
    // Decimal ids are the record's hex id: 305419896 is 0x12345678, and 4294901761 is 0xFFFF0001,
    // which is above the signed 32-bit range. Slot 300 matches record slot 44 because 300 mod 256
    // is 44. For the TORVIK family, slot "12" matches record slot 1 and not 12, while a
    // one-character slot "7" still matches 7. A 4-byte record and a missing record both give
    // false.
    const std::vector<Row> rows = {
        {"same slot and id", "3", "305419896", "", 0x12345678u, 3, 8, true},
        {"another slot", "4", "305419896", "", 0x12345678u, 3, 8, false},
        {"another id", "3", "305419897", "", 0x12345678u, 3, 8, false},
        {"TORVIK slot 12 is slot 1", "12", "305419896", torvik, 0x12345678u, 1, 8, true},
        {"TORVIK slot 12 is not 12", "12", "305419896", torvik, 0x12345678u, 12, 8, false},
        {"other family keeps 12", "12", "305419896", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_X",
         0x12345678u, 12, 8, true},
        {"TORVIK one character kept", "7", "305419896", torvik, 0x12345678u, 7, 8, true},
        {"id above the signed range", "3", "4294901761", "", 0xFFFF0001u, 3, 8, true},
        {"slot kept modulo 256", "300", "5", "", 5u, 44, 8, true},
        {"record too short", "3", "305419896", "", 0x12345678u, 3, 4, false},
        {"no record", "3", "305419896", "", 0x12345678u, 3, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Record(row.recordId, row.recordSlot, row.recordLength);
        DevicePtr controller = Controller(row.slot, row.subsystemId);
        if (!row.family.empty()) {
            Set(*controller, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, row.family);
        }
        const Core::OperationReturn result =
            controller->PerformOperation(Make<Operations::ReadArrayControllerBootableStatus>());
        // Status is success even when the record is short or missing; only the boot answer
        // changes.
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_SUCCESS);
        // The answer is stored on the controller device, not returned in the operation result.
        EXPECT_FALSE(result.HasAttribute(AC::ATTR_NAME_IS_BOOT_CONTROLLER));
        EXPECT_EQ(controller->GetAttribute(AC::ATTR_NAME_IS_BOOT_CONTROLLER),
                  row.boot ? AC::ATTR_VALUE_IS_BOOT_CONTROLLER_TRUE
                           : AC::ATTR_VALUE_IS_BOOT_CONTROLLER_FALSE);
        // The slot attribute itself is not shortened.
        EXPECT_EQ(controller->GetAttribute(AC::ATTR_NAME_SLOT), row.slot);
    }
}

TEST_F(BootableStatusVisit, TwoRunsLeaveOneAttributeWithTheLatestAnswer) {
    // 0x00010002 is 65538, so the first run finds slot 5 with a matching id.
    Record(0x00010002u, 5);
    DevicePtr controller = Controller("5", "65538");
    ASSERT_TRUE(controller->PerformOperation(Make<Operations::ReadArrayControllerBootableStatus>())
                    .IsSuccess());
    const std::size_t count = controller->AttributeCount();
    // Overwrites the existing slot, so the attribute count can stay the same, while the new slot 6
    // no longer matches record slot 5.
    Set(*controller, AC::ATTR_NAME_SLOT, "6");
    ASSERT_TRUE(controller->PerformOperation(Make<Operations::ReadArrayControllerBootableStatus>())
                    .IsSuccess());
    // Equal counts show that the second run replaced the boot attribute instead of adding another
    // one.
    EXPECT_EQ(controller->AttributeCount(), count);
    EXPECT_EQ(controller->GetAttribute(AC::ATTR_NAME_IS_BOOT_CONTROLLER),
              AC::ATTR_VALUE_IS_BOOT_CONTROLLER_FALSE);
}

} // namespace
