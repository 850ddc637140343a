#include "sim/devices/DeviceIoHost.h"

#include "platform/DeviceIo.h"
#include "sim/Machine.h"
#include "sim/devices/Adapter.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sim {
namespace devices {

namespace {

bool samePath(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The adapter entry whose path matches, or null. Call with the machine lock.
nlohmann::json* findAdapter(Machine& m, const std::string& path, std::string& where) {
    const nlohmann::json& section = m.section("adapters");
    if (section.empty())
        return nullptr;
    if (!section.is_array())
        throw MachineError("simulated machine file '" + m.path() +
                           "': adapters must be a list of objects");
    nlohmann::json& adapters = m.root()["adapters"];
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        nlohmann::json& a = adapters[i];
        const std::string here = "adapters[" + std::to_string(i) + "]";
        if (!a.is_object())
            throw MachineError("simulated machine file '" + m.path() + "': " + here +
                               " must be an object");
        auto p = a.find("path");
        if (p == a.end() || !p->is_string())
            throw MachineError("simulated machine file '" + m.path() + "': " + here +
                               ".path must be a text");
        if (samePath(p->get<std::string>(), path)) {
            where = here;
            return &a;
        }
    }
    return nullptr;
}

} // namespace

std::uint32_t openDevice(const std::string& path) {
    Machine& m = Machine::instance();
    std::lock_guard<std::recursive_mutex> g(m.lock());
    std::string where;
    nlohmann::json* adapter = findAdapter(m, path, where);
    if (!adapter)
        return platform::kDeviceErrorFileNotFound;
    Fields fields(*adapter, m.path(), where);
    return static_cast<std::uint32_t>(fields.child("faults").number("openError", 0, 0xFFFFFFFF));
}

std::uint32_t controlDevice(const std::string& path, std::uint32_t controlCode, const void* in,
                            std::uint32_t inLength, void* out, std::uint32_t outLength,
                            std::uint32_t& bytesReturned) {
    bytesReturned = 0;
    Machine& m = Machine::instance();
    std::lock_guard<std::recursive_mutex> g(m.lock());
    std::string where;
    nlohmann::json* adapter = findAdapter(m, path, where);
    if (!adapter)
        return platform::kDeviceErrorFileNotFound;
    Fields fields(*adapter, m.path(), where);

    // A busy adapter turns the next calls away, one fewer each time.
    const std::uint64_t busy = fields.child("faults").number("busy", 0, 0xFFFFFFFF);
    if (busy > 0) {
        (*adapter)["faults"]["busy"] = busy - 1;
        return platform::kDeviceErrorBusy;
    }
    if ((inLength && !in) || (outLength && !out))
        return platform::kDeviceErrorInvalidParameter;

    std::vector<std::uint8_t> system(std::max(inLength, outLength), 0);
    if (inLength)
        std::memcpy(system.data(), in, inLength);
    Adapter device(fields);
    std::uint32_t returned = 0;
    std::uint32_t error = device.control(controlCode, system.data(),
                                         static_cast<std::uint32_t>(system.size()), returned);
    if (error)
        return error;
    returned = std::min(returned, outLength);
    if (returned)
        std::memcpy(out, system.data(), returned);
    bytesReturned = returned;
    return 0;
}

} // namespace devices
} // namespace sim
