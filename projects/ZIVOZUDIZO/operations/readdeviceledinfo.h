#pragma once

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace Operations {

// The controller's maintenance data: how long the identify LEDs were set to
// blink, how long they have, and one identify byte per drive. The LED
// information read and the blink share this reading of it.
namespace MaintenanceData {

using SenseMaintenance = SenseControllerCommand<SenseMaintenanceTrait>;
using SetMaintenance = SetControllerCommand<SetMaintenanceTrait>;

constexpr std::uint64_t kDurationOffset = 0;
constexpr std::uint64_t kElapsedOffset = 4;
constexpr std::uint64_t kFixedIdentifyOffset = 8;
constexpr std::uint64_t kFixedIdentifySize = 256;
constexpr std::uint64_t kExtendedOffsetField = 264;
// Controllers of up to this many drives keep the identify bytes at 8.
constexpr std::uint64_t kFixedFormDrives = 128;

// Little-endian field of `width` bytes at `at`; 0 when it does not lie
// inside the data.
std::uint32_t ReadField(const unsigned char* data, std::uint64_t size, std::uint64_t at,
                        unsigned width);

// The offset the data holds at 264 for the extended identify bytes; 0 for
// none.
std::uint64_t ExtendedOffset(const unsigned char* data, std::uint64_t size);

// True when `count` bytes from `at` lie inside data of `size` bytes.
bool Inside(std::uint64_t size, std::uint64_t at, std::uint64_t count);

// Where a controller of `drives` drives keeps its identify bytes: at 8 up to
// 128 drives, else at the offset held at 264. False when those bytes do not
// lie wholly inside the data, or when a controller of more than 128 drives
// holds no offset at 264: the data is then not read at all.
bool IdentifyOffset(const unsigned char* data, std::uint64_t size, std::uint64_t drives,
                    std::uint64_t& offset);

// Reads the maintenance data through the access, past the command cache
// both ways, so that an identify set by someone else is seen and no stale
// copy is kept. True with the answer in the command's buffer; on a failure
// the result carries it.
bool Sense(BMICDevice& access, SenseMaintenance& command, Core::OperationReturn& result);

// Publishes on the result the identify duration as set, the elapsed one
// (only while a duration is set), and the count and numbers of the drives
// identifying. Publishes FAILURE and nothing else when the identify bytes do
// not fit the answer.
void ReadLEDInfo(BMICDevice& access, Core::OperationReturn& result);

} // namespace MaintenanceData

class ReadDeviceLEDInfo : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    ReadDeviceLEDInfo();
    ~ReadDeviceLEDInfo() override;

    Core::OperationReturn visit(Schema::ArrayController& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
