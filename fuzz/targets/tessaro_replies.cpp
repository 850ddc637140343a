// The Tessaro controllers' replies as the road reads them: the library start
// (controller list), version, controller information, physical-drive lists,
// drive information and NVMe identity, and the controller health read; every
// reply's bytes and status come from the input (see answerStream.h), through
// the road's library-entry seam. Then one drive of those listed is flashed
// with an image of three pieces, its interface as the drive answered it (SAS
// and SATA by WRITE BUFFER pieces, SATA again by DOWNLOAD MICROCODE, NVMe
// offline with its activation), and read again.
// The input: one byte of choices (bits 0-3: the drive flashed, its index in
// the list modulo the count; bits 4-6: the image file, 0 three pieces, 1
// empty, 2 missing, 3 one byte past 16 MiB, more pieces than a download
// counts, 4 a single byte; bit 7: no installer logger, so no flash banners),
// then the replies.
// While a seed is recorded (fuzz_replay --record), the client library itself
// answers over the simulated machine, and each reply is recorded up to the
// last byte the library changed: the data a command sends (a 32 KiB piece)
// is no reply.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/answerStream.h"
#include "os_common/installer/roads/tessaroInventory.h"
#include "os_common/logging/componentLogger.h"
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

std::string imageFile(unsigned kind) {
    static const std::string pieces = [] {
        std::vector<std::uint8_t> bytes(2 * TessaroInventory::pieceSize + 100);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7);
        return cpfuzz::scratchFile("tessaro-image.bin", bytes.data(), bytes.size());
    }();
    static const std::string empty = cpfuzz::scratchFile("tessaro-empty.bin", nullptr, 0);
    static const std::string oversize = [] {
        // Sparse: only its size is read before it is refused.
        const std::uint8_t byte = 0x5A;
        const std::string path = cpfuzz::scratchFile("tessaro-oversize.bin", &byte, 1);
        std::error_code ignored;
        std::filesystem::resize_file(path, 0x1000001, ignored);
        return path;
    }();
    static const std::string single = [] {
        const std::uint8_t byte = 0xA5;
        return cpfuzz::scratchFile("tessaro-single.bin", &byte, 1);
    }();
    switch (kind) {
    case 1:
        return empty;
    case 2:
        return pieces + ".missing";
    case 3:
        return oversize;
    case 4:
        return single;
    default:
        return pieces;
    }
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
    ComponentLogger logger;
    ComponentLogger* const installerLogger = (choice & 0x80) != 0 ? nullptr : &logger;
    if (inventory->initialize(installerLogger) == SL_SUCCESS) {
        std::int32_t needsAttention = 0;
        (void)inventory->checkControllerHealth(4, needsAttention);
        std::string text;
        for (const TessaroDriveRecord& record : inventory->drives) {
            TessaroInventory::printController(record, text);
            TessaroInventory::printDrive(record, text);
        }
        (void)inventory->summaryText();
        if (!inventory->drives.empty()) {
            const std::string image = F::imageFile((choice >> 4) & 7u);
            auto chosen = inventory->drives.begin();
            std::advance(chosen, (choice & 0x0Fu) % inventory->drives.size());
            const TessaroDriveRecord& record = *chosen;
            TessaroDriveRecord refreshed = record;
            std::string result;
            bool retry = false;
            if (TessaroInventory::driveNotFailed(record))
                inventory->beginFlash(record);
            (void)inventory->flashDrive(result, record, image, refreshed, retry);
            refreshed.setFlashStatus(result == "Success" ? 0 : 1);
            refreshed.setMessage(result);
            inventory->completeFlash(refreshed);
        }
    }
    TessaroInventory::shutdown();
    TessaroInventory::setSleep(nullptr);
    TessaroInventory::setLibraryEntry(nullptr);
    if (recording)
        SLSetSleepFunction(previousSleep);
    return 0;
}
