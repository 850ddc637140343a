/*
 * Reads the machine's raw SMBIOS table once, when the object is built, and publishes identity
 * attributes from it on a server device. The constructor sizes and fills the buffer with up to
 * three platform calls and keeps it only if it can hold the 8-byte record header. PublishServer
 * walks the structures through FindNextStructure, which steps from byte 8 with NextStructure and
 * resumes after a pointer cursor. GetStringField takes a string number from a structure's
 * formatted area, and GetString finds that string in the set that follows. NextStructure and
 * GetString bound every pointer by the table's end, so an empty table yields null structures and
 * empty strings.
 */
#include "projects/SYSMOD/core/serversmbiosinfopublisher.h"

#include <cstring>
#include <new>

#include "platform/FirmwareTable.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace {

// A table of up to 64 KiB is read in the first call.
constexpr std::uint32_t kFirstBufferSize = 65536;
// Calling method, major and minor version, DMI revision and a 4-byte length come before the first
// structure; a shorter answer is not kept.
constexpr std::uint32_t kRecordHeaderSize = 8;
// Type, formatted length and handle.
constexpr std::size_t kStructureHeaderSize = 4;

// One call into a buffer of `size` bytes; true when the table fitted, with
// `answer` its size. A larger answer is the size the table needs now.
bool readInto(std::vector<std::uint8_t>& buffer, std::uint32_t size, std::uint32_t& answer) {
    // The buffer is refilled with zeroes on every try, so bytes past what the platform copies read
    // as zero.
    buffer.assign(size, 0);
    answer = platform::getSystemFirmwareTable(platform::kFirmwareTableProviderRsmb, 0,
                                              buffer.data(), size);
    // An answer equal to the buffer size counts as fitted.
    return answer <= size;
}

} // namespace

ServerSMBIOSInfoPublisher::ServerSMBIOSInfoPublisher() {
    std::vector<std::uint8_t> buffer;
    std::uint32_t size = 0;
    try {
        // Example: a 3000-byte table answers 3000, which fits in 65536, and size becomes 3000. A
        // 70000-byte table answers 70000, which does not fit, and the loop below retries with that
        // size.
        bool fitted = readInto(buffer, kFirstBufferSize, size);
        // The table may grow between the call that sized it and the one that
        // reads it: a size answered for a buffer it did not fit is never the
        // length of what was copied. One more try, then give up.
        for (int retry = 0; !fitted && retry < 2; ++retry) {
            // The size is passed in and overwritten by the new answer in the same call, so each
            // retry uses the latest size the platform reported.
            fitted = readInto(buffer, size, size);
        }
        if (!fitted) {
            size = 0;
        }
    } catch (const std::bad_alloc&) {
        // A huge answered size can make assign throw; that is treated like a table that never
        // fitted.
        size = 0;
    }
    // With size 0 or any answer under 8 bytes, table stays empty, so HasTable is false and
    // PublishServer returns false.
    if (size >= kRecordHeaderSize) {
        // The buffer is cut to the answered length because table.size() is the end bound for every
        // walk; a 3000-byte table read into 65536 bytes keeps 3000.
        buffer.resize(size);
        table.swap(buffer);
    }
}

ServerSMBIOSInfoPublisher::~ServerSMBIOSInfoPublisher() = default;

// Steps over the 4-byte header and the formatted area whose length is byte 1, then over the string
// set. The set ends with two NULs. A set "A\0B\0\0" stops with q on the NUL after B and returns
// the byte after the second NUL. An empty set "\0\0" returns q + 2. A lone NUL at the table's end
// returns q + 1. An unterminated set returns end, so the walk stops after this structure.
const std::uint8_t* ServerSMBIOSInfoPublisher::NextStructure(const std::uint8_t* p) const {
    const std::uint8_t* end = table.data() + table.size();
    if (static_cast<std::size_t>(end - p) < kStructureHeaderSize) {
        return nullptr;
    }
    const std::size_t formatted = p[1];
    // A length under 4 would make the next step overlap the header, and one past the end would
    // read outside the table; both stop the walk.
    if (formatted < kStructureHeaderSize || static_cast<std::size_t>(end - p) < formatted) {
        return nullptr;
    }
    const std::uint8_t* q = p + formatted;
    if (q == end) {
        return end;
    }
    if (*q != 0) {
        // Strings up to the NUL that ends the set.
        while (q < end && !(q[0] == 0 && q + 1 < end && q[1] == 0)) {
            ++q;
        }
        return q < end ? q + 2 : end;
    }
    if (q + 1 < end && q[1] == 0) {
        return q + 2;
    }
    return q + 1;
}

// Each call rescans from the first structure and returns the first match whose address is beyond
// the cursor, so a cursor must be null or a pointer this method returned. The scan stops at the
// first structure that fails NextStructure's checks. Later structures are never seen, and that
// structure itself is not matched either.
const std::uint8_t*
ServerSMBIOSInfoPublisher::FindNextStructure(std::uint8_t type, const std::uint8_t*& cursor) const {
    if (table.empty()) {
        cursor = nullptr;
        return nullptr;
    }
    const std::uint8_t* end = table.data() + table.size();
    // Structures begin right after the 8-byte record header.
    const std::uint8_t* p = table.data() + kRecordHeaderSize;
    while (p < end) {
        const std::uint8_t* next = NextStructure(p);
        if (next == nullptr) {
            break;
        }
        if (p[0] == type && (cursor == nullptr || p > cursor)) {
            cursor = p;
            return p;
        }
        p = next;
    }
    cursor = nullptr;
    return nullptr;
}

