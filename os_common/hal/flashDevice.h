#pragma once

#include <cstdint>
#include <string>

#include "os_common/hal/flashDeviceBase.h"

namespace hal {

// The device family the engine flashes itself; the classes are told apart by
// their run-time type.
struct FlashDevice {
    // Array controllers and host bus adapters.
    class Ctrl : public FlashDeviceBase {
    public:
        Ctrl(const std::string& id, StorageApiInterface* hwInterface);
        ~Ctrl() override;
        // Controller firmware is only ever staged for the next reset.
        bool supportsRuvadEzoe(std::int32_t mode) const override;
    };

    // Storage enclosure processors.
    class SEP : public FlashDeviceBase {
    public:
        SEP(const std::string& id, StorageApiInterface* hwInterface);
        ~SEP() override;
        bool supportsRuvadEzoe(std::int32_t mode) const override;
    };

    // Physical drives. What a drive supports depends on its download modes,
    // which are not known yet: until then it supports neither mode.
    class Disk : public FlashDeviceBase {
    public:
        // Interface and media classes of getInterfaceClass and matches.
        enum Class : std::int32_t {
            OtherInterface = 1,
            Sas = 2,
            Sata = 4,
            Nvme = 8,
        };

        Disk(const std::string& id, StorageApiInterface* hwInterface);
        ~Disk() override;

        // One of the interface classes; other until the drive is known.
        virtual std::int32_t getInterfaceClass() const;
    };
};

} // namespace hal
