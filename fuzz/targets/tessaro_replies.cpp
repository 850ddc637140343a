// The Tessaro controllers' replies as the road reads them: the library start
// (controller list), version, controller information, physical-drive lists,
// drive information and NVMe identity, and the controller health read; every
// reply's bytes and status come from the input (see answerStream.h), through
// the road's library-entry seam. Then one drive of those listed is flashed
// with an image of three pieces, its interface as the drive answered it (SAS
// and SATA by WRITE BUFFER pieces, SATA again by DOWNLOAD MICROCODE, NVMe
// offline with its activation), and read again.
// The input: one byte choosing the drive flashed (its index in the list,
// modulo the count), then the replies.
// While a seed is recorded (fuzz_replay --record), the client library itself
// answers over the simulated machine, and each reply is recorded up to the
// last byte the library changed: the data a command sends (a 32 KiB piece)
// is no reply.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/answerStream.h"
#include "os_common/installer/roads/tessaroInventory.h"
#include "tesslib/SLOs.h"
#include "tesslib/tesslib.h"

namespace fuzz_tessaro_replies {

std::uint32_t recordLibraryReply(SLLibCommandBlock* block) {
    auto* bytes = static_cast<std::uint8_t*>(block->pData);
    const std::uint32_t size = bytes != nullptr ? block->dataSize : 0;
    const std::vector<std::uint8_t> sent(bytes, bytes + size);
    const std::uint32_t status = ProcessLibCommand(block);
    std::uint32_t changed = size;
    while (changed != 0 && bytes[changed - 1] == sent[changed - 1])
        --changed;
    cpfuzz::recordAnswer(status == SL_SUCCESS, bytes, changed);
    return status;
}

} // namespace fuzz_tessaro_replies

CP_FUZZ_TARGET(tessaro_replies) {
    namespace F = fuzz_tessaro_replies;
    const std::uint8_t choice = size > 0 ? data[0] : 0;
    cpfuzz::DebugLogShare debugLog(size);
    cpfuzz::AnswerStream stream(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
    const bool recording = cpfuzz::recordedAnswers() != nullptr;
    SLSleepFunction previousSleep = nullptr;
    if (recording) {
        previousSleep = SLSetSleepFunction([](std::uint32_t) {});
        TessaroInventory::setLibraryEntry(&F::recordLibraryReply);
    } else {
        TessaroInventory::setLibraryEntry([&stream](SLLibCommandBlock* block) -> std::uint32_t {
            std::uint32_t written = 0;
            // A reply the input no longer holds is a library failure.
            return stream.next(block->pData, block->pData != nullptr ? block->dataSize : 0, written)
                       ? SL_SUCCESS
                       : 0x8001u;
        });
    }
    TessaroInventory::setSleep([](std::uint32_t) {});
    TessaroInventory* inventory = TessaroInventory::instance();
    if (inventory->initialize(nullptr) == SL_SUCCESS) {
        std::int32_t needsAttention = 0;
        (void)inventory->checkControllerHealth(4, needsAttention);
        std::string text;
        for (const TessaroDriveRecord& record : inventory->drives) {
            TessaroInventory::printController(record, text);
            TessaroInventory::printDrive(record, text);
        }
        (void)inventory->summaryText();
        if (!inventory->drives.empty()) {
            static const std::string image = [] {
                std::vector<std::uint8_t> bytes(2 * TessaroInventory::pieceSize + 100);
                for (std::size_t i = 0; i < bytes.size(); ++i)
                    bytes[i] = static_cast<std::uint8_t>(i * 7);
                return cpfuzz::scratchFile("tessaro-image.bin", bytes.data(), bytes.size());
            }();
            auto chosen = inventory->drives.begin();
            std::advance(chosen, choice % inventory->drives.size());
            const TessaroDriveRecord& record = *chosen;
            TessaroDriveRecord refreshed = record;
            std::string result;
            bool retry = false;
            (void)inventory->flashDrive(result, record, image, refreshed, retry);
        }
    }
    TessaroInventory::shutdown();
    TessaroInventory::setSleep(nullptr);
    TessaroInventory::setLibraryEntry(nullptr);
    if (recording)
        SLSetSleepFunction(previousSleep);
    return 0;
}
