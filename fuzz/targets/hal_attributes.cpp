// The attributes the storage API computes itself from a device's answers
// (flash capabilities, the drive's identity, its log directories, the
// download microcode pages, the caching mode page 9 and the extended
// inquiry page, the write buffer modes, the deferred update record): every
// command the fetch sends through the storage API's request seam is answered
// from the input in the order it is sent (see answerStream.h), into a buffer
// of the length the fetch gives.
// The input: one byte naming the device (bits 0-1: a controller, a drive
// behind an array controller, another drive; bits 2-3: SAS, SATA, NVMe or no
// interface), then the answers.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <string>

#include "fuzz/answerStream.h"
#include "os_common/hal/storageApiExtension.h"
#include "tests/fixtures/testDevices.h"

namespace fuzz_hal_attributes {

cpfuzz::AnswerStream* halAnswers = nullptr;

bool answerHalRequest(std::uint8_t* buffer, std::uint64_t& length) {
    std::uint32_t written = 0;
    const std::uint32_t capacity = length > 65536 ? 65536u : static_cast<std::uint32_t>(length);
    const bool ok =
        halAnswers != nullptr && buffer != nullptr && halAnswers->next(buffer, capacity, written);
    length = ok ? written : 0;
    return ok;
}

// The storage API of the fixtures, its device commands answered from the
// input instead of its tables.
class StreamStorageApi : public devicetest::TestStorageApi {
public:
    bool SCSI_Inquiry(const std::string&, std::uint8_t* buffer, std::uint64_t& length) override {
        return answerHalRequest(buffer, length);
    }
    bool SCSI_ModeSense10(const std::string&, std::int32_t, std::int32_t, std::uint8_t* buffer,
                          std::uint64_t length) override {
        return answerHalRequest(buffer, length);
    }
    bool SCSI_InquiryVPD(const std::string&, std::int32_t, std::uint8_t* buffer,
                         std::uint64_t length) override {
        return answerHalRequest(buffer, length);
    }
    bool SCSI_ReportSupportedOpCodes(const std::string&, std::uint8_t& modes) override {
        std::uint64_t length = 1;
        return answerHalRequest(&modes, length);
    }
    bool BMIC_IdentifyController(const std::string&, std::uint8_t* buffer) override {
        std::uint64_t length = 1024;
        return answerHalRequest(buffer, length);
    }
    bool BMIC_IdentifyPhysicalDrive(const std::string&, std::uint8_t* buffer) override {
        std::uint64_t length = 3072;
        return answerHalRequest(buffer, length);
    }
    bool BMIC_SenseDeferredUpdateStatus(const std::string&, std::uint8_t* buffer,
                                        std::uint64_t* length) override {
        std::uint64_t ignored = 0;
        return answerHalRequest(buffer, length != nullptr ? *length : ignored);
    }
    bool ATA_IdentifyDevice(const std::string&, std::uint8_t* buffer,
                            std::uint64_t& length) override {
        return answerHalRequest(buffer, length);
    }
    bool ATA_ReadLogExt(const std::string&, std::int32_t, std::int32_t, std::uint8_t* buffer,
                        std::uint64_t& length) override {
        return answerHalRequest(buffer, length);
    }
    bool ATA_SMARTReadLog(const std::string&, std::int32_t, std::int32_t, std::uint8_t* buffer,
                          std::uint64_t& length) override {
        return answerHalRequest(buffer, length);
    }
};

using StreamExtension = hal::StorageApiExtension<StreamStorageApi>;

} // namespace fuzz_hal_attributes

CP_FUZZ_TARGET(hal_attributes) {
    namespace F = fuzz_hal_attributes;
    if (size < 1)
        return 0;
    static const char* const types[] = {"CtrlAttrNameType", "PhysicalDriveAttrNameType",
                                        "NonRavelinDriveAttrNameType", "PhysicalDriveAttrNameType"};
    static const char* const interfaces[] = {"PhysicalDriveAttrInterfaceValueSAS",
                                             "PhysicalDriveAttrInterfaceValueSSSATA",
                                             "PhysicalDriveAttrInterfaceValueNVME", ""};
    cpfuzz::DebugLogShare debugLog(size);
    cpfuzz::AnswerStream stream(data + 1, size - 1);
    F::halAnswers = &stream;
    F::StreamExtension* api = F::StreamExtension::getInstance();
    api->setType("D", types[data[0] & 3u]);
    const char* interfaceName = interfaces[data[0] >> 2 & 3u];
    if (*interfaceName != '\0')
        api->set("D", "PhysicalDriveAttrInterface", api->getSymbolTable().at(interfaceName));
    for (const auto& entry : api->getSymbolTable()) {
        if (hal::StorageApiInterface::isExternalShortName(entry.first) && !entry.second.empty())
            (void)api->getAttribute("D", entry.second);
    }
    F::StreamExtension::deleteInstance();
    F::halAnswers = nullptr;
    return 0;
}
