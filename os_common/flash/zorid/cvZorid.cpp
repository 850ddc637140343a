/*
 * Builds a disk firmware update image in one growing byte buffer and prints such images field by
 * field. build resets the object, fills the header, status and request parts from the disk's
 * attributes, then fitInstructionLimit queues a script of instruction objects, possibly rebuilding
 * it in another write buffer mode so the head fits a limit. growForInstructions sizes the buffer,
 * serialiseInstructions copies the records after the request part, copyFirmware places the image
 * data after them, and setChecksums runs last. The object owns the queued instructions and deletes
 * them on reset or destruction. dump reads either a full image or a controller's status record,
 * and ZoridDump gathers printed text.
 */
#include "os_common/flash/zorid/cvZorid.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "os_common/flash/zorid/zoridCtrlInstruction.h"
#include "os_common/flash/zorid/zoridScsiInstruction.h"
#include "os_common/generic/crc32.h"
#include "os_common/generic/version.h"
#include "os_common/hal/command/writeBuffer.h"
#include "os_common/hal/storageApiInterface.h"
#include "os_common/image/fwImage.h"
#include "os_common/xml/file/componentXmlHandler.h"
#include "platform/LocalTime.h"
#include "projects/COMMANDMOD/core/zorid.h"

namespace Corvane {

namespace {

namespace Layout = ZoridPacket;
namespace StatusField = ZoridPacket::Status;
namespace RequestField = ZoridPacket::Request;
namespace RecordField = ZoridPacket::Record;

// Written to both the request date and the request time when the local time cannot be read.
constexpr std::uint32_t kRequestDateUnknown = 0xFFFFFFFFu;
// Bits that setVersionFlags combines into dwFlags: same version, downgrade (the drive's version is
// above the component's), and immediate.
constexpr std::uint32_t kFlagSameVersion = 0x04;
constexpr std::uint32_t kFlagDowngrade = 0x02;
constexpr std::uint32_t kFlagImmediate = 0x10;
// A status record of the controller: status and request parts, no header.
constexpr std::uint32_t kStatusRecordSize = Layout::kStatusSize + Layout::kRequestFixedSize;
// The page readSerialNumber asks for, which the reply must echo in byte 1; the buffer holds the
// 4-byte page header plus up to 64 bytes of text.
constexpr std::uint32_t kSerialPage = 0x80;
constexpr std::uint32_t kSerialPageBuffer = 68;
constexpr std::uint32_t kSerialPageMaxLength = 64;
// The first eight model characters become the vendor id and the rest the product id, so a model
// needs more than eight.
constexpr std::uint32_t kModelVendorLength = 8;

// Little-endian read: bytes 01 02 03 04 give 0x04030201.
std::uint32_t zoridLe32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// The decimal value of an attribute text, as atoi reads it: 0 for none.
std::int32_t zoridDecimal(const std::string& text) {
    // strtol reads leading digits only, so "6" gives 6, "6x" gives 6, and "" or "abc" give 0.
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// False when time() fails or platform::localTime reports failure; setRequestDateTime then writes
// kRequestDateUnknown.
bool systemLocalTime(std::tm& out) {
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
        return false;
    }
    return platform::localTime(now, out);
}

// Modes for which buildScript may flag the last data segment and may add the sleep and bus reset
// tail.
bool isDataMode(std::int32_t mode) {
    return mode == 0x05 || mode == 0x07;
}

// Modes for which buildScript adds a separate activating write buffer; fitInstructionLimit
// reserves one record for it.
bool isDeferredMode(std::int32_t mode) {
    return mode == 0x0D || mode == 0x0E;
}

// ---- dump -------------------------------------------------------------------

struct DumpField {
    // Printed name, width in bytes, and whether the bytes print as characters up to the first NUL
    // instead of hexadecimal.
    const char* name;
    std::uint32_t size;
    bool text;
};

// dumpFields finds each field's offset by adding the sizes listed before it, so each table must
// list its part's bytes in order with no gaps; this one spans 48 bytes.
const DumpField kHeaderFields[] = {
    {"dwSignature", 4, false},     {"dwHeaderSize", 4, false},  {"dwCRC", 4, false},
    {"dwStatusOffset", 4, false},  {"dwStatusSize", 4, false},  {"dwStatusCRC", 4, false},
    {"dwRequestOffset", 4, false}, {"dwRequestSize", 4, false}, {"dwRequestCRC", 4, false},
    {"dwDataOffset", 4, false},    {"dwDataSize", 4, false},    {"dwDataCRC", 4, false},
};

const DumpField kStatusFields[] = {
    {"dwFixedSize", 4, false},   {"dwGlobalStatus", 4, false}, {"dwStatus", 4, false},
    {"dwRequestDate", 4, false}, {"dwRequestTime", 4, false},  {"dwUpdateDate", 4, false},
    {"dwUpdateTime", 4, false},  {"sOldRomVersion", 4, true},  {"dwInstructionOffset", 4, false},
    {"bScsiTargetId", 1, false}, {"bScsiBus", 1, false},       {"bScsiLun", 1, false},
    {"reserved", 1, false},      {"bCamStatus", 1, false},     {"bSenseKey", 1, false},
    {"bASC", 1, false},          {"bASCQ", 1, false},
};

const DumpField kRequestFields[] = {
    {"dwFixedSize", 4, false},         {"dwFlags", 4, false},
    {"sComponentName", 32, true},      {"sComponentVersion", 4, true},
    {"sComponentROMVersion", 4, true}, {"sMinimumEngineVersion", 4, true},
    {"sDeviceVendorId", 8, true},      {"sDeviceProductId", 16, true},
    {"sDeviceFWRevision", 4, true},    {"sDeviceSerialNumber", 20, true},
    {"dwInstructionOff", 4, false},    {"dwInstructionCount", 4, false},
    {"dwInstructionSize", 4, false},
};

// The sizes add up to 40 bytes; the SCSI table below adds up to 24, and the 16 CDB bytes bring it
// to 40.
const DumpField kCtrlFields[] = {
    {"bTag", 1, false},           {"bTimeout", 1, false},     {"wFlags", 2, false},
    {"dwReserved004", 4, false},  {"dwDataOffset", 4, false}, {"dwDataLength", 4, false},
    {"wRepeatCount", 2, false},   {"wRepeatDelay", 2, false}, {"bReserved020", 3, false},
    {"bCommandLength", 1, false}, {"bCommand", 1, false},     {"bParameters", 15, false},
};

// The SCSI fields up to and including bCDBLength; the CDB follows.
const DumpField kScsiFields[] = {
    {"bTag", 1, false},         {"bTimeout", 1, false},
    {"wFlags", 2, false},       {"dwSCSIParameterFlags", 4, false},
    {"dwDataOffset", 4, false}, {"dwDataLength", 4, false},
    {"wRepeatCount", 2, false}, {"wRepeatDelay", 2, false},
    {"bKey", 1, false},         {"bASC", 1, false},
    {"bASCQ", 1, false},        {"bCDBLength", 1, false},
};

// Hexadecimal prints the last byte first, so the little-endian bytes 34 12 show as "1234"; text
// stops at a NUL or after size bytes.
std::string dumpValue(const std::uint8_t* at, std::uint32_t size, bool text) {
    std::string value;
    if (text) {
        for (std::uint32_t i = 0; i < size && at[i] != 0; ++i) {
            value += static_cast<char>(at[i]);
        }
        return value;
    }
    static const char digits[] = "0123456789ABCDEF";
    // Counts i down from size - 1 to 0 without the unsigned wrap that i >= 0 would cause.
    for (std::uint32_t i = size; i-- > 0;) {
        value += digits[at[i] >> 4];
        value += digits[at[i] & 0x0F];
    }
    return value;
}

// One field line; part is the start of the field's part, local the field's
// offset inside it. The caller has checked that the field lies in the buffer.
void dumpField(PrintInterface& out, std::uint32_t& global, const std::uint8_t* part,
               std::uint32_t local, const DumpField& field) {
    const std::string value = dumpValue(part + local, field.size, field.text);
    // Columns: running offset in the whole buffer, offset inside the part, width, name padded to
    // 21 characters, value padded to 32.
    out.printf(" %03X %02X %02X  %-*s  %-*s\n", global, local, field.size, 21, field.name, 32,
               value.c_str());
    // The running offset is shared by all parts and records, so each line shows where the field
    // lies in the whole buffer.
    global += field.size;
}

template <std::size_t N>
void dumpFields(PrintInterface& out, std::uint32_t& global, const std::uint8_t* part,
                const DumpField (&fields)[N]) {
    // The part offset restarts at 0 for each table, while the running offset carries on.
    std::uint32_t local = 0;
    for (const DumpField& field : fields) {
        dumpField(out, global, part, local, field);
        local += field.size;
    }
}

void dumpInstructionUnderline(PrintInterface& out, int titleLength) {
    // Makes the underline as long as the visible title. For "(1 of 3)" snprintf counts 37
    // characters including both newlines; 37 - 14 gives a run of 23, and the 12-character prefix
    // brings it to 35, the title's width.
    const std::string run(titleLength > 14 ? static_cast<std::size_t>(titleLength - 14) : 1, '=');
    out.printf(" %s %s %s  %s\n", "===", "==", "==", run.c_str());
}

void dumpCtrl(PrintInterface& out, std::uint32_t& global, const std::uint8_t* record, int number,
              int count) {
    // snprintf with a null buffer and a size of 0 writes nothing and returns the length the text
    // would have.
    const int length =
        std::snprintf(nullptr, 0, "\n GlO LO Sz  DDFF_CTRL_INST (%d of %d)\n", number, count);
    out.printf("\n GlO LO Sz  DDFF_CTRL_INST (%d of %d)\n", number, count);
    dumpInstructionUnderline(out, length);
    dumpFields(out, global, record, kCtrlFields);
}

void dumpScsi(PrintInterface& out, std::uint32_t& global, const std::uint8_t* record, int number,
              int count) {
    const int length =
        std::snprintf(nullptr, 0, "\n GlO LO Sz  DDFF_SCSI_INST (%d of %d)\n", number, count);
    out.printf("\n GlO LO Sz  DDFF_SCSI_INST (%d of %d)\n", number, count);
    dumpInstructionUnderline(out, length);
    dumpFields(out, global, record, kScsiFields);
    // A foreign record may claim more than the 16 CDB bytes it has.
    const std::uint32_t cdbLength =
        std::min<std::uint32_t>(record[RecordField::bCDBLength], RecordField::kCdbSize);
    dumpField(out, global, record, RecordField::bCDB, {"bCDB", cdbLength, false});
    dumpField(out, global, record, RecordField::bCDB + cdbLength,
              {"bCDB+", RecordField::kCdbSize - cdbLength, false});
}

} // namespace

// ---- the image ----------------------------------------------------------------

CVZorid::CVZorid() : allocatedSize(0), mode(-1), nextDataOffset(0), dataBaseOffset(0) {}

// Deletes every queued instruction, which the object owns.
CVZorid::~CVZorid() {
    deleteInstructions();
}

// setRequestDateTime calls this function when it is set; an empty function falls back to the
// system local time.
void CVZorid::setClock(LocalClock localClock) {
    clock = std::move(localClock);
}

// Clearing the list after the deletes leaves no dangling pointers for a later queue or serialise.
void CVZorid::deleteInstructions() {
    for (InstructionInterface* instruction : instructions) {
        delete instruction;
    }
    instructions.clear();
}

// Returns every state but the clock to its construction values; build calls this first, so one
// object can be built again.
void CVZorid::reset() {
    deleteInstructions();
    buffer.reset();
    allocatedSize = 0;
    mode = -1;
    nextDataOffset = 0;
    dataBaseOffset = 0;
}

// The bounds check adds in 64 bits, so an offset near 0xFFFFFFFF cannot wrap and pass. The pointer
// it returns lasts only until growForInstructions replaces the buffer.
std::uint8_t* CVZorid::field(std::uint32_t offset, std::uint32_t width) {
    if (!buffer) {
        throw InvalidNullPointerException(__FILE__, __LINE__) << "No image allocated";
    }
    if (std::uint64_t(offset) + width > static_cast<std::uint64_t>(allocatedSize)) {
        throw ZoridOverflowException(__FILE__, __LINE__)
            << "Field at " << offset << " of size " << width << " beyond the image of size "
            << allocatedSize;
    }
    return buffer.get() + offset;
}

// The const_cast only lets the bounds check be shared; nothing is written.
std::uint32_t CVZorid::get32(std::uint32_t offset) const {
    return zoridLe32(const_cast<CVZorid*>(this)->field(offset, 4));
}

// Low byte first, matching zoridLe32.
void CVZorid::put32(std::uint32_t offset, std::uint32_t value) {
    std::uint8_t* at = field(offset, 4);
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Only an empty object may allocate. The header block is zero-filled, so any field not set later
// reads 0.
void CVZorid::allocateHeader() {
    if (buffer) {
        throw FailedAllocMemoryException(__FILE__, __LINE__)
            << "Invalid allocate of already allocated memory";
    }
    buffer.reset(new (std::nothrow) std::uint8_t[kHeadSize]());
    if (!buffer) {
        throw FailedAllocMemoryException(__FILE__, __LINE__) << "Failed to allocate memory";
    }
    allocatedSize = kHeadSize;
}

// dwRequestSize starts at the fixed request size; serialiseInstructions adds one record size for
// each instruction.
void CVZorid::setHeaderConstants() {
    put32(Layout::dwSignature, Layout::kSignature);
    put32(Layout::dwHeaderSize, Layout::kHeaderSize);
    put32(Layout::dwStatusOffset, Layout::kStatusOffset);
    put32(Layout::dwStatusSize, Layout::kStatusSize);
    put32(Layout::dwRequestOffset, Layout::kRequestOffset);
    put32(Layout::dwRequestSize, Layout::kRequestFixedSize);
}

// Packs as year*65536 + month*256 + day and hour*65536 + minute*256 + second; 13:05:09 becomes
// 0x000D0509. tm_year and tm_mon are shifted because tm counts from 1900 and from month 0.
void CVZorid::setRequestDateTime() {
    std::tm now{};
    const bool known = clock ? clock(now) : systemLocalTime(now);
    std::uint32_t date = kRequestDateUnknown;
    std::uint32_t time = kRequestDateUnknown;
    if (known) {
        date = static_cast<std::uint32_t>((now.tm_year + 1900) * 65536 + (now.tm_mon + 1) * 256 +
                                          now.tm_mday);
        time = static_cast<std::uint32_t>(now.tm_hour * 65536 + now.tm_min * 256 + now.tm_sec);
    }
    put32(Layout::kStatusOffset + StatusField::dwRequestDate, date);
    put32(Layout::kStatusOffset + StatusField::dwRequestTime, time);
}

// Longer than four characters throws; shorter is padded with spaces.
void CVZorid::setOldRomVersion(const std::string& version) {
    if (version.size() > 4) {
        throw InvalidStringLengthException(__FILE__, __LINE__)
            << "Expected valid string length for OldRomVersion "
            << "(" << version << "): "
            << "(" << version.size() << "/" << 4 << ")";
    }
    setText(field(Layout::kStatusOffset + StatusField::sOldRomVersion, 4), version, 4, ' ');
}

// The flags are rebuilt from 0, so an earlier value is replaced. Equal versions set only the
// same-version bit, a higher drive version sets the downgrade bit, and an upgrade sets neither;
// immediate adds its bit in each case.
void CVZorid::setVersionFlags(const std::string& oldVersion, const std::string& componentVersion,
                              bool immediate) {
    if (oldVersion.empty() || componentVersion.empty()) {
        throw EmptyStringException(__FILE__, __LINE__)
            << "Expected non-empty strings for OldRomVersion:(" << oldVersion << ")"
            << "and ComponentVersion:(" << componentVersion << ")";
    }
    const QJDriveVersion drive(oldVersion);
    const QJDriveVersion component(componentVersion);
    std::uint32_t flags = 0;
    if (drive == component) {
        flags |= kFlagSameVersion;
    } else if (drive > component) {
        flags |= kFlagDowngrade;
    }
    if (immediate) {
        flags |= kFlagImmediate;
    }
    put32(Layout::kRequestOffset + RequestField::dwFlags, flags);
}

// Fills the whole width with pad and then copies at most width bytes: text that is too long is
// cut, text that is too short keeps the padding, with no terminator added.
void CVZorid::setText(std::uint8_t* destination, const std::string& text, std::uint32_t width,
                      std::uint8_t pad) {
    if (destination == nullptr) {
        throw InvalidNullPointerException(__FILE__, __LINE__) << "Null pointer to text field";
    }
    std::memset(destination, pad, width);
    std::memcpy(destination, text.data(), std::min<std::size_t>(width, text.size()));
}

// Takes ownership: if push_back throws, the instruction is deleted so it does not leak. A null
// pointer throws without being stored.
void CVZorid::queue(InstructionInterface* instruction) {
    if (instruction == nullptr) {
        throw InvalidNullPointerException(__FILE__, __LINE__)
            << "Attempted to queue NULL pointer to instruction";
    }
    try {
        instructions.push_back(instruction);
    } catch (...) {
        delete instruction;
        throw;
    }
}

// Must follow buildScript, which sets dwDataSize, and build, which sets dwInstructionSize. The
// size is capped at the int32 maximum because allocatedSize is a 32-bit signed count.
void CVZorid::growForInstructions() {
    const std::uint64_t dataSize = get32(Layout::dwDataSize);
    const std::uint64_t recordSize =
        get32(Layout::kRequestOffset + RequestField::dwInstructionSize);
    // For example, 1000 data bytes and 6 records of 64 bytes give 1000 + 384 + kHeadSize.
    const std::uint64_t size = dataSize + instructions.size() * recordSize + kHeadSize;
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        throw FailedAllocMemoryException(__FILE__, __LINE__)
            << "Failed to allocate memory for an image of " << size << " bytes";
    }
    // Bytes beyond the old contents start at zero, so unused record space and padding read 0.
    std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[size]());
    if (!grown) {
        throw FailedAllocMemoryException(__FILE__, __LINE__) << "Failed to allocate memory";
    }
    std::memcpy(grown.get(), buffer.get(),
                std::min<std::uint64_t>(size, static_cast<std::uint64_t>(allocatedSize)));
    buffer = std::move(grown);
    allocatedSize = static_cast<std::int32_t>(size);
}