// Walks the set one string at a time, numbering from 1. memchr is bounded by the table's end, and
// the empty string at the set's end stops the walk. Example: for the set "AB\0CD\0\0", number 2
// skips "AB" and returns "CD", while number 3 reaches the final NUL and returns empty. A last
// string with no NUL before the end is taken up to the end.
std::string ServerSMBIOSInfoPublisher::GetString(std::uint8_t number,
                                                 const std::uint8_t* strings) const {
    if (number == 0 || table.empty()) {
        return std::string();
    }
    const std::uint8_t* begin = table.data();
    const std::uint8_t* end = begin + table.size();
    if (strings == nullptr || strings < begin || strings >= end) {
        return std::string();
    }
    const std::uint8_t* p = strings;
    for (unsigned index = 1; p < end && *p != 0; ++index) {
        const void* nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
        const std::uint8_t* stop = nul ? static_cast<const std::uint8_t*>(nul) : end;
        if (index == number) {
            std::size_t length = static_cast<std::size_t>(stop - p);
            if (length > kMaxStringLength) {
                length = kMaxStringLength;
            }
            return std::string(reinterpret_cast<const char*>(p), length);
        }
        if (stop == end) {
            break;
        }
        p = stop + 1;
    }
    return std::string();
}

// There is no bounds check here. The caller must pass a structure from FindNextStructure, whose
// formatted area was checked to lie inside the table.
const std::uint8_t* ServerSMBIOSInfoPublisher::GetStringSet(const std::uint8_t* structure) {
    return structure + structure[1];
}

bool ServerSMBIOSInfoPublisher::GetByte(const std::uint8_t* structure, std::size_t offset,
                                        std::uint8_t& value) {
    // The offset is checked against the structure's own formatted length. A type 1 structure with
    // length 25 fails for offsets 25 and 26, so SKU and family come back empty.
    if (offset >= structure[1]) {
        return false;
    }
    value = structure[offset];
    return true;
}

std::string ServerSMBIOSInfoPublisher::GetStringField(const std::uint8_t* structure,
                                                      std::size_t offset) const {
    std::uint8_t number = 0;
    if (!GetByte(structure, offset, number)) {
        return std::string();
    }
    return GetString(number, GetStringSet(structure));
}

namespace {

// Every attribute PublishServer sets goes through here, with the same trailing false passed to
// PublishNonEmpty.
void publish(Core::AttributeSubscriber& device, const char* name,
             const Core::AttributeValue& value) {
    Core::AttributePublisher::PublishNonEmpty(device, Core::Attribute(name, value), false);
}

} // namespace

bool ServerSMBIOSInfoPublisher::PublishServer(Common::shared_ptr<Schema::Server> server,
                                              Core::DeviceSubscriber& parent) {
    namespace Names = Interface::ZivozudIzo::Server;
    if (table.empty()) {
        return false;
    }
    Schema::Server& device = *server;
    // Bytes 1 and 2 of the record header hold the major and minor version: bytes 3 and 4 give
    // "3.4".
    publish(device, Names::ATTR_NAME_SMBIOS_VERSION,
            std::to_string(table[1]) + "." + std::to_string(table[2]));

    const std::uint8_t* cursor = nullptr;
    // Only the first type 0 structure is used.
    const std::uint8_t* bios = FindNextStructure(0, cursor);
    if (bios != nullptr) {
        publish(device, Names::ATTR_NAME_BIOS_VENDOR, GetStringField(bios, 4));
        publish(device, Names::ATTR_NAME_BIOS_VERSION, GetStringField(bios, 5));
        publish(device, Names::ATTR_NAME_BIOS_RELEASE_DATE, GetStringField(bios, 8));
    }

    // The reset is needed because the cursor still points at the BIOS structure. Without it, type
    // 1 structures before that address would be skipped.
    cursor = nullptr;
    const std::uint8_t* system = FindNextStructure(1, cursor);
    if (system != nullptr) {
        const std::string productName = GetStringField(system, 5);
        publish(device, Names::ATTR_NAME_PRODUCT_MANUFACTURER, GetStringField(system, 4));
        publish(device, Names::ATTR_NAME_PRODUCT_NAME, productName);
        publish(device, Names::ATTR_NAME_PRODUCT_VERSION, GetStringField(system, 6));
        publish(device, Names::ATTR_NAME_PRODUCT_SERIAL_NUMBER, GetStringField(system, 7));
        // SKU and family exist from version 2.4 of the structure on.
        publish(device, Names::ATTR_NAME_PRODUCT_SKU, GetStringField(system, 25));
        publish(device, Names::ATTR_NAME_PRODUCT_FAMILY, GetStringField(system, 26));
        device.SetProductName(productName);
    }
    // This is fixed before processors are counted, so a table with only type 4 structures still
    // returns false.
    const bool found = system != nullptr || bios != nullptr;

    std::int32_t processors = 0;
    cursor = nullptr;
    // Each call resumes after the last processor structure found and clears the cursor at the end,
    // which ends the loop.
    while (FindNextStructure(4, cursor) != nullptr) {
        ++processors;
    }
    if (processors > 0) {
        publish(device, Names::ATTR_NAME_PROCESSOR_SOCKETS, Core::AttributeValue(processors));
    }

    // The server goes to the parent whenever a table exists, even when neither identity structure
    // was found.
    Core::DevicePublisher::PublishDevice(parent, server);
    return found;
}
