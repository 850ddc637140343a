/*
 * Turns a command's recorded outcome into one status name by looking it up in one of two
 * process-wide tables. Delivered commands are matched on command status, SCSI status and sense
 * bytes, with match-any entries allowed. Undelivered ones are matched on their low-level status
 * alone. Built-in rows are added the first time a table is used, and registrations then replace or
 * append rows. Lookups take the first row that matches, so row order decides the name.
 */
#include "projects/COMMANDMOD/core/commandstatus.h"

#include "platform/Module.h"
#include "projects/SYSMOD/core/miniportbuffers.h"

#include <cstring>

#include "projects/QUORMOD/core/vocabulary.h"

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::RuvadEzo::ArrayController;

bool Matches(const ScsiStatusRow& row, std::uint16_t commandStatus, std::uint8_t scsiStatus,
             std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    // Each key matches when the row holds the match-any value or the same value. For example, row
    // {2, any, any, any, any} matches command status 2 whatever the SCSI status and sense bytes
    // are.
    return (row.commandStatus == SCSIStatus::AnyCommandStatus ||
            row.commandStatus == commandStatus) &&
           (row.scsiStatus == SCSIStatus::AnyByte || row.scsiStatus == scsiStatus) &&
           (row.senseKey == SCSIStatus::AnyByte || row.senseKey == key) &&
           (row.asc == SCSIStatus::AnyByte || row.asc == asc) &&
           (row.ascq == SCSIStatus::AnyByte || row.ascq == ascq);
}

void AddScsiRow(Common::list<ScsiStatusRow>& table, const ScsiStatusRow& row) {
    // Match-any keys are compared as plain values here, so a wildcard row replaces only another
    // wildcard row. Because the replacement is appended, a re-registered key moves to the end,
    // behind rows that might now match first.
    for (auto it = table.Begin(); it != table.End(); ++it) {
        if (it->commandStatus == row.commandStatus && it->scsiStatus == row.scsiStatus &&
            it->senseKey == row.senseKey && it->asc == row.asc && it->ascq == row.ascq) {
            table.erase(it);
            break;
        }
    }
    table.PushBack(row);
}

void AddLowLevelRow(Common::list<LowLevelStatusRow>& table, const LowLevelStatusRow& row) {
    for (auto it = table.Begin(); it != table.End(); ++it) {
        if (it->lowLevelStatus == row.lowLevelStatus) {
            table.erase(it);
            break;
        }
    }
    table.PushBack(row);
}

} // namespace

Common::list<ScsiStatusRow>& ScsiStatusTable() {
    static platform::LibraryStatic<Common::list<ScsiStatusRow>> table;
    // The lambda runs once, on the first call. The table's contents are ready before any lookup or
    // registration reaches them.
    static bool built = [] {
        const std::uint8_t any = SCSIStatus::AnyByte;
        // The all-zero exact row comes first, ahead of the wildcard rows, because lookups stop at
        // the first match.
        AddScsiRow(*table, {0, 0, 0, 0, 0, QM::ATTR_VALUE_STATUS_SUCCESS});
        AddScsiRow(*table, {2, any, any, any, any, QM::ATTR_VALUE_STATUS_SUCCESS});
        AddScsiRow(*table, {3, any, any, any, any, QM::ATTR_VALUE_STATUS_SUCCESS});
        AddScsiRow(*table, {4, any, any, any, any, QM::ATTR_VALUE_STATUS_FAILURE});
        return true;
    }();
    (void)built;
    return *table;
}

Common::list<LowLevelStatusRow>& LowLevelStatusTable() {
    static platform::LibraryStatic<Common::list<LowLevelStatusRow>> table;
    static bool built = [] {
        AddLowLevelRow(*table, {0, QM::ATTR_VALUE_STATUS_SUCCESS});
        // A low-level status with no row also falls back to this communication-error name in
        // GetStatusName.
        AddLowLevelRow(*table, {170, AC::ATTR_VALUE_STATUS_COMMUNICATION_ERROR});
        return true;
    }();
    (void)built;
    return *table;
}

SCSIStatus::SCSIStatus()
    : CommandStatus(), delivered(true), lowLevelStatus(0), commandStatus(0), scsiStatus(0),
      senseResponseCode(0), senseKey(0), asc(0), ascq(0), request(), noCacheStore(false),
      bypassCache(false), timeout(0), failedWithoutStatus(false), dataOutCutShort(false) {
    // Zeroing the whole union covers every byte of both request records, whichever member is used
    // later.
    std::memset(&request, 0, sizeof request);
}

void SCSIStatus::ResetOutcome() {
    delivered = true;
    lowLevelStatus = 0;
    commandStatus = 0;
    scsiStatus = 0;
    senseResponseCode = 0;
    senseKey = 0;
    asc = 0;
    ascq = 0;
    failedWithoutStatus = false;
    dataOutCutShort = false;
}

bool SCSIStatus::HasStatusName() {
    // An undelivered outcome always gets a name, because the low-level lookup has a fallback. A
    // delivered outcome with failedWithoutStatus is named failure before any table lookup.
    if (!delivered || failedWithoutStatus) {
        return true;
    }
    Common::list<ScsiStatusRow>& table = ScsiStatusTable();
    for (auto it = table.Begin(); it != table.End(); ++it) {
        if (Matches(*it, commandStatus, scsiStatus, senseKey, asc, ascq)) {
            return true;
        }
    }
    return false;
}

const char* SCSIStatus::GetStatusName() {
    if (delivered) {
        // These flags are checked before the table. Without this step, command status 2 or 3 would
        // hit the wildcard rows that name success.
        if (failedWithoutStatus || dataOutCutShort) {
            return QM::ATTR_VALUE_STATUS_FAILURE;
        }
        Common::list<ScsiStatusRow>& table = ScsiStatusTable();
        for (auto it = table.Begin(); it != table.End(); ++it) {
            if (Matches(*it, commandStatus, scsiStatus, senseKey, asc, ascq)) {
                return it->name;
            }
        }
        // A delivered outcome that matches no row is named failure.
        return QM::ATTR_VALUE_STATUS_FAILURE;
    }
    Common::list<LowLevelStatusRow>& table = LowLevelStatusTable();
    for (auto it = table.Begin(); it != table.End(); ++it) {
        if (it->lowLevelStatus == lowLevelStatus) {
            return it->name;
        }
    }
    return AC::ATTR_VALUE_STATUS_COMMUNICATION_ERROR;
}

void SCSIStatus::RegisterStatusName(std::uint16_t commandStatus, std::uint8_t scsiStatus,
                                    std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq,
                                    const char* name) {
    AddScsiRow(ScsiStatusTable(), {commandStatus, scsiStatus, senseKey, asc, ascq, name});
}

void SCSIStatus::RegisterLowLevelStatusName(std::uint32_t lowLevelStatus, const char* name) {
    AddLowLevelRow(LowLevelStatusTable(), {lowLevelStatus, name});
}

bool SCSIStatus::CompletedDespiteOverrun(std::uint16_t commandStatus, std::uint32_t transferKind) {
    // The flag is reassigned on every call. Example: with command status 3 and a data-out
    // transfer, dataOutCutShort becomes true and the result is false. With a read, the flag
    // becomes false and the result is true.
    const bool overrun = commandStatus == 2 || commandStatus == 3;
    const bool dataOut = Interface::SysMod::CarriesDataOut(static_cast<std::uint8_t>(transferKind));
    dataOutCutShort = overrun && dataOut;
    return overrun && !dataOut;
}