// The count restarts at 0 and rises with each record copied, so it always matches the list.
// Records go at dwRequestOffset + dwInstructionOff + index * record size.
void CVZorid::serialiseInstructions() {
    const std::uint32_t request = Layout::kRequestOffset;
    put32(request + RequestField::dwInstructionCount, 0);
    const std::uint64_t recordSize = get32(request + RequestField::dwInstructionSize);
    const std::uint64_t first = std::uint64_t(get32(request + RequestField::dwInstructionOff)) +
                                get32(Layout::dwRequestOffset);
    std::uint64_t index = 0;
    for (InstructionInterface* instruction : instructions) {
        const std::uint8_t* record = instruction != nullptr ? instruction->getRecord() : nullptr;
        if (record == nullptr) {
            throw InvalidNullPointerException(__FILE__, __LINE__)
                << "Unexpected NULL pointer to instruction";
        }
        const std::uint64_t position = recordSize * index + first;
        const std::uint32_t size = instruction->getRecordSize();
        // A record larger than its slot would run into the next record.
        if (size > recordSize) {
            throw ZoridOverflowException(__FILE__, __LINE__) << "Oversized instruction";
        }
        if (position + size > static_cast<std::uint64_t>(allocatedSize)) {
            throw ZoridOverflowException(__FILE__, __LINE__)
                << "Not enough space allocated for instruction";
        }
        std::memcpy(buffer.get() + position, record, size);
        // Each instruction adds a full slot to dwRequestSize even when its record is shorter, so
        // the data area starts after the last whole slot.
        put32(Layout::dwRequestSize,
              get32(Layout::dwRequestSize) + static_cast<std::uint32_t>(recordSize));
        put32(request + RequestField::dwInstructionCount,
              get32(request + RequestField::dwInstructionCount) + 1);
        ++index;
    }
}

