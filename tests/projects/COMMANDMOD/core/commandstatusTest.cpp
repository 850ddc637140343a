/*
 * Checks how SCSIStatus turns a command outcome into a status name. An undelivered command goes by
 * its low-level status. A delivered one goes by its command status, SCSI status and sense fields,
 * matched against rows in a shared table where 0xFF and 0xFFFF fields match any value. Outcome
 * sets those protected fields directly, so no command has to run. The tables are static and shared
 * by every test: each test that adds rows erases them again, and RegisterStartRows relies on
 * re-registration replacing a row so that calling it from several tests does not grow the table.
 */
#include <gtest/gtest.h>

#include <string>

#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace {

namespace QM = Interface::QUORMod;

// Sets an outcome directly, as an execution would have left it.
class Outcome : public SCSIStatus {
public:
    // Each argument lands in the field at the same position, so a case row reads in the order
    // delivered, low-level, command, SCSI, key, ASC, ASCQ.
    Outcome(bool wasDelivered, std::uint32_t low, std::uint16_t command, std::uint8_t scsi,
            std::uint8_t key, std::uint8_t a, std::uint8_t aq) {
        delivered = wasDelivered;
        lowLevelStatus = low;
        commandStatus = command;
        scsiStatus = scsi;
        senseKey = key;
        asc = a;
        ascq = aq;
    }
};

// The rows that operation and flash registration add at start.
void RegisterStartRows() {
    // Each row matches any command status and any ASCQ; for example, the CDB case with ASCQ 7 and
    // the case with command status 1 both hit the 0x24 row.
    SCSIStatus::RegisterStatusName(
        0xFFFF, 2, 5, 0x24, 0xFF,
        Interface::ZivozudIzo::RemoteVolume::ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB);
    SCSIStatus::RegisterStatusName(
        0xFFFF, 2, 5, 0x26, 0xFF,
        Interface::ZivozudIzo::RemoteVolume::ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST);
    SCSIStatus::RegisterStatusName(0xFFFF, 2, 5, 0x2C, 0xFF,
                                   QM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
}

TEST(CommandStatus, OutcomesDecodeIntoStatusNames) {
    RegisterStartRows();
    // Command statuses 2 and 3 yield SUCCESS even with CHECK CONDITION sense behind them, while 4
    // names FAILURE; the unit attention and busy rows match no registered row, so HasStatusName is
    // false and GetStatusName falls back to FAILURE.
    const struct {
        const char* what;
        bool delivered;
        std::uint32_t low;
        std::uint16_t command;
        std::uint8_t scsi, key, asc, ascq;
        bool hasName;
        std::string name;
    } cases[] = {
        {"good completion", true, 0, 0, 0, 0, 0, 0, true, "ATTR_VALUE_STATUS_SUCCESS"},
        {"underrun before invalid field", true, 0, 2, 2, 5, 0x24, 0, true,
         "ATTR_VALUE_STATUS_SUCCESS"},
        {"overrun", true, 0, 3, 0, 0, 0, 0, true, "ATTR_VALUE_STATUS_SUCCESS"},
        {"invalid field in CDB", true, 0, 0, 2, 5, 0x24, 7, true,
         "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB"},
        {"invalid field with target status", true, 0, 1, 2, 5, 0x24, 0, true,
         "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB"},
        {"flash error", true, 0, 0, 2, 5, 0x2C, 0, true, "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR"},
        {"unit attention", true, 0, 0, 2, 6, 0x29, 0, false, "ATTR_VALUE_STATUS_FAILURE"},
        {"busy", true, 0, 0, 8, 0, 0, 0, false, "ATTR_VALUE_STATUS_FAILURE"},
        {"invalid request", true, 0, 4, 0, 0, 0, 0, true, "ATTR_VALUE_STATUS_FAILURE"},
        {"device busy below the OS", false, 170, 0, 0, 0, 0, 0, true,
         "ATTR_VALUE_STATUS_COMMUNICATION_ERROR"},
        {"other OS error", false, 31, 0, 0, 0, 0, 0, true, "ATTR_VALUE_STATUS_COMMUNICATION_ERROR"},
    };
    for (const auto& c : cases) {
        Outcome o(c.delivered, c.low, c.command, c.scsi, c.key, c.asc, c.ascq);
        EXPECT_EQ(c.hasName, o.HasStatusName()) << c.what;
        EXPECT_EQ(c.name, o.GetStatusName()) << c.what;
    }
}

TEST(CommandStatus, RegisteringEqualKeysReplacesTheRowAndMovesItLast) {
    RegisterStartRows();
    const std::size_t rows = ScsiStatusTable().size();
    // These are the same five keys as the flash row from RegisterStartRows, so the row is replaced
    // and the count stays.
    SCSIStatus::RegisterStatusName(0xFFFF, 2, 5, 0x2C, 0xFF,
                                   QM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
    EXPECT_EQ(rows, ScsiStatusTable().size());

    // A match-any row never removes a more specific one: row 1 stays first.
    SCSIStatus::RegisterStatusName(0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, QM::ATTR_VALUE_STATUS_FAILURE);
    EXPECT_EQ(rows + 1, ScsiStatusTable().size());
    Outcome good(true, 0, 0, 0, 0, 0, 0);
    EXPECT_STREQ("ATTR_VALUE_STATUS_SUCCESS", good.GetStatusName());
    Outcome unitAttention(true, 0, 0, 2, 6, 0, 0);
    // Unit attention matched nothing in the first test; it now has a name because the catch-all
    // matches every field.
    EXPECT_TRUE(unitAttention.HasStatusName());

    // Re-registering the catch-all with another name moves it to the end.
    SCSIStatus::RegisterStatusName(0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   QM::ATTR_VALUE_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(rows + 1, ScsiStatusTable().size());
    // End is one past the last row, so stepping back once reaches the row registered last.
    auto last = ScsiStatusTable().End();
    --last;
    EXPECT_STREQ("ATTR_VALUE_STATUS_NOT_SUPPORTED", last->name);
    // Leave the table as the other tests expect it.
    for (auto it = ScsiStatusTable().Begin(); it != ScsiStatusTable().End(); ++it) {
        if (it->commandStatus == 0xFFFF && it->scsiStatus == 0xFF) {
            ScsiStatusTable().erase(it);
            break;
        }
    }
    EXPECT_EQ(rows, ScsiStatusTable().size());
}

TEST(CommandStatus, LowLevelRegistrationReplacesByStatus) {
    SCSIStatus::RegisterLowLevelStatusName(31, QM::ATTR_VALUE_STATUS_FAILURE);
    Outcome o(false, 31, 0, 0, 0, 0, 0);
    EXPECT_STREQ("ATTR_VALUE_STATUS_FAILURE", o.GetStatusName());
    SCSIStatus::RegisterLowLevelStatusName(31, QM::ATTR_VALUE_STATUS_DEVICE_DELETED);
    // The same Outcome now gives the new name, so the name is looked up at each call and not kept
    // from construction.
    EXPECT_STREQ("ATTR_VALUE_STATUS_DEVICE_DELETED", o.GetStatusName());
    // Without this row, low-level 31 falls back to COMMUNICATION_ERROR as the first test expects,
    // and two rows remain.
    for (auto it = LowLevelStatusTable().Begin(); it != LowLevelStatusTable().End(); ++it) {
        if (it->lowLevelStatus == 31) {
            LowLevelStatusTable().erase(it);
            break;
        }
    }
    EXPECT_EQ(2u, LowLevelStatusTable().size());
}

} // namespace
