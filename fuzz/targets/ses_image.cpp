// An enclosure firmware image as the download splits it into WRITE BUFFER
// transfers: whole, in chunks, or (modes 0x107 and 0x10E) in blocks of whole
// S-records read from the image's text. The image is outside input (a file of
// the package); the enclosure takes every transfer and reads each byte sent,
// so a transfer that reaches past the image is caught.
// The input: one byte choosing the mode, two bytes of chunk size
// (little-endian), then the image.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <vector>

#include "fuzz/answerStream.h"
#include "projects/COMMANDMOD/core/scsicmds.h"

namespace fuzz_ses_image {

class ImageReadingEnclosure : public SCSIDevice {
public:
    bool Send(ScsiCommand& command) override {
        auto& r = command.GetRequest();
        const auto* bytes = static_cast<const std::uint8_t*>(r.data);
        for (std::uint32_t i = 0; bytes != nullptr && i < r.dataLength; ++i)
            sum += bytes[i];
        r.lowLevelStatus = 0;
        r.scsiStatus = 0;
        r.commandStatus = 0;
        return true;
    }
    bool ReservedQuery() override { return false; }
    bool RescanBus() override { return true; }
    bool SupportsSMP() override { return false; }
    bool SendSMP(SMPCommand&) override { return false; }
    bool SendRORARAControl(std::uint8_t) override { return true; }

    std::uint32_t sum = 0;
};

} // namespace fuzz_ses_image

CP_FUZZ_TARGET(ses_image) {
    namespace F = fuzz_ses_image;
    if (size < 3)
        return 0;
    static const std::uint32_t modes[] = {0x107, 0x10E, 5, 15, 1, 7, 14, 0x107};
    const std::uint32_t mode = modes[data[0] & 7u];
    const std::uint32_t chunk = static_cast<std::uint32_t>(data[1] | data[2] << 8);
    // The image in a buffer of exactly its length.
    const std::vector<std::uint8_t> image(data + 3, data + size);
    cpfuzz::NoWaits noWaits;
    F::ImageReadingEnclosure enclosure;
    FlashSESFirmware download(mode, image.empty() ? nullptr : image.data(),
                              static_cast<std::uint32_t>(image.size()), chunk, 0);
    (void)download.Send(enclosure);
    return 0;
}