// The data area starts right after the request part and its records. The firmware lands
// dataBaseOffset bytes into it, after the space kept for the request-sense data, which matches the
// data offsets that buildScript gave the write buffer segments.
void CVZorid::copyFirmware(ImageInterface* image) {
    const std::uint8_t* data = image != nullptr ? image->getData() : nullptr;
    const std::uint64_t size = image != nullptr ? image->getSize() : 0;
    if (image == nullptr || (data == nullptr && size != 0)) {
        throw InvalidNullPointerException(__FILE__, __LINE__) << "Null pointer to FW image";
    }
    const std::uint32_t dataOffset = get32(Layout::dwRequestSize) + get32(Layout::dwRequestOffset);
    put32(Layout::dwDataOffset, dataOffset);
    if (static_cast<std::uint64_t>(allocatedSize) <
        std::uint64_t(dataOffset) + dataBaseOffset + size) {
        throw ZoridOverflowException(__FILE__, __LINE__)
            << "Not enough memory allocated for FW image";
    }
    // An empty image skips the copy, so it may have null data.
    if (size != 0) {
        std::memcpy(buffer.get() + dataOffset + dataBaseOffset, data,
                    static_cast<std::size_t>(size));
    }
}

// The part checksums are written before the header checksum because the header range, from
// dwStatusOffset to the header's end, holds those three fields. The signature, header size and
// dwCRC lie before that range and are left out.
void CVZorid::setChecksums() {
    const std::uint32_t requestSize = get32(Layout::dwRequestSize);
    const std::uint32_t dataOffset = get32(Layout::dwDataOffset);
    const std::uint32_t dataSize = get32(Layout::dwDataSize);
    put32(Layout::dwStatusCRC,
          Crc32(field(Layout::kStatusOffset, Layout::kStatusSize), Layout::kStatusSize).getValue());
    put32(Layout::dwRequestCRC,
          Crc32(field(Layout::kRequestOffset, requestSize), requestSize).getValue());
    put32(Layout::dwDataCRC, Crc32(field(dataOffset, dataSize), dataSize).getValue());
    const std::uint32_t covered = Layout::kHeaderSize - Layout::dwStatusOffset;
    put32(Layout::dwCRC, Crc32(field(Layout::dwStatusOffset, covered), covered).getValue());
}

