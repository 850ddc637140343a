#pragma once

#include <cstdint>
#include <string>

#include "os_common/hal/deviceBase.h"

namespace hal {

// A node the installer may choose to flash. The flash mode says how:
// 0 immediately, 1 deferred to the next reset, 2 not chosen yet.
class FlashDeviceBase : public DeviceBase {
public:
    enum FlashMode : std::int32_t { Immediate = 0, Deferred = 1, NotChosen = 2 };

    FlashDeviceBase(const std::string& id, StorageApiInterface* hwInterface);
    ~FlashDeviceBase() override;

    // Whether the device can take its new firmware in the given mode. A plain
    // node cannot be flashed at all.
    virtual bool supportsRuvadEzoe(std::int32_t mode) const;
    // Stores the mode when the device supports it, or anyway with force;
    // returns what supportsRuvadEzoe answered.
    bool setRuvadEzoe(std::int32_t mode, bool force);

    std::int32_t getFlashMode() const { return flashMode; }
    void setFlashMode(std::int32_t mode) { flashMode = mode; }

private:
    std::int32_t flashMode;
};

} // namespace hal
