#pragma once

#include "sim/devices/AtaAnswers.h"
#include "sim/devices/NvmeAnswers.h"
#include "sim/devices/ScsiDevice.h"
#include "sim/devices/SmpAnswers.h"

namespace sim {
namespace devices {

// A SATA drive behind a SCSI/ATA translation (a device with an `ata`
// object): it answers ATA PASS-THROUGH(16) besides INQUIRY.
class AtaDevice : public ScsiDevice {
public:
    explicit AtaDevice(const Fields& fields);
    const AtaDrive& drive() const { return ata; }

    // Also the firmware a DOWNLOAD MICROCODE made current and a complete
    // sub-command 14 image that waits for sub-command 15
    // (`ata.download.pending`).
    void save(nlohmann::json& entry) const override;
    // Such a waiting image becomes the firmware.
    void restart() override;
    std::string currentRevision() const override { return ata.firmware; }
    std::uint32_t downloadImageSize() const override { return ata.imageSize; }
    void makeDownloadPending() override {
        ata.pendingImage = true;
        ata.receivedBlocks = 0;
    }

protected:
    ScsiOutcome answer(const ScsiCommand& command) override;
    bool refuses(const ScsiCommand& command, ScsiOutcome& refusal) const override;

private:
    std::string inquiryRevision() const;

    AtaDrive ata;
    // Set once an ATA download (or the restart after one) changed the
    // firmware: INQUIRY then shows it, as the translation layer reports the
    // drive's own revision. A WRITE BUFFER image sets INQUIRY itself.
    bool ataRevisionChanged = false;
};

// The typed forms of the machine file's `ata`, `smp` and `nvme` objects.
AtaDrive readAtaDrive(const Fields& ata);
SmpTarget readSmpTarget(const Fields& smp);
NvmeDrive readNvmeDrive(const Fields& nvme);

} // namespace devices
} // namespace sim
