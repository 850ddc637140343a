// Sense data a device returns with CHECK CONDITION, in fixed or descriptor
// format: the one reader with every field it gives, then a plain command and
// the enclosure download as they read it (sense key, ASC/ASCQ, and the
// INFORMATION field the download keeps on giving up).
// The input: one byte, the number of sense bytes the device reports, then
// the sense bytes (at most 32 are taken).

#include "fuzz/fuzzTarget.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/answerStream.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/SYSMOD/core/sensedata.h"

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
    // The reader gets exactly the reported bytes, in a buffer of their own
    // size, so that a read past them shows.
    const std::vector<std::uint8_t> own(data + 1, data + 1 + std::min<std::size_t>(count, data[0]));
    const Interface::SysMod::SenseData sense(own.data(), static_cast<std::uint32_t>(own.size()));
    std::uint32_t sum = sense.Key() + sense.Asc() + sense.Ascq() + sense.ResponseCode() +
                        static_cast<std::uint32_t>(sense.Information()) + sense.Progress();
    for (std::uint8_t type = 0; type < 0x10; ++type) {
        if (const std::uint8_t* d = sense.FindDescriptor(type, 2))
            sum += d[1u + d[1]];
    }
    if (const std::uint8_t* info = sense.FixedInformationField())
        sum += info[3];
    if (const std::uint8_t* specific = sense.FixedCommandSpecificField())
        sum += specific[3];
    (void)sum;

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
