#pragma once

#include "projects/SYSMOD/core/miniportbuffers.h"
#include "sim/devices/MachineFields.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {
namespace devices {

class Adapter;

// One IOCTL_SCSI_MINIPORT request as the port driver hands it to a miniport:
// the system buffer (input copied in, the rest zero) and its header. The
// port driver has checked that the header and its Length lie in the buffer.
struct MiniportRequest {
    std::uint8_t* buffer = nullptr;
    std::uint32_t size = 0; // the larger of the input and output lengths
    Interface::SysMod::SRB_IO_CONTROL header{};
    std::string signature;
    // What the miniport hands back; the port driver never returns more than
    // the output length.
    std::uint32_t returned = 0;

    void setReturnCode(std::uint32_t code);
};

// A driver interface of a miniport, chosen by the signature of the request.
class DriverInterface {
public:
    virtual ~DriverInterface() = default;
    virtual bool owns(const std::string& signature) const = 0;
    // 0 when the control call succeeds, else the Windows error it fails with.
    virtual std::uint32_t miniport(MiniportRequest& request) = 0;
};

std::unique_ptr<DriverInterface> makeCissInterface(Adapter& adapter);
std::unique_ptr<DriverInterface> makeCsmiInterface(Adapter& adapter);
std::unique_ptr<DriverInterface> makeVendorCsmiInterface(Adapter& adapter);
std::unique_ptr<DriverInterface> makeSisInterface(Adapter& adapter);

// A storage adapter of the machine file's "adapters" list: the driver
// interfaces its miniport speaks and the devices behind it. Built for one
// call from the machine file, which holds all of its state.
class Adapter {
public:
    explicit Adapter(const Fields& fields);

    // One DeviceIoControl on the system buffer; returns 0 or a Windows error.
    std::uint32_t control(std::uint32_t controlCode, std::uint8_t* buffer, std::uint32_t size,
                          std::uint32_t& returned);

    const Fields& fields() const { return description; }
    // Answers carry counts beyond their buffers (the "overrunAnswers" fault).
    bool overrunAnswers() const { return overrun; }

    // The controller itself: CISS LUN address 0, the SIS adapter's own address.
    ScsiDevice* controller() { return controllerDevice.get(); }
    ScsiDevice* deviceBySasAddress(const std::uint8_t* sasAddress);
    ScsiDevice* deviceByScsiAddress(std::uint8_t bus, std::uint8_t target, std::uint8_t lun);

private:
    struct Attached {
        std::unique_ptr<ScsiDevice> device;
        std::vector<std::uint8_t> sasAddress;
        std::vector<std::uint64_t> scsiAddress;
    };

    Fields description;
    bool overrun;
    std::vector<std::unique_ptr<DriverInterface>> interfaces;
    std::unique_ptr<ScsiDevice> controllerDevice;
    std::vector<std::uint64_t> controllerScsiAddress;
    std::vector<Attached> attached;
};

} // namespace devices
} // namespace sim
