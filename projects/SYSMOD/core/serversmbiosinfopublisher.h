#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/ZIVOZUDIZO/schema/server.h"

// What the storage library knows of the server itself, from the machine's raw
// SMBIOS table: the BIOS and system identity, published on the server device.
// The table is read when the publisher is built and kept for its life; every
// count, length and offset in it is checked against the table before use.
class ServerSMBIOSInfoPublisher : public Core::AttributePublisher, public Core::DevicePublisher {
public:
    // Longest string GetString returns, in bytes: longer ones are cut.
    static constexpr std::size_t kMaxStringLength = 1023;

    // Reads the raw SMBIOS table ('RSMB', id 0) from the operating system.
    ServerSMBIOSInfoPublisher();
    ~ServerSMBIOSInfoPublisher() override;
    ServerSMBIOSInfoPublisher(const ServerSMBIOSInfoPublisher&) = delete;
    ServerSMBIOSInfoPublisher& operator=(const ServerSMBIOSInfoPublisher&) = delete;

    // Publishes the SMBIOS version, the BIOS (type 0) and system (type 1)
    // identity and the processor socket count on the server, sets its product
    // name and hands it to the parent. Without a table nothing happens and
    // the answer is false; else the answer is whether a type 1 or type 0
    // structure was found.
    bool PublishServer(Common::shared_ptr<Schema::Server> server, Core::DeviceSubscriber& parent);

    // Whether a table was read.
    bool HasTable() const { return !table.empty(); }
    // The raw record as read: calling method, major and minor version, DMI
    // revision, table length, then the structures from byte 8.
    const std::vector<std::uint8_t>& GetTable() const { return table; }

    // The next structure of the type after the cursor (from the start when the
    // cursor is null); sets the cursor to it. Null, and a null cursor, when
    // there is no further one. A structure is found only when its header and
    // formatted area lie inside the table.
    const std::uint8_t* FindNextStructure(std::uint8_t type, const std::uint8_t*& cursor) const;

    // The string with that number (from 1) of the string set that starts at
    // `strings`; empty for 0, a number past the last string, an empty set, or
    // a set outside the table. Cut to kMaxStringLength bytes.
    std::string GetString(std::uint8_t number, const std::uint8_t* strings) const;

    // The start of a found structure's string set (just after its formatted
    // area).
    static const std::uint8_t* GetStringSet(const std::uint8_t* structure);
    // A byte of a found structure's formatted area; false when the offset lies
    // beyond it (older versions of a structure are shorter).
    static bool GetByte(const std::uint8_t* structure, std::size_t offset, std::uint8_t& value);
    // The string whose number is the byte at that offset; empty when the byte
    // lies beyond the formatted area.
    std::string GetStringField(const std::uint8_t* structure, std::size_t offset) const;

private:
    // Where the structure that starts at p ends, string set included; null
    // when its header or formatted area does not fit in the table.
    const std::uint8_t* NextStructure(const std::uint8_t* p) const;

    std::vector<std::uint8_t> table;
};
