#pragma once

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/zorid.h"
#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

// Hands a drive's firmware to its array controller, which installs it at the
// next reboot: the image travels inside a packet that names the drive and
// lists the instructions the controller replays (download, reset, spin-up,
// readiness), sent in 32 KiB segments and then queued.
// No installer road: tests and a fuzz target (docs/roads.md#deferred-update).
class PhysicalDriveWriteDeferredUpdate : public Schema::VisitorPhysicalDrive,
                                         public Core::DeviceOperation,
                                         public Core::CapabilityPublisher {
public:
    // The packet for one drive: its identity texts and, after the download,
    // the reset, spin-up and readiness instructions.
    class PhysicalDriveZorid : public Zorid {
    public:
        std::uint32_t AddWriteBufferInstructions(const std::uint8_t* image, std::uint64_t imageSize,
                                                 std::uint32_t mode, bool flag,
                                                 std::uint32_t transferSize) override;
        std::string GetDeviceIdentity() override;
        // Trimmed and cut to 4 characters; a shorter one is padded by the
        // packet builder.
        std::string GetDeviceFirmwareRevision() override;
        std::string GetDeviceSerialNumber() override;
        std::string GetMinimumEngineVersion() override;
    };

    static constexpr std::uint32_t kSegmentSize = 32768;
    static constexpr std::uint32_t kMaxSegments = 255;
    static constexpr std::uint32_t kDefaultTransferSize = 32768;
    static constexpr std::uint32_t kMaxTransferSize = 131072;

    PhysicalDriveWriteDeferredUpdate();
    ~PhysicalDriveWriteDeferredUpdate() override;

    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
    using Core::DeviceOperation::visit;
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // The packet in numbered segments of kSegmentSize bytes to the drive's
    // controller; the first failure stops and stays in the result.
    static Core::OperationReturn SendSegments(Core::OperationReturn result,
                                              Schema::PhysicalDrive& drive, std::uint16_t number,
                                              const std::uint8_t* packet, std::uint32_t length);
    // Queues the collected packet for the next reboot.
    static Core::OperationReturn QueueUpdate(Core::OperationReturn result,
                                             Schema::PhysicalDrive& drive, std::uint16_t number);
};

} // namespace Operations
