#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
        // Whether drives behind this array controller may be flashed through
        // it in the mode: not in HBA or an unknown mode (or with HBA mode
        // pending), not immediately when the controller flashes drives
        // directly, not in zoned mode.
        virtual bool allowsDriveFlash(std::int32_t mode) const;
    };

    // Storage enclosure processors.
    class SEP : public FlashDeviceBase {
    public:
        SEP(const std::string& id, StorageApiInterface* hwInterface);
        ~SEP() override;
        bool supportsRuvadEzoe(std::int32_t mode) const override;
    };

    // Physical drives.
    class Disk : public FlashDeviceBase {
    public:
        // Interface classes (getInterfaceClass) and media classes
        // (getMediaClass); matches takes an OR of them as its mask.
        enum Class : std::int32_t {
            OtherInterface = 1,
            Sas = 2,
            Sata = 4,
            Nvme = 8,
            OtherMedia = 16,
            SolidState = 32,
            Rotating = 64,
        };

        // One way to download firmware to the drive: a WRITE BUFFER mode
        // (for SATA drives behind a basic adapter, the matching ATA DOWNLOAD
        // MICROCODE subcommand) and the CDB's mode-specific bits. The
        // selector is 0 for modes the controller path allows, 1 for modes
        // that rely on the drive's own activation.
        struct WriteBufferMode {
            std::uint32_t selector;
            std::uint8_t mode;
            std::uint8_t modeSpecific;

            bool operator==(const WriteBufferMode& other) const {
                return selector == other.selector && mode == other.mode &&
                       modeSpecific == other.modeSpecific;
            }
            bool operator!=(const WriteBufferMode& other) const { return !(*this == other); }
        };
        using WriteBufferModes = std::vector<WriteBufferMode>;

        // Waits the given number of milliseconds.
        using SleepFunction = std::function<void(std::uint32_t)>;

        Disk(const std::string& id, StorageApiInterface* hwInterface);
        ~Disk() override;

        // Reads the revision back from the drive (ATA IDENTIFY DEVICE for
        // SATA, SCSI INQUIRY otherwise), up to five times a second apart.
        // An empty expected version confirms nothing. A revision that
        // confirms becomes the drive's firmware in the device tree, which
        // the install state and current version read.
        bool confirmFirmwareVersion(const std::string& expectedVersion) override;
        // A mode the drive has download modes for.
        bool supportsRuvadEzoe(std::int32_t mode) const override;

        // The download modes for the node's current flash mode, in the order
        // to try them; true when there is at least one.
        virtual bool getWriteBufferModes(WriteBufferModes& modes) const;
        // The download modes for a flash mode; true when there is at least one.
        bool collectWriteBufferModes(std::int32_t mode, WriteBufferModes& modes) const;
        std::int32_t countWriteBufferModes(std::int32_t mode) const;

        virtual std::int32_t getInterfaceClass() const;
        virtual std::int32_t getMediaClass() const;
        // Every class bit of the mask holds; 0 matches every drive.
        virtual bool matches(std::int32_t mask) const;
        // Whether the drive's firmware goes through its array controller in
        // the mode.
        virtual bool canFlashThroughController(std::int32_t mode) const;
        // A SATA drive behind a generic or CSMI host bus adapter: flashed with
        // ATA DOWNLOAD MICROCODE rather than WRITE BUFFER.
        virtual bool isSataBehindBasicHba() const;

        // Replaces the wait between read-back attempts (tests); an empty
        // function restores the real wait.
        void setSleep(SleepFunction sleep);

    private:
        // Whether the revision read back agrees with the expected one;
        // `revision` is what was read, empty when nothing answered.
        bool readBackMatches(const std::string& expectedVersion, std::string& revision) const;
        std::vector<std::uint8_t> candidateModes(std::int32_t mode) const;

        SleepFunction sleepFunction;
    };
};

} // namespace hal
