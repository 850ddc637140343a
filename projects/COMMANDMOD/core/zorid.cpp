/*
 * Builds a firmware-download packet for a device: a fixed header, a status part stamped with the
 * local date and time, a request part followed by fixed-size instruction records, and a data
 * region holding the image. Build sets the order: Reset, BuildHeader, BuildStatus and BuildRequest
 * run first. AddWriteBufferInstructions then queues a REQUEST SENSE record and WRITE BUFFER
 * records that split the image, after which records, image and CRCs are written into the packet
 * byte vector. Packet fields are little-endian, while the SCSI CDBs inside records keep their own
 * big-endian layout. Zorid owns the instructions it queues and frees them on Reset, and a
 * process-wide time source can replace the system clock for the status stamp. Dump renders such a
 * buffer as labelled hex tables and tolerates short input.
 */
#include "projects/COMMANDMOD/core/zorid.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "platform/LocalTime.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/library.h"

using namespace ZoridPacket;

namespace {

// Stores v least significant byte first; Put16 and Get32 use the same order.
void ZoridPut32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A fixed-width text field: the text cut at the width, the rest padded.
void PutText(std::uint8_t* field, std::size_t width, const std::string& text, std::uint8_t pad) {
    for (std::size_t i = 0; i < width; ++i) {
        // Text longer than width is cut and never terminated; e.g. "1.2" in width 4 with pad ' '
        // becomes "1.2 ".
        field[i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : pad;
    }
}

std::uint32_t Crc(const std::uint8_t* bytes, std::uint32_t length) {
    // A zero length returns 0 without calling zlib; otherwise the zlib CRC-32 starts from a seed
    // of 0.
    if (length == 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(crc32(0L, bytes, length));
}

std::tm ClockLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm result{};
    // If the platform conversion fails, the result is an all-zero tm.
    if (!platform::localTime(now, result)) {
        result = std::tm{};
    }
    return result;
}

// Null means ClockLocalTime is used; the pointer is read and swapped atomically.
std::atomic<Zorid::LocalTimeSource> gLocalTime{nullptr};

std::string Decimal(std::int64_t value) {
    char text[32];
    // Going through long long makes the format match whatever type std::int64_t is.
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

// Rows of 16 bytes, highest offset first, with the offset and the printable
// characters beside them.
std::string ByteTable(const std::uint8_t* bytes, std::uint32_t count) {
    if (bytes == nullptr || count == 0) {
        return std::string();
    }
    // lastRow is the offset of the last 16-byte row, and digits is the number of hex digits needed
    // to print it: count 272 gives lastRow 0x100 and digits 3, while count 16 gives 0 and 1.
    const std::uint32_t lastRow = (count - 1) & ~15u;
    int digits = 1;
    for (std::uint32_t v = lastRow >> 4; v != 0; v >>= 4) {
        ++digits;
    }
    std::string out = "0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 | ";
    out += std::string(static_cast<std::size_t>(digits), ' ');
    out += " | 0123456789ABCDEF\n";
    out += "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- | ";
    out += std::string(static_cast<std::size_t>(digits), '-');
    out += " | ----------------\n";
    for (std::uint32_t row = 0; row < count; row += 16) {
        const std::uint32_t n = count - row < 16 ? count - row : 16;
        // A short last row is padded on the left, since its bytes print from the highest index
        // down.
        out += std::string(3 * (16 - n), ' ');
        char cell[8];
        for (std::uint32_t i = n; i-- > 0;) {
            std::snprintf(cell, sizeof cell, "%02X ", bytes[row + i]);
            out += cell;
        }
        out += "| ";
        // The row offset prints in exactly digits hex digits.
        for (int d = digits; d-- > 0;) {
            out += "0123456789ABCDEF"[(row >> (4 * d)) & 15];
        }
        out += " | ";
        // The character column runs in ascending order, with non-printable bytes as '.' and
        // missing ones as spaces.
        for (std::uint32_t i = 0; i < 16; ++i) {
            if (i >= n) {
                out += ' ';
            } else {
                const std::uint8_t c = bytes[row + i];
                out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
            }
        }
        out += "\n";
    }
    return out;
}

} // namespace

// ---- instructions -----------------------------------------------------------

Zorid::InstructionInterface::InstructionInterface()
    : tag(0), timeout(0), flags(0), dataOffset(0), dataLength(0), repeatCount(0), repeatDelay(0),
      record(nullptr) {}

// The instruction owns its record buffer.
Zorid::InstructionInterface::~InstructionInterface() {
    delete[] record;
}

// Leaves tag and the record buffer in place; subclasses clear their own fields.
void Zorid::InstructionInterface::Reset() {
    timeout = 0;
    flags = 0;
    dataOffset = 0;
    dataLength = 0;
    repeatCount = 0;
    repeatDelay = 0;
}

// Allocated on first use, zero-filled, and reused by every later GetRecord call.
std::uint8_t* Zorid::InstructionInterface::RecordBuffer() {
    if (record == nullptr) {
        record = new std::uint8_t[kRecordSize]();
    }
    return record;
}

// Layout: byte 0 tag, 1 timeout, 2-3 flags, 8-11 data offset, 12-15 data length, 16-17 repeat
// count, 18-19 repeat delay. Bytes 4-7 and those from 20 on are left to the subclass.
void Zorid::InstructionInterface::WriteCommonFields(std::uint8_t* r) const {
    r[0] = tag;
    r[1] = timeout;
    Put16(r + 2, flags);
    ZoridPut32(r + 8, dataOffset);
    ZoridPut32(r + 12, dataLength);
    Put16(r + 16, repeatCount);
    Put16(r + 18, repeatDelay);
}

Zorid::ScsiInstruction::ScsiInstruction()
    : senseKey(0), asc(0), ascq(0), scsiParameterFlags(0), cdbLength(0), cdb() {
    // Dump labels records with this tag as SCSI instructions.
    tag = 0x53;
}

const std::uint8_t* Zorid::ScsiInstruction::GetRecord() {
    // No CDB means no record. Build skips instructions whose record is null or whose size is 0, so
    // GetRecord and GetRecordSize must agree.
    if (cdbLength == 0) {
        return nullptr;
    }
    std::uint8_t* r = RecordBuffer();
    // Cleared each time, so fields from an earlier build do not linger.
    std::memset(r, 0, kRecordSize);
    WriteCommonFields(r);
    ZoridPut32(r + 4, scsiParameterFlags);
    r[20] = senseKey;
    r[21] = asc;
    r[22] = ascq;
    r[23] = cdbLength;
    // The whole cdb array is copied regardless of cdbLength, which goes in byte 23.
    std::memcpy(r + 24, cdb, sizeof cdb);
    return r;
}

std::uint32_t Zorid::ScsiInstruction::GetRecordSize() {
    return cdbLength == 0 ? 0 : kRecordSize;
}

void Zorid::ScsiInstruction::Reset() {
    InstructionInterface::Reset();
    ClearCdb();
    // The buffer is kept but zeroed.
    if (record != nullptr) {
        std::memset(record, 0, kRecordSize);
    }
}

void Zorid::ScsiInstruction::ClearCdb() {
    std::memset(cdb, 0, sizeof cdb);
    cdbLength = 0;
    senseKey = 0;
    asc = 0;
    ascq = 0;
    scsiParameterFlags = 0;
}

Zorid::CtrlInstruction::CtrlInstruction()
    : commandLength(0), command(0), parameters(), parameterCount(0) {
    // Dump labels records with this tag as CTRL instructions.
    tag = 0x43;
}

const std::uint8_t* Zorid::CtrlInstruction::GetRecord() {
    // A command code of 0 means none is set, so no record is produced.
    if (command == 0) {
        return nullptr;
    }
    std::uint8_t* r = RecordBuffer();
    std::memset(r, 0, kRecordSize);
    WriteCommonFields(r);
    // Byte 23 counts the command byte plus its parameters; the parameters start at byte 25.
    r[23] = commandLength;
    r[24] = command;
    std::memcpy(r + 25, parameters, sizeof parameters);
    return r;
}

std::uint32_t Zorid::CtrlInstruction::GetRecordSize() {
    return command == 0 ? 0 : kRecordSize;
}

void Zorid::CtrlInstruction::Reset() {
    InstructionInterface::Reset();
    ClearCommand();
    if (record != nullptr) {
        std::memset(record, 0, kRecordSize);
    }
}

// commandLength counts the command byte once plus each parameter. From empty, SetCommand(1) gives
// 1 and two AddParameter calls then give 3. Switching to another code drops the parameters and
// goes back to 1, while setting the same code again keeps them.
void Zorid::CtrlInstruction::SetCommand(std::uint8_t code) {
    if (command == 0) {
        ++commandLength;
    } else if (command != code) {
        ClearParameters();
    }
    command = code;
}

void Zorid::CtrlInstruction::ClearCommand() {
    commandLength = 0;
    command = 0;
    std::memset(parameters, 0, sizeof parameters);
    parameterCount = 0;
}

void Zorid::CtrlInstruction::ClearParameters() {
    if (parameterCount != 0) {
        std::memset(parameters, 0, sizeof parameters);
        // Subtracting parameterCount leaves just the command byte counted.
        commandLength = static_cast<std::uint8_t>(commandLength - parameterCount);
        parameterCount = 0;
    }
}

void Zorid::CtrlInstruction::AddParameter(std::uint8_t value) {
    // Parameters past the array's capacity are dropped without notice.
    if (parameterCount < sizeof parameters) {
        parameters[parameterCount++] = value;
        ++commandLength;
    }
}

Zorid::RequestSenseInstruction::RequestSenseInstruction(std::uint8_t allocationLength,
                                                        bool descriptor) {
    // REQUEST SENSE (opcode 0x03), with the descriptor-format bit in byte 1 and the allocation
    // length in byte 4. dataLength matches, so the sense bytes sit at the start of the data
    // region. Build passes 0, which reserves nothing and places the image at data offset 0.
    timeout = 60;
    flags = 0x0001;
    cdb[0] = 0x03;
    cdb[1] = descriptor ? 0x01 : 0x00;
    cdb[4] = allocationLength;
    cdbLength = 6;
    dataOffset = 0;
    dataLength = allocationLength;
}

// An all-zero 6-byte CDB is TEST UNIT READY; setting cdbLength alone makes it emit a record.
Zorid::TestUnitReadyInstruction::TestUnitReadyInstruction() {
    timeout = 60;
    flags = 0x0001;
    cdbLength = 6;
    repeatCount = 120;
    repeatDelay = 500;
}

Zorid::StartStopUnitInstruction::StartStopUnitInstruction() {
    timeout = 60;
    flags = 0x0001;
    // START STOP UNIT with the START bit set in byte 4.
    cdb[0] = 0x1B;
    cdb[4] = 0x01;
    cdbLength = 6;
    repeatCount = 120;
    repeatDelay = 500;
}

Zorid::WriteBufferInstruction::WriteBufferInstruction(std::uint8_t mode, std::uint32_t bufferOffset,
                                                      std::uint32_t parameterListLength) {
    timeout = 60;
    scsiParameterFlags = 0x00000004;
    // WRITE BUFFER (10-byte CDB): mode in byte 1, buffer offset in bytes 3-5 and parameter list
    // length in bytes 6-8, each big-endian with only the low 24 bits kept. This is why Build
    // rejects images of 0x1000000 bytes or more.
    cdb[0] = 0x3B;
    cdb[1] = mode;
    cdb[3] = static_cast<std::uint8_t>(bufferOffset >> 16);
    cdb[4] = static_cast<std::uint8_t>(bufferOffset >> 8);
    cdb[5] = static_cast<std::uint8_t>(bufferOffset);
    cdb[6] = static_cast<std::uint8_t>(parameterListLength >> 16);
    cdb[7] = static_cast<std::uint8_t>(parameterListLength >> 8);
    cdb[8] = static_cast<std::uint8_t>(parameterListLength);
    cdbLength = 10;
}

Zorid::CtrlSleepInstruction::CtrlSleepInstruction(std::uint16_t duration) {
    // Command 1 with the duration as two parameters, low byte first, giving commandLength 3.
    SetCommand(1);
    AddParameter(static_cast<std::uint8_t>(duration));
    AddParameter(static_cast<std::uint8_t>(duration >> 8));
}

Zorid::CtrlBusDeviceResetInstruction::CtrlBusDeviceResetInstruction() {
    SetCommand(2);
}

// ---- the packet -------------------------------------------------------------

Zorid::Zorid() : packetSize(0), dataOffset(0), imageOffset(0) {}

Zorid::~Zorid() {
    // Frees every queued instruction.
    Reset();
}

Zorid::LocalTimeSource Zorid::SetLocalTimeSource(LocalTimeSource source) {
    // Returns the previous source so a caller can restore it; passing null returns to the system
    // clock.
    return gLocalTime.exchange(source);
}

void Zorid::Reset() {
    for (InstructionInterface* instruction : instructions) {
        delete instruction;
    }
    instructions.clear();
    packet.clear();
    // shrink_to_fit releases the packet memory, not just its contents.
    packet.shrink_to_fit();
    packetSize = 0;
    dataOffset = 0;
    imageOffset = 0;
}

void Zorid::AddInstruction(InstructionInterface* instruction) {
    // Takes ownership: Reset deletes each instruction added here. Null is ignored.
    if (instruction != nullptr) {
        instructions.push_back(instruction);
    }
}

std::string Zorid::GetDeviceAttribute(const std::string& name) {
    // An absent device or attribute gives an empty string.
    if (device.get() == nullptr || !device->HasAttribute(name)) {
        return std::string();
    }
    return device->GetAttribute(name);
}

// As defined here, these return empty strings, so the request fields filled from them hold only
// padding.
std::string Zorid::GetDeviceIdentity() {
    return std::string();
}
std::string Zorid::GetDeviceFirmwareRevision() {
    return std::string();
}
std::string Zorid::GetDeviceSerialNumber() {
    return std::string();
}
std::string Zorid::GetMinimumEngineVersion() {
    return std::string();
}
std::string Zorid::GetComponentVersion() {
    // With these definitions, both sides come from GetDeviceFirmwareRevision, so CompareRevisions
    // sees equal strings.
    return GetDeviceFirmwareRevision();
}

std::string Zorid::GetComponentName() {
    // The name and four version numbers joined by dots; the request cuts or space-pads this to 32
    // bytes.
    return "ZORODAZ " + Decimal(Core::GetQuorModMajorVersion()) + "." +
           Decimal(Core::GetQuorModMinorVersion()) + "." + Decimal(Core::GetQuorModRevision()) +
           "." + Decimal(Core::GetQuorModBuildNumber());
}

bool Zorid::Build(Common::shared_ptr<Core::Device> target, const std::uint8_t* image,
                  std::uint64_t imageSize, std::uint32_t mode, bool flag,
                  std::uint32_t transferSize) {
    // Reset runs first, so a failed call also leaves no earlier packet or instructions.
    Reset();
    const bool hasImage = image != nullptr && imageSize != 0;
    // Modes 5 and 10 send the whole image in one WRITE BUFFER; other modes split it into
    // transferSize chunks.
    const bool whole = mode == 5 || mode == 10;
    // The WRITE BUFFER CDB carries offsets and lengths in 24 bits, and a chunk
    // of 0 bytes would never advance through the image.
    if (hasImage && (imageSize >= 0x1000000 || (!whole && transferSize == 0))) {
        return false;
    }
    // The fixed part is zero-filled, so unset fields read as 0.
    packet.assign(kFixedPacketSize, 0);
    packetSize = kFixedPacketSize;
    device = target;
    BuildHeader();
    BuildStatus();
    BuildRequest(flag);
    // dataSize is the reserved sense bytes plus all image bytes.
    const std::uint32_t dataSize = AddWriteBufferInstructions(
        hasImage ? image : nullptr, hasImage ? imageSize : 0, mode, flag, transferSize);
    ZoridPut32(&packet[ZoridPacket::dwDataSize], dataSize);

    // Only instructions that will produce a record take space.
    std::uint32_t count = 0;
    for (InstructionInterface* instruction : instructions) {
        if (instruction->GetRecordSize() != 0) {
            ++count;
        }
    }
    // E.g. with no image and mode 0, there is one REQUEST SENSE record and dataSize is 0, so total
    // = kFixedPacketSize + kRecordSize.
    const std::uint64_t total = std::uint64_t(kFixedPacketSize) + dataSize + kRecordSize * count;
    packet.resize(static_cast<std::size_t>(total), 0);
    packetSize = static_cast<std::uint32_t>(total);

    std::uint8_t* request = &packet[kRequestOffset];
    // The count is raised for each record copied, together with dwRequestSize, so the request size
    // covers the fixed part plus every record.
    ZoridPut32(request + Request::dwInstructionCount, 0);
    std::uint32_t i = 0;
    for (InstructionInterface* instruction : instructions) {
        const std::uint8_t* record = instruction->GetRecord();
        const std::uint32_t size = instruction->GetRecordSize();
        if (record == nullptr || size == 0) {
            continue;
        }
        // Record i lands kRecordSize * i past the request's fixed part, matching the
        // dwInstructionOff and dwInstructionSize values set in BuildRequest.
        std::memcpy(&packet[kRequestOffset + kRequestFixedSize + kRecordSize * i], record, size);
        ZoridPut32(&packet[ZoridPacket::dwRequestSize],
                   Get32(&packet[ZoridPacket::dwRequestSize]) + kRecordSize);
        ZoridPut32(request + Request::dwInstructionCount, ++i);
    }

    if (hasImage) {
        // The data region starts right after the last record; the image goes imageOffset bytes
        // into it, after the reserved sense bytes.
        const std::uint32_t offset = kRequestOffset + Get32(&packet[ZoridPacket::dwRequestSize]);
        ZoridPut32(&packet[ZoridPacket::dwDataOffset], offset);
        std::memcpy(&packet[offset + imageOffset], image, static_cast<std::size_t>(imageSize));
    }

    std::uint8_t* p = packet.data();
    // The status, request and data CRCs are stored before the header CRC, which covers header
    // bytes 12 to kHeaderSize and so is computed last. Without an image, the data CRC is 0.
    ZoridPut32(p + ZoridPacket::dwStatusCRC, Crc(p + kStatusOffset, kStatusSize));
    ZoridPut32(p + ZoridPacket::dwRequestCRC,
               Crc(p + kRequestOffset, Get32(p + ZoridPacket::dwRequestSize)));
    ZoridPut32(p + ZoridPacket::dwDataCRC,
               hasImage ? Crc(p + Get32(p + ZoridPacket::dwDataOffset), dataSize) : 0);
    ZoridPut32(p + ZoridPacket::dwCRC, Crc(p + 12, kHeaderSize - 12));
    return true;
}

void Zorid::BuildHeader() {
    std::uint8_t* p = packet.data();
    // dwRequestSize starts at the fixed request size; Build grows it by one record size per
    // record.
    ZoridPut32(p + ZoridPacket::dwSignature, kSignature);
    ZoridPut32(p + ZoridPacket::dwHeaderSize, kHeaderSize);
    ZoridPut32(p + ZoridPacket::dwStatusOffset, kStatusOffset);
    ZoridPut32(p + ZoridPacket::dwStatusSize, kStatusSize);
    ZoridPut32(p + ZoridPacket::dwRequestOffset, kRequestOffset);
    ZoridPut32(p + ZoridPacket::dwRequestSize, kRequestFixedSize);
}

void Zorid::BuildStatus() {
    std::uint8_t* s = &packet[kStatusOffset];
    LocalTimeSource source = gLocalTime.load();
    // A source set through SetLocalTimeSource replaces the clock.
    const std::tm now = source != nullptr ? source() : ClockLocalTime();
    ZoridPut32(s + Status::dwFixedSize, kStatusSize);
    // The date packs as year << 16 | month << 8 | day and the time as hour << 16 | minute << 8 |
    // second; e.g. 14:05:09 gives 0x0E0509.
    ZoridPut32(s + Status::dwRequestDate,
               static_cast<std::uint32_t>((now.tm_year + 1900) * 65536 + (now.tm_mon + 1) * 256 +
                                          now.tm_mday));
    ZoridPut32(s + Status::dwRequestTime,
               static_cast<std::uint32_t>(now.tm_hour * 65536 + now.tm_min * 256 + now.tm_sec));
    ZoridPut32(s + Status::dwStatus, 1);
    // Only the first 4 bytes of the firmware revision are kept, zero-padded.
    PutText(s + Status::sOldRomVersion, 4, GetDeviceFirmwareRevision(), 0);
}

std::uint32_t Zorid::CompareRevisions(const std::string& current, const std::string& fresh,
                                      bool flag) {
    std::uint32_t flags = 0;
    // Equal strings set 0x4. Otherwise, if both parse as positive numbers, 0x2 is set when current
    // is larger; if either does not, 0x2 is set when fresh sorts before current as a string. E.g.
    // current "3.1" with fresh "2.5" sets 0x2, and so does current "B1" with fresh "A9". flag adds
    // 0x10.
    if (current == fresh) {
        flags |= 0x4;
    } else {
        const float a = static_cast<float>(std::atof(current.c_str()));
        const float b = static_cast<float>(std::atof(fresh.c_str()));
        if (a > 0 && b > 0) {
            if (a > b) {
                flags |= 0x2;
            }
        } else if (fresh.compare(current) < 0) {
            flags |= 0x2;
        }
    }
    if (flag) {
        flags |= 0x10;
    }
    return flags;
}

void Zorid::BuildRequest(bool flag) {
    std::uint8_t* r = &packet[kRequestOffset];
    ZoridPut32(r + Request::dwFixedSize, kRequestFixedSize);
    ZoridPut32(r + Request::dwFlags,
               CompareRevisions(GetDeviceFirmwareRevision(), GetComponentVersion(), flag));
    PutText(r + Request::sComponentName, 32, GetComponentName(), ' ');
    PutText(r + Request::sComponentVersion, 4, GetComponentVersion(), ' ');
    PutText(r + Request::sComponentROMVersion, 4, GetComponentVersion(), ' ');
    PutText(r + Request::sMinimumEngineVersion, 4, GetMinimumEngineVersion(), ' ');
    const std::string identity = GetDeviceIdentity();
    // The identity's first 8 bytes are the vendor id and the next 16 at most are the product id,
    // written only when the identity is longer than 8. The serial number is zero-padded, while the
    // other texts are space-padded.
    PutText(r + Request::sDeviceVendorId, 8, identity.substr(0, 8), ' ');
    if (identity.size() > 8) {
        PutText(r + Request::sDeviceProductId, 16, identity.substr(8, 16), ' ');
    }
    PutText(r + Request::sDeviceFWRevision, 4, GetDeviceFirmwareRevision(), ' ');
    PutText(r + Request::sDeviceSerialNumber, 20, GetDeviceSerialNumber(), 0);
    // Instruction records start right after the fixed request part, each kRecordSize bytes long.
    ZoridPut32(r + Request::dwInstructionOff, kRequestFixedSize);
    ZoridPut32(r + Request::dwInstructionSize, kRecordSize);
}

std::uint32_t Zorid::AddWriteBufferInstructions(const std::uint8_t* image, std::uint64_t imageSize,
                                                std::uint32_t mode, bool flag,
                                                std::uint32_t transferSize) {
    // REQUEST SENSE is queued first; with allocation length 0 its dataLength is 0, so both offsets
    // start at 0.
    RequestSenseInstruction* sense = new RequestSenseInstruction(0, false);
    AddInstruction(sense);
    dataOffset = sense->dataLength;
    imageOffset = sense->dataLength;
    const bool whole = mode == 5 || mode == 10;
    std::uint64_t sent = 0;
    while (image != nullptr && sent < imageSize) {
        const std::uint64_t left = imageSize - sent;
        if (!whole && transferSize == 0) {
            break; // Build refuses this before; never loop without progress
        }
        // E.g. imageSize 10000 with transferSize 4096 gives chunks of 4096, 4096 and 1808 at
        // buffer offsets 0, 4096 and 8192; a whole mode gives one chunk of 10000.
        const std::uint32_t chunk =
            static_cast<std::uint32_t>(whole || left < transferSize ? left : transferSize);
        WriteBufferInstruction* write = new WriteBufferInstruction(
            static_cast<std::uint8_t>(mode), static_cast<std::uint32_t>(sent), chunk);
        // Each write's data sits at the next free offset in the data region.
        write->dataOffset = dataOffset;
        write->dataLength = chunk;
        AddInstruction(write);
        dataOffset += chunk;
        sent += chunk;
    }
    // Modes 0x0D and 0x0E get a trailing WRITE BUFFER with mode 0x0F and no data, even without an
    // image; flag selects its parameter flags.
    if (mode == 0x0D || mode == 0x0E) {
        WriteBufferInstruction* activate = new WriteBufferInstruction(0x0F, 0, 0);
        activate->scsiParameterFlags = flag ? 0x00000064 : 0x00000004;
        AddInstruction(activate);
    }
    // The data-region size: the reserved sense bytes plus every chunk.
    return dataOffset;
}

void Zorid::Dump(std::string& out) const {
    // Dumps this packet's own bytes, up to packetSize.
    out = Dump(GetPacket(), packetSize);
}

std::string Zorid::Dump(const std::uint8_t* bytes, std::uint32_t length) {
    if (bytes == nullptr) {
        length = 0;
    }
    // Without the signature, the bytes are taken to start at the status part, so status is 0 and
    // no header is shown. The request is taken to follow the status part directly.
    const bool header = length >= 4 && Get32(bytes) == kSignature;
    const std::uint32_t status = header ? kStatusOffset : 0;
    const std::uint32_t request = status + kStatusSize;
    const std::int64_t fixedEnd = std::int64_t(request) + kRequestFixedSize;
    // remaining counts the bytes past the fixed request part, and it goes negative for short
    // input.
    std::int64_t remaining = std::int64_t(length) - fixedEnd;

    // A field read only when the bytes given hold it.
    auto field = [&](std::uint32_t offset) -> std::uint32_t {
        return std::uint64_t(offset) + 4 <= length ? Get32(bytes + offset) : 0;
    };
    const std::uint32_t instructionOff = field(request + Request::dwInstructionOff);
    // Fields the input does not reach read as 0, so a short buffer gives zero counts and sizes
    // instead of a read past its end.
    const std::uint32_t count = field(request + Request::dwInstructionCount);
    const std::uint32_t size = field(request + Request::dwInstructionSize);
    const std::uint32_t requestFixed = field(request + Request::dwFixedSize);

    std::string records;
    if (remaining > 0) {
        records = "\nZorid Instructions:\n";
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t at =
                std::uint64_t(request) + requestFixed + std::uint64_t(size) * i;
            // A record that the remaining bytes or the buffer do not hold ends the list with
            // <TRUNCATED>. Records with unknown tags are not printed but still use up bytes.
            if (remaining < std::int64_t(size) || at + kRecordSize > length) {
                records += "<TRUNCATED>";
                break;
            }
            const std::uint8_t* record = bytes + at;
            const char* kind = record[0] == 0x43   ? "CTRL Instruction ("
                               : record[0] == 0x53 ? "SCSI Instruction ("
                                                   : nullptr;
            if (kind != nullptr) {
                records += kind + Decimal(i + 1) + "/" + Decimal(count) + "):\n";
                records += ByteTable(record, kRecordSize);
            }
            remaining -= kRecordSize;
        }
    }

    // A part of which fewer bytes were given shows what there is.
    auto part = [&](std::uint32_t offset, std::uint32_t n) -> std::string {
        // A part that starts beyond the input prints only the marker; one cut short prints what
        // exists, then the marker.
        if (offset >= length) {
            return "<TRUNCATED>\n";
        }
        const std::uint32_t have = length - offset < n ? length - offset : n;
        std::string text = ByteTable(bytes + offset, have);
        if (have < n) {
            text += "<TRUNCATED>\n";
        }
        return text;
    };

    std::string out = "Zorid Header Request Offset: ";
    out += header ? Decimal(field(ZoridPacket::dwRequestOffset)) + "\n" : std::string("N/A\n");
    out += "Zorid Request Instruction Offset: " + Decimal(instructionOff) + "\n";
    out += "Zorid Request Instruction Count: " + Decimal(count) + "\n";
    out += "Zorid Request Instruction Size: " + Decimal(size) + "\n";
    // The packet up to the end of its instruction records.
    const std::uint64_t total = std::uint64_t(status ? kRequestOffset : kStatusSize) +
                                instructionOff + std::uint64_t(count) * size;
    out += "Zorid Total Size: " + Decimal(static_cast<std::int64_t>(total));
    out += "\nZorid Header:\n";
    // The header part is shown only when the signature matched.
    out += header ? part(0, kHeaderSize) : std::string("N/A\n");
    out += "\nZorid Status:\n" + part(status, kStatusSize);
    out += "\nZorid Request:\n" + part(request, kRequestFixedSize);
    out += records;
    return out;
}