// ---- the script -----------------------------------------------------------------

std::string CVZorid::readNonEmpty(const hal::FlashDevice::Disk& device,
                                  const std::string& attribute) {
    // Any empty attribute throws, naming the attribute, so the image is never built from a missing
    // value.
    std::string value = device.getAttribute(attribute);
    if (value.empty()) {
        throw EmptyStringException(__FILE__, __LINE__)
            << "Empty value for attribute: " << attribute;
    }
    return value;
}

// Prefers the serial page: its length is big-endian in bytes 2 and 3 and the text starts at byte
// 4. A failed inquiry, a different page code or a length of 64 or more falls back to the serial
// number attribute, padded on the left to 16 characters, so "ABC123" gets 10 leading spaces.
std::string CVZorid::readSerialNumber(const hal::FlashDevice::Disk& device) {
    hal::StorageApiInterface* api = device.getHwInterface();
    std::uint8_t page[kSerialPageBuffer] = {};
    if (api->SCSI_InquiryVPD(device.getId(), kSerialPage, page, sizeof page) &&
        page[1] == kSerialPage) {
        const std::uint32_t length = (std::uint32_t(page[2]) << 8) | page[3];
        // A length under 64 keeps 4 + length inside the 68-byte buffer.
        if (length < kSerialPageMaxLength) {
            // The page length ends the text: bytes after it are not the
            // serial number even when the drive left them non-zero.
            std::string serial;
            for (std::uint32_t i = 4; i < 4 + length && page[i] != 0; ++i) {
                serial += static_cast<char>(page[i]);
            }
            return serial;
        }
    }
    std::string serial = readNonEmpty(device, api->PhysicalDriveAttrSerialNumber);
    if (serial.size() < 16) {
        serial.insert(0, 16 - serial.size(), ' ');
    }
    return serial;
}

