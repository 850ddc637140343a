#pragma once

// The deferred drive update packet: a header guarded by CRC-32 checks, a
// status part, a request part naming the component and the target drive, the
// instruction records the controller replays later, and the firmware image.
// Zorid builds such a packet and renders any packet as text for the log.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "projects/COMMON/list.h"
#include "projects/COMMON/sharedptr.h"

namespace Core {
class Device;
}

// Packet layout: all integers little-endian.
namespace ZoridPacket {
constexpr std::uint32_t kSignature = 0x436C4272; // "rBlC"
constexpr std::uint32_t kHeaderSize = 48;
constexpr std::uint32_t kStatusOffset = 48;
constexpr std::uint32_t kStatusSize = 44;
constexpr std::uint32_t kRequestOffset = 92;
constexpr std::uint32_t kRequestFixedSize = 112;
constexpr std::uint32_t kRecordSize = 40;
constexpr std::uint32_t kFixedPacketSize = kRequestOffset + kRequestFixedSize; // 204

// DDFF_HEADER
constexpr std::uint32_t dwSignature = 0, dwHeaderSize = 4, dwCRC = 8, dwStatusOffset = 12,
                        dwStatusSize = 16, dwStatusCRC = 20, dwRequestOffset = 24,
                        dwRequestSize = 28, dwRequestCRC = 32, dwDataOffset = 36, dwDataSize = 40,
                        dwDataCRC = 44;
// DDFF_STATUS, relative to the status part
namespace Status {
constexpr std::uint32_t dwFixedSize = 0, dwGlobalStatus = 4, dwStatus = 8, dwRequestDate = 12,
                        dwRequestTime = 16, dwUpdateDate = 20, dwUpdateTime = 24,
                        sOldRomVersion = 28;
}
// DDFF_REQUEST, relative to the request part
namespace Request {
constexpr std::uint32_t dwFixedSize = 0, dwFlags = 4, sComponentName = 8, sComponentVersion = 40,
                        sComponentROMVersion = 44, sMinimumEngineVersion = 48, sDeviceVendorId = 52,
                        sDeviceProductId = 60, sDeviceFWRevision = 76, sDeviceSerialNumber = 80,
                        dwInstructionOff = 100, dwInstructionCount = 104, dwInstructionSize = 108;
}
// One 40-byte instruction record, SCSI ('S') or controller ('C')
namespace Record {
constexpr std::uint8_t kScsiTag = 0x53, kCtrlTag = 0x43;
constexpr std::uint32_t bTag = 0, bTimeout = 1, wFlags = 2, dwSCSIParameterFlags = 4,
                        dwDataOffset = 8, dwDataLength = 12, wRepeatCount = 16, wRepeatDelay = 18,
                        bKey = 20, bASC = 21, bASCQ = 22, bCDBLength = 23, bCDB = 24;
constexpr std::uint32_t kCdbSize = 16;
constexpr std::uint32_t bCommandLength = 23, bCommand = 24, bParameters = 25;
constexpr std::uint32_t kParameterSize = 15;
} // namespace Record
} // namespace ZoridPacket

// No installer road: a no-road operation, tests, a fuzz target (docs/roads.md#deferred-update).
class Zorid {
public:
    // One instruction of the packet; it composes its 40-byte record on demand.
    class InstructionInterface {
    public:
        InstructionInterface();
        virtual ~InstructionInterface();
        // Null (and size 0) for an empty instruction.
        virtual const std::uint8_t* GetRecord() = 0;
        virtual std::uint32_t GetRecordSize() = 0;
        virtual void Reset();

        std::uint8_t tag;
        std::uint8_t timeout;
        std::uint16_t flags;
        std::uint32_t dataOffset;
        std::uint32_t dataLength;
        std::uint16_t repeatCount;
        std::uint16_t repeatDelay;

    protected:
        std::uint8_t* RecordBuffer();
        void WriteCommonFields(std::uint8_t* record) const;
        std::uint8_t* record;
    };

    class ScsiInstruction : public InstructionInterface {
    public:
        ScsiInstruction();
        ~ScsiInstruction() override = default;
        const std::uint8_t* GetRecord() override;
        std::uint32_t GetRecordSize() override;
        void Reset() override;
        void ClearCdb();

