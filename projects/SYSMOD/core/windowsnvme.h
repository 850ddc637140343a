#pragma once

// The three fixed NVMe queries that go through the OS's storage protocol
// query instead of the miniport: the health information log, and the
// identify data of the controller and of namespace 1.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Interface {
namespace SysMod {

constexpr std::uint32_t kIoctlStorageQueryProperty = 0x2D1400;

// STORAGE_PROPERTY_QUERY values of a protocol-specific query.
constexpr std::uint32_t kStorageAdapterProtocolSpecificProperty = 49;
constexpr std::uint32_t kPropertyStandardQuery = 0;
constexpr std::uint32_t kProtocolTypeNvme = 3;
constexpr std::uint32_t kNvmeDataTypeIdentify = 1;
constexpr std::uint32_t kNvmeDataTypeLogPage = 2;

constexpr std::uint32_t kNvmeHealthLogSize = 512;
constexpr std::uint32_t kNvmeIdentifySize = 4096;

#pragma pack(push, 1)

struct STORAGE_PROTOCOL_SPECIFIC_DATA {
    std::uint32_t ProtocolType;
    std::uint32_t DataType;
    std::uint32_t ProtocolDataRequestValue;
    std::uint32_t ProtocolDataRequestSubValue;
    std::uint32_t ProtocolDataOffset; // from the start of this record
    std::uint32_t ProtocolDataLength;
    std::uint32_t FixedProtocolReturnData;
    std::uint32_t ProtocolDataRequestSubValue2;
    std::uint32_t ProtocolDataRequestSubValue3;
    std::uint32_t ProtocolDataRequestSubValue4;
};

// The query and its answer share the memory: going in it is a
// STORAGE_PROPERTY_QUERY with the protocol-specific record as its additional
// parameters; coming back the driver has put a protocol data descriptor
// (version, size, the same record) in its place.
struct STORAGE_PROTOCOL_QUERY_BUFFER {
    std::uint32_t PropertyId; // the answer's descriptor version
    std::uint32_t QueryType;  // the answer's descriptor size
    STORAGE_PROTOCOL_SPECIFIC_DATA ProtocolSpecific;
    std::uint8_t ProtocolData[kNvmeIdentifySize];
};

#pragma pack(pop)

static_assert(sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA) == 40, "protocol-specific data size");
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataOffset) == 16,
              "protocol-specific data layout");
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataLength) == 20,
              "protocol-specific data layout");
static_assert(sizeof(STORAGE_PROTOCOL_QUERY_BUFFER) == 4144, "protocol query size");
static_assert(offsetof(STORAGE_PROTOCOL_QUERY_BUFFER, ProtocolSpecific) == 8, "query layout");
static_assert(offsetof(STORAGE_PROTOCOL_QUERY_BUFFER, ProtocolData) == 48, "query layout");

// The version and size an answer's descriptor must carry.
constexpr std::uint32_t kProtocolDataDescriptorSize = 48;

// The holder of one query answer, owned by the caller: zero-filled, 512
// bytes for the health log, 4096 for identify data. A query that fails
// leaves it as it was.
class NvmeDataBuffer {
public:
    explicit NvmeDataBuffer(std::size_t capacity);

    bool ReadHealthLog(const std::string& devicePath);
    bool ReadIdentifyController(const std::string& devicePath);
    bool ReadIdentifyNamespace(const std::string& devicePath);

    const std::uint8_t* Data() const { return bytes.data(); }
    std::uint8_t* Data() { return bytes.data(); }
    std::size_t Capacity() const { return bytes.size(); }

private:
    enum class Query { HealthLog, IdentifyController, IdentifyNamespace };
    bool Read(const std::string& devicePath, Query query);

    std::vector<std::uint8_t> bytes;
};

} // namespace SysMod
} // namespace Interface