// The small limit applies only when the controller's attribute reads exactly "0"; no controller,
// no interface or any other text gives the large limit.
std::int32_t CVZorid::getHeadLimit(const hal::FlashDevice::Disk& device) {
    const hal::DeviceBase* controller = device.getControllerNode();
    if (controller != nullptr && controller->getHwInterface() != nullptr &&
        controller->getAttribute(controller->getHwInterface()->CtrlAttr4KiBZorid) == "0") {
        return kSmallHeadLimit;
    }
    return kLargeHeadLimit;
}

// The steps depend on each other: setVersionFlags compares the untrimmed revision,
// fitInstructionLimit sets dwDataSize and the list that growForInstructions sizes from,
// copyFirmware reads the dwRequestSize that serialising left, and the checksums cover the final
// bytes.
void CVZorid::build(hal::FlashDevice::Disk* device, const ComponentXmlHandler& componentXml,
                    ImageInterface* image, const std::string& componentVersion,
                    std::int32_t writeBufferMode, bool immediate, std::int32_t headLimit) {
    if (device == nullptr || device->getHwInterface() == nullptr) {
        throw InvalidNullPointerException(__FILE__, __LINE__) << "Null pointer to device interface";
    }
    hal::StorageApiInterface* api = device->getHwInterface();
    reset();
    allocateHeader();
    setHeaderConstants();

    const std::uint32_t status = Layout::kStatusOffset;
    put32(status + StatusField::dwFixedSize, Layout::kStatusSize);
    setRequestDateTime();
    // Writes 1 to the status word; the build sets nothing else there.
    put32(status + StatusField::dwStatus, 1);
    std::string oldRom = readNonEmpty(*device, api->PhysicalDriveAttrFirmware);
    const std::string interfaceText = readNonEmpty(*device, api->PhysicalDriveAttrInterface);
    const bool sata = interfaceText.find("SATA") != std::string::npos;
    // A SATA revision is longer than the field; its last characters differ
    // from one revision to the next.
    if (sata && oldRom.size() > 4) {
        // Keeps the last four characters: "ABCD1234" becomes "1234".
        oldRom = oldRom.substr(oldRom.size() - 4);
    }
    setOldRomVersion(oldRom);

    const std::uint32_t request = Layout::kRequestOffset;
    const std::string revision = readNonEmpty(*device, api->PhysicalDriveAttrFirmware);
    put32(request + RequestField::dwFixedSize, Layout::kRequestFixedSize);
    setVersionFlags(revision, componentVersion, immediate);
    setText(field(request + RequestField::sComponentName, 32), componentXml.getFilename(), 32, ' ');
    setText(field(request + RequestField::sComponentVersion, 4), componentVersion, 4, ' ');
    setText(field(request + RequestField::sComponentROMVersion, 4), componentVersion, 4, ' ');
    // Only these four exact interface values set a minimum engine version; any other interface
    // leaves the field as zero bytes.
    if (interfaceText == api->PhysicalDriveAttrInterfaceValueSATA ||
        interfaceText == api->PhysicalDriveAttrInterfaceValueSSSATA) {
        setText(field(request + RequestField::sMinimumEngineVersion, 4), "0102", 4, ' ');
    } else if (interfaceText == api->PhysicalDriveAttrInterfaceValueSAS ||
               interfaceText == api->PhysicalDriveAttrInterfaceValueSSSAS) {
        setText(field(request + RequestField::sMinimumEngineVersion, 4), "0101", 4, ' ');
    }
    const std::string model = readNonEmpty(*device, api->PhysicalDriveAttrModel);
    // Exactly eight characters also throws, as nothing would be left for the product id.
    if (model.size() <= kModelVendorLength) {
        throw InvalidStringLengthException(__FILE__, __LINE__)
            << "Invalid size of attribute model from disk: "
            << "There needs to be more than " << kModelVendorLength
            << " characters for vendor and product ID";
    }
    setText(field(request + RequestField::sDeviceVendorId, 8), model.substr(0, 8), 8, ' ');
    setText(field(request + RequestField::sDeviceProductId, 16), model.substr(8), 16, ' ');
    setText(field(request + RequestField::sDeviceFWRevision, 4), revision, 4, ' ');
    // The serial number is padded with zero bytes, unlike the space padding of the other text
    // fields.
    setText(field(request + RequestField::sDeviceSerialNumber, 20), readSerialNumber(*device), 20,
            0);
    // Records start right after the fixed request part; dump finds them the same way, by the
    // request's own dwFixedSize.
    put32(request + RequestField::dwInstructionOff, Layout::kRequestFixedSize);
    put32(request + RequestField::dwInstructionSize, Layout::kRecordSize);

    fitInstructionLimit(device, image, writeBufferMode, immediate, headLimit);
    growForInstructions();
    serialiseInstructions();
    copyFirmware(image);
    setChecksums();
}

