#pragma once

#include <cstdint>
#include <string>

#include "os_common/file/ioInterfaces.h"
#include "os_common/hal/deviceBase.h"

namespace hal {

// A node the installer may choose to flash. The flash mode says how:
// 0 immediately, 1 deferred to the next reset, 2 not chosen yet.
//
// The node is also an output stream: a flash task writes its progress into
// the node's log text (with PrintInterface's << or printf), and the node's
// print shows that log under the device.
class FlashDeviceBase : public DeviceBase, public OutputInterface {
public:
    enum FlashMode : std::int32_t { Immediate = 0, Deferred = 1, NotChosen = 2 };

    FlashDeviceBase(const std::string& id, StorageApiInterface* hwInterface);
    ~FlashDeviceBase() override;

    // The device's print and, when something was logged, a "\tLog:" block
    // with the log text, each of its lines indented. The log is not escaped.
    std::string print() const override;

    // Whether the device now runs the given firmware version, read back from
    // the device itself. A node the engine cannot read back answers false.
    virtual bool confirmFirmwareVersion(const std::string& expectedVersion);
    // Whether the device can take its new firmware in the given mode. A plain
    // node cannot be flashed at all.
    virtual bool supportsRuvadEzoe(std::int32_t mode) const;
    // Stores the mode when the device supports it, or anyway with force;
    // returns what supportsRuvadEzoe answered.
    bool setRuvadEzoe(std::int32_t mode, bool force);

    std::int32_t getFlashMode() const { return flashMode; }
    void setFlashMode(std::int32_t mode) { flashMode = mode; }

    // Everything written to the node so far.
    const std::string& getLog() const { return log; }

    // Appends the bytes to the log; returns their number, -1 for null data.
    std::int64_t write(const void* data, std::uint64_t length) override;
    // Appends the text; -1 for a null text.
    std::int32_t write(const char* text) override;
    // Appends the bytes as they are (zero bytes included); 0 for null data or
    // a negative length.
    std::int32_t write(const void* data, std::int32_t length) override;

private:
    std::string log;
    std::int32_t flashMode;
};

} // namespace hal