        std::uint8_t senseKey;
        std::uint8_t asc;
        std::uint8_t ascq;
        std::uint32_t scsiParameterFlags;
        std::uint8_t cdbLength;
        std::uint8_t cdb[16];
    };

    class CtrlInstruction : public InstructionInterface {
    public:
        CtrlInstruction();
        ~CtrlInstruction() override = default;
        const std::uint8_t* GetRecord() override;
        std::uint32_t GetRecordSize() override;
        void Reset() override;
        void SetCommand(std::uint8_t code);
        void ClearCommand();
        void ClearParameters();
        // Appends parameter bytes; what does not fit in the 15 bytes is dropped.
        void AddParameter(std::uint8_t value);

        std::uint8_t commandLength;
        std::uint8_t command;
        std::uint8_t parameters[15];
        std::uint8_t parameterCount;
    };

    class RequestSenseInstruction : public ScsiInstruction {
    public:
        RequestSenseInstruction(std::uint8_t allocationLength, bool descriptor);
    };
    class TestUnitReadyInstruction : public ScsiInstruction {
    public:
        TestUnitReadyInstruction();
    };
    class StartStopUnitInstruction : public ScsiInstruction {
    public:
        StartStopUnitInstruction();
    };
    class WriteBufferInstruction : public ScsiInstruction {
    public:
        // mode, 24-bit buffer offset and parameter list length
        WriteBufferInstruction(std::uint8_t mode, std::uint32_t bufferOffset,
                               std::uint32_t parameterListLength);
    };
    class CtrlSleepInstruction : public CtrlInstruction {
    public:
        explicit CtrlSleepInstruction(std::uint16_t duration);
    };
    class CtrlBusDeviceResetInstruction : public CtrlInstruction {
    public:
        CtrlBusDeviceResetInstruction();
    };

    Zorid();
    virtual ~Zorid();
    Zorid(const Zorid&) = delete;
    Zorid& operator=(const Zorid&) = delete;

    // Builds the packet. A transfer size of 0 (with a mode that cuts the
    // image) or an image of 16 MiB or more cannot be carried: the packet is
    // left empty and the result is false.
    virtual bool Build(Common::shared_ptr<Core::Device> device, const std::uint8_t* image,
                       std::uint64_t imageSize, std::uint32_t mode, bool flag,
                       std::uint32_t transferSize);
    virtual void BuildHeader();
    virtual void BuildStatus();
    virtual void BuildRequest(bool flag);
    virtual std::uint32_t AddWriteBufferInstructions(const std::uint8_t* image,
                                                     std::uint64_t imageSize, std::uint32_t mode,
                                                     bool flag, std::uint32_t transferSize);
    virtual std::string GetDeviceIdentity();
    virtual std::string GetDeviceFirmwareRevision();
    virtual std::string GetDeviceSerialNumber();
    virtual std::string GetMinimumEngineVersion();
    virtual std::string GetComponentVersion();
    virtual std::string GetComponentName();

    std::uint32_t GetPacketSize() const { return packetSize; }
    const std::uint8_t* GetPacket() const { return packet.empty() ? nullptr : packet.data(); }

    // The text rendering of the built packet.
    void Dump(std::string& out) const;
    // The text rendering of `length` packet bytes, with or without the header.
    static std::string Dump(const std::uint8_t* bytes, std::uint32_t length);

    void AddInstruction(InstructionInterface* instruction);
    std::string GetDeviceAttribute(const std::string& name);
    void Reset();

    // The dwFlags bits for the current and the new firmware revision.
    static std::uint32_t CompareRevisions(const std::string& current, const std::string& fresh,
                                          bool flag);

    // The local calendar time the status part records. Tests fix it; null
    // restores the clock. Returns the source it replaces.
    using LocalTimeSource = std::tm (*)();
    static LocalTimeSource SetLocalTimeSource(LocalTimeSource source);

protected:
    Common::shared_ptr<Core::Device> device;
    Common::list<InstructionInterface*> instructions;
    std::vector<std::uint8_t> packet;
    std::uint32_t packetSize;
    std::uint32_t dataOffset;
    std::uint32_t imageOffset;
};
