/*
 * Runs one fixed NVMe query through the storage property IOCTL and keeps the answer in the
 * holder's byte vector. Each public reader passes a query kind to Read, which builds the request,
 * sends it in place, checks the answer's layout and content, and copies only after that, so a
 * failed query leaves the bytes as they were.
 */
#include "projects/SYSMOD/core/windowsnvme.h"

#include "projects/SYSMOD/core/devicenode.h"

#include <cstring>
#include <memory>

namespace Interface {
namespace SysMod {

namespace {

template <class T> T ReadAt(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

NvmeDataBuffer::NvmeDataBuffer(std::size_t capacity) : bytes(capacity, 0) {}

bool NvmeDataBuffer::ReadHealthLog(const std::string& devicePath) {
    return Read(devicePath, Query::HealthLog);
}

bool NvmeDataBuffer::ReadIdentifyController(const std::string& devicePath) {
    return Read(devicePath, Query::IdentifyController);
}

bool NvmeDataBuffer::ReadIdentifyNamespace(const std::string& devicePath) {
    return Read(devicePath, Query::IdentifyNamespace);
}

bool NvmeDataBuffer::Read(const std::string& devicePath, Query query) {
    DeviceNode node(devicePath, false);
    if (!node.IsOpen())
        return false;
    // Request and answer share this one heap buffer of 4144 bytes, zeroed so unused fields reach
    // the driver as 0.
    auto buffer = std::make_unique<STORAGE_PROTOCOL_QUERY_BUFFER>();
    std::memset(buffer.get(), 0, sizeof *buffer);
    STORAGE_PROTOCOL_SPECIFIC_DATA& protocolData = buffer->ProtocolSpecific;
    buffer->PropertyId = kStorageAdapterProtocolSpecificProperty;
    buffer->QueryType = kPropertyStandardQuery;
    protocolData.ProtocolType = kProtocolTypeNvme;
    // 40, the record's own size, places the data right after it, at ProtocolData (byte 48 of the
    // buffer).
    protocolData.ProtocolDataOffset = sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA);
    switch (query) {
    case Query::HealthLog:
        protocolData.DataType = kNvmeDataTypeLogPage;
        protocolData.ProtocolDataRequestValue = 2; // log page 2
        protocolData.ProtocolDataLength = kNvmeHealthLogSize;
        break;
    case Query::IdentifyController:
        protocolData.DataType = kNvmeDataTypeIdentify;
        protocolData.ProtocolDataRequestValue = 1; // CNS 1
        protocolData.ProtocolDataLength = kNvmeIdentifySize;
        break;
    case Query::IdentifyNamespace:
        protocolData.DataType = kNvmeDataTypeIdentify;
        protocolData.ProtocolDataRequestValue = 0;    // CNS 0
        protocolData.ProtocolDataRequestSubValue = 1; // namespace 1
        protocolData.ProtocolDataLength = kNvmeIdentifySize;
        break;
    }
    // Kept because the answer overwrites the record; the checks below compare against it.
    const std::uint32_t length = protocolData.ProtocolDataLength;

    std::uint32_t returned = 0, error = 0;
    if (!platform::deviceIoControl(node.GetHandle(), kIoctlStorageQueryProperty, buffer.get(),
                                   sizeof *buffer, buffer.get(), sizeof *buffer, returned, error))
        return false;
    if (protocolData.ProtocolDataOffset != sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA) ||
        protocolData.ProtocolDataLength != length)
        return false;
    const std::uint8_t* data = buffer->ProtocolData;
    switch (query) {
    case Query::HealthLog:
        // Only the health log checks the descriptor: PropertyId and QueryType now hold its version
        // and size, both required to be 48.
        if (buffer->PropertyId != kProtocolDataDescriptorSize ||
            buffer->QueryType != kProtocolDataDescriptorSize)
            return false;
        break;
    case Query::IdentifyController:
        // Identify answers with zero in the checked fields are rejected as empty.
        if (ReadAt<std::uint16_t>(data) == 0 || ReadAt<std::uint32_t>(data + 516) == 0)
            return false;
        break;
    case Query::IdentifyNamespace:
        if (ReadAt<std::uint64_t>(data) == 0)
            return false;
        break;
    }
    // Copies the smaller of answer length and capacity, so a 512-byte holder keeps the first 512
    // identify bytes.
    std::memcpy(bytes.data(), data, length < bytes.size() ? length : bytes.size());
    return true;
}

} // namespace SysMod
} // namespace Interface