// Appends to the list without clearing it and touches the buffer only to set dwDataSize at the
// end; fitInstructionLimit deletes the list before calling again.
void CVZorid::buildScript(hal::FlashDevice::Disk* device, ImageInterface* image,
                          std::int32_t writeBufferMode, bool immediate, std::uint64_t segmentSize) {
    if (device == nullptr || device->getHwInterface() == nullptr) {
        throw InvalidNullPointerException(__FILE__, __LINE__) << "Null pointer to device interface";
    }
    const std::uint8_t* data = image != nullptr ? image->getData() : nullptr;
    const std::uint64_t size = image != nullptr ? image->getSize() : 0;
    if (image == nullptr || (data == nullptr && size != 0)) {
        throw InvalidNullPointerException(__FILE__, __LINE__) << "Null pointer to FW image";
    }
    hal::StorageApiInterface* api = device->getHwInterface();
    hal::WriteBuffer writeBuffer(segmentSize);

    // spc4 holds when the SPC revision attribute reads 6. activation stays -1 without spc4, is 1
    // for SATA, and otherwise comes from the disk's attribute.
    const bool spc4 = zoridDecimal(readNonEmpty(*device, api->PhysicalDriveAttrSPCRev)) == 6;
    const bool sata =
        readNonEmpty(*device, api->PhysicalDriveAttrInterface).find("SATA") != std::string::npos;
    const bool noActivationFlags =
        !sata && zoridDecimal(readNonEmpty(*device, api->PhysicalDriveAttrTFWDL)) != 0;
    std::int32_t activation = -1;
    if (spc4) {
        activation =
            sata ? 1 : zoridDecimal(readNonEmpty(*device, api->PhysicalDriveAttrActivateUcode));
    }

    // The request sense comes first; its data length is kept at the start of the data area, and
    // nextDataOffset then walks on through the firmware data.
    RequestSenseInstruction* sense = new (std::nothrow) RequestSenseInstruction();
    if (sense == nullptr) {
        throw FailedAllocMemoryException(__FILE__, __LINE__)
            << "Failed to allocate memory for Scsi instruction (RequestSense)";
    }
    queue(sense);
    nextDataOffset = sense->dwDataLength;
    dataBaseOffset = sense->dwDataLength;

    std::uint64_t offset = 0;
    std::uint64_t remaining = size;
    // The loop ends only when remaining reaches 0 or a segment moves no bytes.
    while (remaining != 0) {
        const std::uint64_t segmentOffset = offset;
        const std::uint64_t before = remaining;
        const std::uint64_t length = writeBuffer.setupSegment(
            static_cast<std::uint32_t>(writeBufferMode), offset, remaining, 0);
        if (length == 0) {
            break; // nothing moved: never loop without progress
        }
        WriteBufferInstruction* segment = new (std::nothrow)
            WriteBufferInstruction(writeBuffer.getCdb(), writeBuffer.getCdbLength(), nextDataOffset,
                                   static_cast<std::uint32_t>(length));
        if (segment == nullptr) {
            throw FailedAllocMemoryException(__FILE__, __LINE__)
                << "Failed to allocate memory for Scsi instruction (WriteBuffer)"
                << " for FW image +" << segmentOffset << " of size " << before;
        }
        // Only the segment that leaves remaining at 0 can take the flag, and only when the update
        // is immediate, the mode is a data mode, spc4 with activation 2 does not hold, and
        // noActivationFlags is false.
        if (remaining == 0 && immediate && isDataMode(writeBufferMode) &&
            (!spc4 || activation != 2) && !noActivationFlags) {
            segment->wFlags = 0x60;
        }
        nextDataOffset += static_cast<std::uint32_t>(length);
        queue(segment);
    }

    // After the data: spc4 data modes with activation other than 1 get a 10-second sleep (skipped
    // for activation 2) and a bus device reset; deferred modes get a write buffer that carries no
    // data.
    if (isDataMode(writeBufferMode) && spc4 && activation != 1) {
        if (activation != 2) {
            queue(new CtrlSleepInstruction(10000));
        }
        queue(new CtrlBusDeviceResetInstruction());
    } else if (isDeferredMode(writeBufferMode)) {
        const std::uint8_t activate[10] = {hal::WriteBuffer::kOpcode, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0};
        WriteBufferInstruction* instruction =
            new (std::nothrow) WriteBufferInstruction(activate, sizeof activate, 0, 0);
        if (instruction == nullptr) {
            throw FailedAllocMemoryException(__FILE__, __LINE__)
                << "Failed to allocate memory for Scsi instruction (WriteBuffer)"
                << " for activating FW with mode " << writeBufferMode;
        }
        // 0x64 only when immediate and activation flags are allowed; otherwise 0x04.
        instruction->dwSCSIParameterFlags = immediate && !noActivationFlags ? 0x64 : 0x04;
        queue(instruction);
    }
    // Every script ends with these three instructions, whatever the mode.
    queue(new CtrlSleepInstruction(2000));
    queue(new StartStopUnitInstruction());
    queue(new TestUnitReadyInstruction());
    // The data size is the request-sense space plus all segment lengths; growForInstructions and
    // setChecksums read it back.
    put32(Layout::dwDataSize, nextDataOffset);
}

