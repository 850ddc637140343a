// The Tessaro controllers' replies as the road reads them: the library start
// (controller list), version, controller information, physical-drive lists,
// drive information and NVMe identity, and the controller health read; every
// reply's bytes and status come from the input (see answerStream.h), through
// the road's library-entry seam.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <string>

#include "fuzz/answerStream.h"
#include "os_common/installer/roads/tessaroInventory.h"
#include "tesslib/tesslib.h"

CP_FUZZ_TARGET(tessaro_replies) {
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
    }
    TessaroInventory::shutdown();
    TessaroInventory::setSleep(nullptr);
    TessaroInventory::setLibraryEntry(nullptr);
    return 0;
}
