#include "sim/devices/Adapter.h"

#include "platform/DeviceIo.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace devices {

using namespace Interface::SysMod;

void MiniportRequest::setReturnCode(std::uint32_t code) {
    header.ReturnCode = code;
    std::memcpy(buffer + offsetof(SRB_IO_CONTROL, ReturnCode), &code, sizeof code);
}

Adapter::Adapter(const Fields& f)
    : description(f), overrun(f.child("faults").flag("overrunAnswers", false)) {
    bool ciss = false;
    for (const std::string& name : f.texts("interfaces")) {
        if (name == "ciss") {
            interfaces.push_back(makeCissInterface(*this));
            ciss = true;
        } else if (name == "csmi") {
            interfaces.push_back(makeCsmiInterface(*this));
        } else if (name == "csmi-vendor") {
            interfaces.push_back(makeVendorCsmiInterface(*this));
        } else if (name == "sis") {
            interfaces.push_back(makeSisInterface(*this));
        } else {
            f.fail("interfaces", "holds \"" + name +
                                     "\"; known are \"ciss\", \"csmi\", \"csmi-vendor\", \"sis\"");
        }
    }
    const Fields controllerFields = f.child("controller");
    if (ciss)
        controllerDevice.reset(new CissController(controllerFields));
    else
        controllerDevice.reset(new ScsiDevice(controllerFields, 0x0C));
    controllerScsiAddress = f.child("sis").numbers("scsiAddress", 3, 0xFF);
    for (const Fields& d : f.list("devices")) {
        Attached a;
        a.device.reset(new ScsiDevice(d, 0x00));
        a.sasAddress = d.hex("sasAddress", 8);
        if (!a.sasAddress.empty() && a.sasAddress.size() != 8)
            d.fail("sasAddress", "must be 16 hex digits");
        a.scsiAddress = d.numbers("scsiAddress", 3, 0xFF);
        attached.push_back(std::move(a));
    }
}

ScsiDevice* Adapter::deviceBySasAddress(const std::uint8_t* sasAddress) {
    for (auto& a : attached)
        if (a.sasAddress.size() == 8 &&
            std::equal(a.sasAddress.begin(), a.sasAddress.end(), sasAddress))
            return a.device.get();
    return nullptr;
}

ScsiDevice* Adapter::deviceByScsiAddress(std::uint8_t bus, std::uint8_t target, std::uint8_t lun) {
    auto same = [&](const std::vector<std::uint64_t>& a) {
        return a.size() == 3 && a[0] == bus && a[1] == target && a[2] == lun;
    };
    if (same(controllerScsiAddress))
        return controllerDevice.get();
    for (auto& a : attached)
        if (same(a.scsiAddress))
            return a.device.get();
    return nullptr;
}

std::uint32_t Adapter::control(std::uint32_t controlCode, std::uint8_t* buffer, std::uint32_t size,
                               std::uint32_t& returned) {
    returned = 0;
    if (controlCode != kIoctlScsiMiniport)
        return platform::kDeviceErrorInvalidFunction;
    // What the port driver checks before a miniport sees the request.
    MiniportRequest request;
    if (size < sizeof(SRB_IO_CONTROL))
        return platform::kDeviceErrorInvalidParameter;
    std::memcpy(&request.header, buffer, sizeof request.header);
    if (request.header.HeaderLength != sizeof(SRB_IO_CONTROL) ||
        request.header.Length > size - sizeof(SRB_IO_CONTROL))
        return platform::kDeviceErrorInvalidParameter;
    request.buffer = buffer;
    request.size = size;
    const char* sig = reinterpret_cast<const char*>(request.header.Signature);
    request.signature.assign(sig, strnlen(sig, sizeof request.header.Signature));
    request.returned = static_cast<std::uint32_t>(sizeof(SRB_IO_CONTROL)) + request.header.Length;
    for (auto& driver : interfaces) {
        if (driver->owns(request.signature)) {
            std::uint32_t error = driver->miniport(request);
            if (error == 0)
                returned = std::min(request.returned, size);
            return error;
        }
    }
    // No miniport of this adapter knows the signature.
    return platform::kDeviceErrorInvalidFunction;
}

} // namespace devices
} // namespace sim