// First builds with the requested mode and kScriptSegmentSize. If the head (kHeadSize plus one
// record per instruction) passes headLimit and the mode is neither 0x05 nor 0x0F, it rebuilds once
// with the whole image as the segment size, switching SATA disks to 0x05 when the segment size per
// data instruction would reach 65536. mode keeps the mode finally used.
void CVZorid::fitInstructionLimit(hal::FlashDevice::Disk* device, ImageInterface* image,
                                  std::int32_t writeBufferMode, bool immediate,
                                  std::int32_t headLimit) {
    buildScript(device, image, writeBufferMode, immediate, kScriptSegmentSize);
    std::int32_t chosen = writeBufferMode;
    const std::int64_t recordSize = get32(Layout::kRequestOffset + RequestField::dwInstructionSize);
    const std::int64_t head =
        kHeadSize + static_cast<std::int64_t>(instructions.size()) * recordSize;
    if (chosen != 0x05 && chosen != 0x0F && head > headLimit) {
        // With headLimit - kHeadSize at 3584 and 64-byte records, 56 records fit.
        const std::int64_t allowed = recordSize != 0 ? (headLimit - kHeadSize) / recordSize : 0;
        std::int64_t others = 0;
        for (InstructionInterface* instruction : instructions) {
            // Records that are not SCSI write buffers count as others. The deferred activating
            // write buffer counts as data, which is why one more record is taken off below.
            const std::uint8_t* record = instruction->getRecord();
            if (record == nullptr || record[RecordField::bTag] != RecordField::kScsiTag ||
                record[RecordField::bCDB] != hal::WriteBuffer::kOpcode) {
                ++others;
            }
        }
        // buildScript appends, so the first script must go before the rebuild.
        deleteInstructions();
        const std::int64_t dataInstructions = allowed - others - (isDeferredMode(chosen) ? 1 : 0);
        // A limit that leaves no room for one data instruction cannot be met.
        if (dataInstructions <= 0) {
            throw ZoridOverflowException(__FILE__, __LINE__)
                << "Head limit " << headLimit << " leaves no room for the firmware data";
        }
        const std::uint64_t size = image->getSize();
        // Rounds up to a multiple of 4096: 1000000 bytes over 50 data instructions is 20000, which
        // becomes 20480.
        const std::uint64_t needed =
            (size / static_cast<std::uint64_t>(dataInstructions) + 4095) / 4096 * 4096;
        const bool sata =
            readNonEmpty(*device, device->getHwInterface()->PhysicalDriveAttrInterface)
                .find("SATA") != std::string::npos;
        if (needed >= 65536 && sata) {
            chosen = 0x05;
        }
        buildScript(device, image, chosen, immediate, size);
    }
    mode = chosen;
}

// ---- text -------------------------------------------------------------------------

