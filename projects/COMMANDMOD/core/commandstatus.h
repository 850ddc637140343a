#pragma once

// The outcome of a command and its decoding into one ATTR_VALUE_STATUS_* name.

#include <cstdint>

#include "projects/COMMON/list.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"

// What every command reports about its last execution. Status names are
// pointers to process-wide constant texts; callers never free them.
class CommandStatus {
public:
    virtual std::uint32_t GetLowLevelStatus() = 0;
    virtual std::uint16_t GetCommandStatus() = 0;
    virtual std::uint8_t GetSCSIStatus() = 0;
    virtual bool HasStatusName() = 0;
    virtual const char* GetStatusName() = 0;
    virtual ~CommandStatus() = default;
};

// The request record a controller or SCSI command hands to its device. Both
// records are 64 bytes and share the layout of their data, outcome and sense
// fields (offsets 24 to 59).
union CommandRequestArea {
    Interface::SysMod::Command::BmicRequest bmic;
    Interface::SysMod::Command::ScsiRequest scsi;
};

// The common status part of controller (BMIC) and SCSI commands: outcome
// fields, the request area, the command-cache flags and the time-out.
class SCSIStatus : public CommandStatus {
public:
    SCSIStatus();
    ~SCSIStatus() override = default;

    std::uint32_t GetLowLevelStatus() override { return lowLevelStatus; }
    std::uint16_t GetCommandStatus() override { return commandStatus; }
    std::uint8_t GetSCSIStatus() override { return scsiStatus; }
    bool HasStatusName() override;
    const char* GetStatusName() override;

    std::uint8_t GetSenseKey() const { return senseKey; }
    // 70h-73h (fixed or descriptor, current or deferred); 0 without sense.
    std::uint8_t GetSenseResponseCode() const { return senseResponseCode; }
    std::uint8_t GetASC() const { return asc; }
    std::uint8_t GetASCQ() const { return ascq; }
    bool IsDelivered() const { return delivered; }
    // The last execution sent data that the controller reported under- or
    // overrun: the device did not get the data as sent.
    bool IsDataOutCutShort() const { return dataOutCutShort; }

    CommandRequestArea& GetRequestArea() { return request; }

    void SetNoCacheStore(bool on) { noCacheStore = on; }
    bool GetNoCacheStore() const { return noCacheStore; }
    void SetBypassCache(bool on) { bypassCache = on; }
    bool GetBypassCache() const { return bypassCache; }
    void SetTimeout(std::uint32_t seconds) { timeout = seconds; }
    std::uint32_t GetTimeout() const { return timeout; }

    // Both remove the first row whose keys equal the given ones (the match-any
    // values compared as plain values), then append the new row.
    static void RegisterStatusName(std::uint16_t commandStatus, std::uint8_t scsiStatus,
                                   std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq,
                                   const char* name);
    static void RegisterLowLevelStatusName(std::uint32_t lowLevelStatus, const char* name);

    // Match-any values of the command-status table.
    static constexpr std::uint16_t AnyCommandStatus = 0xFFFF;
    static constexpr std::uint8_t AnyByte = 0xFF;

protected:
    // Outcome of an execution that starts now.
    void ResetOutcome();
    // Whether a command the device answered with a data under- or overrun
    // (command status 2 or 3) completed: one that only reads has its answer,
    // shorter or longer than asked; one that sends data did not deliver
    // exactly what it sent, which for an image segment is a lost piece.
    // A command that sent data and failed so is remembered: its status name
    // is a failure, although the table's rows for 2 and 3 (meant for reads)
    // name a success.
    bool CompletedDespiteOverrun(std::uint16_t commandStatus, std::uint32_t transferKind);

    bool delivered;
    std::uint32_t lowLevelStatus;
    std::uint16_t commandStatus;
    std::uint8_t scsiStatus;
    std::uint8_t senseResponseCode;
    std::uint8_t senseKey;
    std::uint8_t asc;
    std::uint8_t ascq;
    CommandRequestArea request;
    bool noCacheStore;
    bool bypassCache;
    std::uint32_t timeout;
    // Set by an execution that failed although it came back delivered with
    // every status 0: nothing reached the controller (no controller above a
    // forwarding device, a refused length or route). Such an outcome must
    // never read as the good completion of the first table row.
    bool failedWithoutStatus;
    // Set by an execution whose data out the controller reported under- or
    // overrun (command status 2 or 3): the data did not arrive as sent.
    bool dataOutCutShort;
};

struct ScsiStatusRow {
    std::uint16_t commandStatus;
    std::uint8_t scsiStatus;
    std::uint8_t senseKey;
    std::uint8_t asc;
    std::uint8_t ascq;
    const char* name;
};

struct LowLevelStatusRow {
    std::uint32_t lowLevelStatus;
    const char* name;
};

// The two process-wide tables, built-in rows added on first use.
Common::list<ScsiStatusRow>& ScsiStatusTable();
Common::list<LowLevelStatusRow>& LowLevelStatusTable();
