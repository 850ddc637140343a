// The Tessaro controllers' replies as the road reads them: the library start
// (controller list), version, controller information, physical-drive lists,
// drive information and NVMe identity, and the controller health read; every
// reply's bytes and status come from the input (see answerStream.h), through
// the road's library-entry seam. Then the first drive listed is flashed with
// an image of three pieces, its interface as the drive answered it (SAS and
// SATA by WRITE BUFFER pieces, SATA again by DOWNLOAD MICROCODE, NVMe offline
// with its activation), and read again.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/answerStream.h"
#include "os_common/installer/roads/tessaroInventory.h"
#include "tesslib/tesslib.h"

CP_FUZZ_TARGET(tessaro_replies) {
    cpfuzz::DebugLogShare debugLog(size);
    cpfuzz::AnswerStream stream(data, size);
    TessaroInventory::setLibraryEntry([&stream](SLLibCommandBlock* block) -> std::uint32_t {
        std::uint32_t written = 0;
        // A reply the input no longer holds is a library failure.
        return stream.next(block->pData, block->pData != nullptr ? block->dataSize : 0, written)
                   ? SL_SUCCESS
                   : 0x8001u;
    });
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
            const TessaroDriveRecord& record = inventory->drives.front();
            TessaroDriveRecord refreshed = record;
            std::string result;
            bool retry = false;
            (void)inventory->flashDrive(result, record, image, refreshed, retry);
        }
    }
    TessaroInventory::shutdown();
    TessaroInventory::setSleep(nullptr);
    TessaroInventory::setLibraryEntry(nullptr);
    return 0;
}