void CVZorid::dump(PrintInterface& printer) const {
    // Prints the whole allocated buffer; an object with no buffer prints the no-buffer line.
    dump(buffer.get(), static_cast<std::uint32_t>(allocatedSize), printer);
}

// Takes two shapes. Bytes that start with the signature are a full image; any others are read as a
// controller status record, capped at kStatusRecordSize, with the running offset starting at
// kStatusOffset so its offsets match the image's.
void CVZorid::dump(const std::uint8_t* bytes, std::uint32_t size, PrintInterface& out) {
    if (bytes == nullptr || size == 0) {
        out.printf("\n%04d:%s:%s No resident buffer to dump\n", __LINE__, __FILE__, __func__);
        return;
    }
    // Every check below weighs the bytes left against the larger of the
    // part's own size field and the fixed layout that is printed, so that a
    // record with small size fields is never read past its end.
    std::uint64_t remaining = size;
    std::uint32_t global = 0;
    std::uint32_t statusAt = 0;
    if (size >= 4 && zoridLe32(bytes) == Layout::kSignature) {
        const std::uint32_t headerSize = size >= 8 ? zoridLe32(bytes + Layout::dwHeaderSize) : 0;
        // The header size field is read only when 8 bytes exist.
        if (size < 8 || remaining < std::max(headerSize, Layout::kHeaderSize)) {
            out.printf("\n%04d:%s:%s Truncated DDFF_HEADER\n", __LINE__, __FILE__, __func__);
            return;
        }
        out.printf("\n GlO LO Sz  DDFF_HEADER\n");
        out.printf(" === == ==  ===========\n");
        dumpFields(out, global, bytes, kHeaderFields);
        // Takes off the fixed header size rather than dwHeaderSize, and the status part is always
        // read at kStatusOffset.
        remaining -= Layout::kHeaderSize;
        statusAt = Layout::kStatusOffset;
    } else {
        // A controller's status record: status and request parts only.
        remaining = std::min<std::uint64_t>(size, kStatusRecordSize);
        global = Layout::kStatusOffset;
    }

    const std::uint8_t* status = bytes + statusAt;
    const std::uint32_t statusFixed = remaining >= 4 ? zoridLe32(status) : 0;
    if (remaining < 4 || remaining < std::max(statusFixed, Layout::kStatusSize)) {
        out.printf("\n%04d:%s:%s Truncated DDFF_STATUS\n", __LINE__, __FILE__, __func__);
        return;
    }
    out.printf("\n GlO LO Sz  DDFF_STATUS\n");
    out.printf(" === == ==  ===========\n");
    dumpFields(out, global, status, kStatusFields);
    remaining -= Layout::kStatusSize;

    const std::uint8_t* request = status + Layout::kStatusSize;
    const std::uint32_t requestFixed = remaining >= 4 ? zoridLe32(request) : 0;
    if (remaining < 4 || remaining < std::max(requestFixed, Layout::kRequestFixedSize)) {
        out.printf("\n%04d:%s:%s Truncated DDFF_REQUEST\n", __LINE__, __FILE__, __func__);
        return;
    }
    out.printf("\n GlO LO Sz  DDFF_REQUEST\n");
    out.printf(" === == ==  ============\n");
    dumpFields(out, global, request, kRequestFields);
    remaining -= Layout::kRequestFixedSize;
    // A status record is capped at the status and request sizes, so it always stops here and never
    // prints instructions.
    if (remaining == 0) {
        return;
    }

    const std::uint32_t count = zoridLe32(request + RequestField::dwInstructionCount);
    const std::uint32_t recordSize = zoridLe32(request + RequestField::dwInstructionSize);
    // Records start at the request's own dwFixedSize past its start, and each is dwInstructionSize
    // apart.
    const std::uint64_t first = std::uint64_t(request - bytes) + requestFixed;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t position = first + std::uint64_t(recordSize) * i;
        // Each record must also fit in the buffer at its computed position, since a large
        // dwInstructionSize can put it beyond the bytes counted as left.
        if (remaining < std::max(recordSize, Layout::kRecordSize) ||
            position + Layout::kRecordSize > size) {
            out.printf("\n%04d:%s:%s Missing or truncated DDFF instruction\n", __LINE__, __FILE__,
                       __func__);
            return;
        }
        const std::uint8_t* record = bytes + position;
        const int number = static_cast<int>(i + 1);
        // The tag chooses the layout; an unknown tag ends the dump, since the later records cannot
        // be trusted to line up.
        if (record[RecordField::bTag] == RecordField::kCtrlTag) {
            dumpCtrl(out, global, record, number, static_cast<int>(count));
        } else if (record[RecordField::bTag] == RecordField::kScsiTag) {
            dumpScsi(out, global, record, number, static_cast<int>(count));
        } else {
            out.printf("\n%04d:%s:%s Unrecognized instruction opcode %02X\n", __LINE__, __FILE__,
                       __func__, record[RecordField::bTag]);
            return;
        }
        // Takes off the fixed record size, not the record's dwInstructionSize.
        remaining -= Layout::kRecordSize;
    }
}

// A null text adds nothing and returns 0; otherwise the whole text is appended and its length
// returned.
std::int32_t ZoridDump::write(const char* value) {
    if (value == nullptr) {
        return 0;
    }
    const std::size_t length = std::strlen(value);
    text.append(value, length);
    return static_cast<std::int32_t>(length);
}

} // namespace Corvane
