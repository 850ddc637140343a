// Sense data a device returns with CHECK CONDITION, in fixed or descriptor
// format, as a plain command and the enclosure download read it (sense key,
// ASC/ASCQ, and the INFORMATION field the download keeps on giving up).
// The input: one byte, the number of sense bytes the device reports, then
// the sense bytes (at most 32 are taken).

#include "fuzz/fuzzTarget.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/answerStream.h"
#include "projects/COMMANDMOD/core/scsicmds.h"

namespace fuzz_scsi_sense {

class SenseAnsweringDevice : public SCSIDevice {
public:
    SenseAnsweringDevice(const std::uint8_t* bytes, std::size_t count, std::uint32_t reported)
        : sense(bytes, bytes + count), reported(reported) {}
    bool Send(ScsiCommand& command) override {
        auto& r = command.GetRequest();
        r.lowLevelStatus = 0;
        r.commandStatus = 0;
        r.scsiStatus = 2;
        if (r.sense != nullptr) {
            const std::size_t n = std::min<std::size_t>(sense.size(), r.senseLength);
            if (n != 0)
                std::memcpy(r.sense, sense.data(), n);
            r.senseLength = std::min<std::uint32_t>(reported, r.senseLength);
        }
        return false;
    }
    bool ReservedQuery() override { return false; }
    bool RescanBus() override { return true; }
    bool SupportsSMP() override { return false; }
    bool SendSMP(SMPCommand&) override { return false; }
    bool SendRORARAControl(std::uint8_t) override { return true; }

private:
    std::vector<std::uint8_t> sense;
    std::uint32_t reported;
};

} // namespace fuzz_scsi_sense

CP_FUZZ_TARGET(scsi_sense) {
    namespace F = fuzz_scsi_sense;
    if (size < 1)
        return 0;
    const std::size_t count = std::min<std::size_t>(size - 1, 32);
    F::SenseAnsweringDevice device(data + 1, count, data[0]);
    cpfuzz::NoWaits noWaits;

    std::uint8_t inquiry[96] = {};
    SCSIIdentify plain(inquiry, sizeof inquiry);
    (void)plain.Execute(device);
    (void)plain.GetSenseKey();

    const std::uint8_t image[16] = {};
    FlashSESFirmware download(5, image, sizeof image, 0, 0);
    (void)download.Execute(device);
    (void)download.GetSenseInformation();
    return 0;
}
