#pragma once

#include <cstdint>
#include <string>

#include "projects/COMMON/copyptr.h"
#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/array.h"

namespace Operations {

// Numbers read from a device's attribute text (empty when absent).
std::uint16_t GetAttributeAsUInt16(Core::Device& device, const std::string& name);
std::int64_t GetAttributeAsInt64(Core::Device& device, const std::string& name);
std::uint32_t GetAttributeAsUInt32(Core::Device& device, const std::string& name);

// The letters of an array number: 0 A, 25 Z, 26 AA, 701 ZZ, 702 AAA.
std::string ArrayLabelOf(std::uint16_t number);

// The least common multiple of two sizes in bytes (each taken as at least 1).
std::uint64_t AlignmentMultiple(std::uint64_t a, std::uint64_t b);

class ReadArrayInfo : public Schema::VisitorArray,
                      public Core::CapabilityPublisher,
                      public Core::DeviceOperation {
public:
    ReadArrayInfo();
    ~ReadArrayInfo() override;

    Core::OperationReturn visit(Schema::Array& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;

    // The steps of a full visit, each on the array.
    bool AnalyseMemberDrives(Schema::Array& array, bool& erasing);
    void PublishArrayLabel(Schema::Array& array);
    bool AnalyseLogicalDriveLayout(Schema::Array& array, bool identifyFailed, bool& erasing,
                                   bool& initializing, bool& sedQualification,
                                   bool& failedLogicalDrive, std::string& failedStatus,
                                   Core::OperationReturn& result);
    bool AreSpareDrivesLargeEnough(Schema::Array& array);
    bool HasFailedDrivesFromPredictiveSpareRebuild(Schema::Array& array);
    bool IsArrayOnBootConnector(Schema::Array& array);
    // The bottom-up pass of a re-enumeration: the array's type from its
    // logical drives' types, demoting a split-mirror half without its match.
    void PublishArrayType(Schema::Array& array);
};

} // namespace Operations
