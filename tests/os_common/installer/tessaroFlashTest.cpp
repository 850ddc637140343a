/*
 * Tests how TessaroInventory flashes one drive behind a Tessaro controller, with the client
 * library and the sleep replaced through the inventory's setLibraryEntry and setSleep hooks.
 * ScriptedLibrary answers each command from a small model of one drive's download state and
 * records it as a Sent. RecordedWaits keeps the requested waits instead of sleeping, and
 * FlashRecordingLogger keeps every logged text together with its flags. The TessaroFlash fixture
 * resets the inventory singleton around each test, and its tests check the exact frames, prepare
 * records and log lines of SAS, SATA and NVMe downloads, and the images refused before any
 * command. TessaroFlashMachine instead passes commands to a simulated machine loaded from a JSON
 * fixture, and checks firmware revisions across a save and reload, and the waits and refusals that
 * simulated faults cause.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "os_common/installer/roads/tessaroInventory.h"
#include "os_common/logging/componentLogger.h"
#include "tesslib/tesslib.h"
#include "tests/os_common/installer/tessaroTestFolder.h"

#include <nlohmann/json.hpp>

#include "sim/Machine.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// put16, put32 and get32 copy in host byte order; memcpy avoids unaligned access into the byte
// buffers.
void put16(std::uint8_t* p, std::uint16_t v) {
    std::memcpy(p, &v, 2);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}
std::uint32_t get32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Formats n bytes as upper-case two-digit hex separated by single spaces, the form the CDB
// assertions compare; for example {0x3B, 0x07} gives "3B 07".
std::string hex(const std::uint8_t* p, std::size_t n) {
    std::string text;
    for (std::size_t k = 0; k < n; ++k) {
        char byte[4];
        std::snprintf(byte, sizeof byte, k ? " %02X" : "%02X", static_cast<unsigned>(p[k]));
        text += byte;
    }
    return text;
}

class FlashFolder : public TessaroTestFolder {
public:
    FlashFolder() : TessaroTestFolder("tessaro-flash-") {}
    // An image of `size` bytes whose byte k is k * 7 + 1; returns its path.
    std::string image(std::uint64_t size, const std::string& name = "image.bin") const {
        const std::filesystem::path file = path / name;
        std::ofstream out(file, std::ios::binary);
        // The value k * 7 + 1 is cut to one byte, so neighbouring bytes differ and a misplaced
        // piece shows in the byte comparisons; for k = 37, 260 becomes 4.
        for (std::uint64_t k = 0; k < size; ++k) {
            out.put(static_cast<char>(k * 7 + 1));
        }
        return file.string();
    }
};

// The waits of the drive flash, recorded instead of slept.
class RecordedWaits {
public:
    // The constructor installs the recording sleep and keeps the hook it replaced. The destructor
    // puts that hook back, so the recording lambda never outlives this object's waits vector.
    RecordedWaits()
        : previous(TessaroInventory::setSleep([this](std::uint32_t ms) { waits.push_back(ms); })) {}
    ~RecordedWaits() { TessaroInventory::setSleep(previous); }
    // Summed in 64 bits, so many long waits cannot overflow the total.
    std::uint64_t total() const {
        std::uint64_t sum = 0;
        for (const std::uint32_t w : waits) {
            sum += w;
        }
        return sum;
    }
    std::vector<std::uint32_t> waits;

private:
    TessaroInventory::SleepFunction previous;
};

// One command the road sent, as it stood when sent: the block, the request
// (the whole SCSI frame) and, for a controller command, its data.
struct Sent {
    // The block's fields as the road filled them in; type and code are what of() and count()
    // select on.
    std::uint8_t type = 0, code = 0;
    std::uint32_t controllerId = 0, size = 0;
    std::uint16_t deviceId = 0;
    // data holds a copy of the whole request of a pass-through command, and dcmdData the buffer a
    // DCMD request points at. Both are copied when the command is sent, so later checks see the
    // bytes as they were then.
    Bytes data, dcmdData;

    // These reinterpret the copied bytes and make sense only for a Sent whose command carried that
    // request type.
    const SLDcdbRequest& frame() const {
        return *reinterpret_cast<const SLDcdbRequest*>(data.data());
    }
    const SLDcmdRequest& dcmd() const {
        return *reinterpret_cast<const SLDcmdRequest*>(data.data());
    }
};

// Only pass-through commands with data get their bytes copied; other commands keep just the block
// fields. For a DCMD, the nested buffer is copied too, dataTransferlength bytes long.
Sent record(const SLLibCommandBlock& b) {
    Sent s;
    s.type = b.cmdType;
    s.code = b.cmd;
    s.controllerId = b.ctrlId;
    s.size = b.dataSize;
    s.deviceId = b.pdRef.deviceId;
    if (b.cmdType == SL_PASSTHRU_CMD_TYPE && b.pData != nullptr) {
        const auto* p = static_cast<const std::uint8_t*>(b.pData);
        s.data.assign(p, p + b.dataSize);
        if (b.cmd == SL_DCMD_PASSTHRU) {
            const auto* r = static_cast<const SLDcmdRequest*>(b.pData);
            if (r->pData != nullptr) {
                const auto* d = static_cast<const std::uint8_t*>(r->pData);
                s.dcmdData.assign(d, d + r->dataTransferlength);
            }
        }
    }
    return s;
}

// The client library as the drive flash sees it: one controller (0) whose
// drives answer as scripted.
class ScriptedLibrary {
public:
    // Installs answer() as the library entry for this object's lifetime. The destructor restores
    // the previous entry, so nested libraries must end in reverse order, as scopes ensure.
    ScriptedLibrary() {
        previous = TessaroInventory::setLibraryEntry(
            [this](SLLibCommandBlock* block) { return answer(*block); });
    }
    ~ScriptedLibrary() { TessaroInventory::setLibraryEntry(previous); }

    // Returns pointers into sent; they go stale if sent grows, so take them only after the flash
    // returns.
    std::vector<const Sent*> of(int type, int code) const {
        std::vector<const Sent*> out;
        for (const Sent& s : sent) {
            if (s.type == type && s.code == code) {
                out.push_back(&s);
            }
        }
        return out;
    }

    // Written into the identify answer's interface field. The tests use 2 for SAS drives, 3 for
    // SATA and 5 for NVMe.
    std::uint16_t interfaceValue = 2;
    // The SCSI status WRITE BUFFER mode 7 and the activation end with.
    std::uint8_t writeBufferStatus = 0;
    std::uint8_t activationStatus = 0;
    // Called at each prepare, before it is answered.
    std::function<void()> onPrepare;
    std::vector<Sent> sent;

private:
    // Commands are keyed on cmdType * 256 + cmd, so each case label spells the type and the code;
    // any other command gets SL_ERR_INVALID_CMD.
    std::uint32_t answer(SLLibCommandBlock& b) {
        sent.push_back(record(b));
        auto* data = static_cast<std::uint8_t*>(b.pData);
        switch (b.cmdType * 256 + b.cmd) {
        // The identify answer writes the interface value into the top four bits of a 16-bit field
        // at offset 188. It also writes the model "SCRIPTED" and a firmware revision, which reads
        // "NEW1" once a download has completed.
        case 2 * 256 + 0:
            put16(data + 188, static_cast<std::uint16_t>(interfaceValue << 12));
            std::memcpy(data + 4 + 16, "SCRIPTED", 8);
            std::memcpy(data + 4 + 32, downloaded ? "NEW1" : "OLD1", 4);
            return 0;
        case 1 * 256 + 0:
            // Reports the download bit, which a prepare sets and which clears once the announced
            // size has been written. The road polls it, which is where the failed SAS flash spends
            // its sixty one-second waits.
            put16(data + 1528, downloadBit ? 1 : 0);
            return 0;
        case 6 * 256 + 3: {
            const auto* request = static_cast<const SLDcmdRequest*>(b.pData);
            // Only the prepare opcode opens a download: it reads the announced size from bytes 4
            // to 7 of the prepare record and resets the byte count. Other DCMDs, such as the
            // offline-mode switches, simply succeed.
            if (request->opcode == 0x01130200) {
                if (onPrepare) {
                    onPrepare();
                }
                announced = get32(static_cast<const std::uint8_t*>(request->pData) + 4);
                taken = 0;
                downloadBit = true;
            }
            return 0;
        }
        case 6 * 256 + 0: {
            auto* frame = static_cast<SLDcdbRequest*>(b.pData);
            std::uint8_t status = 0;
            // A mode 7 WRITE BUFFER ends with writeBufferStatus, and the mode 0x0F activation with
            // activationStatus. A successful activation alone marks the firmware as downloaded,
            // which is what the NVMe path relies on.
            if (frame->cdb[0] == 0x3B && frame->cdb[1] == 0x07) {
                status = writeBufferStatus;
            } else if (frame->cdb[0] == 0x3B && frame->cdb[1] == 0x0F) {
                status = activationStatus;
                downloaded = status == 0;
            }
            frame->scsiStatus = status;
            // Any non-zero SCSI status fails the command with 0x2D, the code the road logs as "PD
            // FW download failed: 0x2D".
            if (status != 0) {
                return 0x2D;
            }
            // Written bytes count toward the announcement only while a download is open. For
            // 100000 bytes sent in pieces of 32768, the fourth piece brings taken to 100000, which
            // clears the bit and marks the new firmware.
            if (frame->direction == SL_DIR_WRITE && downloadBit) {
                taken += frame->dataSize;
                if (taken >= announced) {
                    downloadBit = false;
                    downloaded = true;
                }
            }
            return 0;
        }
        case 6 * 256 + 4: {
            auto* request = static_cast<SLNvmeEncapRequest*>(b.pData);
            // The NVMe Identify answer puts a five-character revision at offset 64 of the returned
            // data: NVNEW after a download, NVOLD before.
            std::memcpy(SLNvmeData(request) + 64, downloaded ? "NVNEW" : "NVOLD", 5);
            return 0;
        }
        default:
            return SL_ERR_INVALID_CMD;
        }
    }

    // downloadBit is the controller's view of an open download, and downloaded says whether new
    // firmware is in place. announced and taken count the bytes of the current download.
    bool downloadBit = false, downloaded = false;
    std::uint32_t announced = 0, taken = 0;
    TessaroInventory::LibraryEntry previous;
};

// A logger that keeps each text with the flags it was logged with.
class FlashRecordingLogger : public ComponentLogger {
public:
    void log(std::int32_t flags, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        char text[8192];
        // Formats into a fixed 8192-byte buffer; longer texts are cut.
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        lines.emplace_back(flags, text);
    }
    // Every text logged with exactly these flags, joined.
    std::string with(std::int32_t flags) const {
        // Matches the flags exactly, so a line logged with ToFunction | ToFile is not among the
        // lines returned for ToFile alone.
        std::string all;
        for (const auto& line : lines) {
            if (line.first == flags) {
                all += line.second;
            }
        }
        return all;
    }
    bool has(const std::string& text) const {
        for (const auto& line : lines) {
            if (line.second.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    int countOf(const std::string& text) const {
        // Counts the lines that contain the text, each line at most once.
        int n = 0;
        for (const auto& line : lines) {
            n += line.second.find(text) != std::string::npos;
        }
        return n;
    }
    std::vector<std::pair<std::int32_t, std::string>> lines;
};

TessaroDriveRecord driveRecord(std::uint16_t deviceId, const char* interfaceType) {
    // Builds a record on controller 0 and enclosure 252, with the slot equal to the device id, so
    // its location reads "Drive 0:252:<id>(TSR-9460 RAID in Slot 3)".
    TessaroDriveRecord record;
    record.setControllerIdNumber(0);
    record.setTessaroDeviceId(deviceId);
    record.setEnclosureId(252);
    record.setSlotNumber(static_cast<std::uint16_t>(deviceId));
    record.setControllerModel("TSR-9460 RAID");
    record.setControllerSlot(3);
    record.setInterfaceType(interfaceType);
    return record;
}

const char* const kSas = "ATTR_VALUE_INTERFACE_SAS";
const char* const kSata = "ATTR_VALUE_INTERFACE_SATA";
const char* const kNvme = "ATTR_VALUE_INTERFACE_NVME";

class TessaroFlash : public ::testing::Test {
protected:
    void SetUp() override {
        // Shutting down first drops any inventory left by an earlier test. TearDown shuts down
        // again before the logger member is destroyed, so the inventory never keeps a pointer to a
        // destroyed logger.
        TessaroInventory::shutdown();
        inventory = TessaroInventory::instance();
        inventory->logger = &logger;
    }
    void TearDown() override { TessaroInventory::shutdown(); }

    std::string flash(const TessaroDriveRecord& record, const std::string& image,
                      TessaroDriveRecord& refreshed, bool& retry) {
        // flashDrive reports "Success" or "Failed" in its first argument and fills in refreshed
        // and retry.
        std::string result;
        inventory->flashDrive(result, record, image, refreshed, retry);
        return result;
    }

    FlashRecordingLogger logger;
    TessaroInventory* inventory = nullptr;
    FlashFolder folder;
    // Declared last so it is destroyed first, restoring the sleep hook before the other members
    // go.
    RecordedWaits waits;
};

// Pieces, prepare records and WRITE BUFFER frames of a SAS drive.
TEST_F(TessaroFlash, SasPiecesAndPrepareRecords) {
    // announced is the piece count in byte 0 of the 40-byte prepare record. 100000 = 3 × 32768 +
    // 1696 gives four pieces; 65536 gives exactly two, with no short piece.
    const struct {
        std::uint32_t size;
        std::vector<std::uint32_t> pieces;
        std::uint8_t announced;
    } cases[] = {
        {100000, {32768, 32768, 32768, 1696}, 4},
        {65536, {32768, 32768}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ScriptedLibrary library;
        const std::string image = folder.image(c.size);
        TessaroDriveRecord refreshed;
        // retry starts true, so the test sees flashDrive clear it on success.
        bool retry = true;
        EXPECT_EQ("Success", flash(driveRecord(8, kSas), image, refreshed, retry));
        EXPECT_FALSE(retry);
        EXPECT_EQ("NEW1", refreshed.getFirmwareVersion());
        EXPECT_EQ("SCRIPTED", refreshed.getModel());

        const auto prepares = library.of(6, 3);
        ASSERT_EQ(1u, prepares.size());
        const SLDcmdRequest& prepare = prepares[0]->dcmd();
        EXPECT_EQ(0x01130200u, prepare.opcode);
        EXPECT_EQ(40u, prepare.dataTransferlength);
        EXPECT_EQ(SL_DIR_WRITE, prepare.direction);
        // The prepare's mailbox carries the device id, 8, in its first byte.
        EXPECT_EQ("08 00 00 00 00 00 00 00 00 00 00 00", hex(prepare.mbox, 12));
        Bytes expected(40, 0);
        expected[0] = c.announced;
        put32(&expected[4], c.size);
        EXPECT_EQ(expected, prepares[0]->dcmdData);

        const auto pieces = library.of(6, 0);
        ASSERT_EQ(c.pieces.size(), pieces.size());
        std::ifstream file(image, std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::uint32_t offset = 0;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const SLDcdbRequest& f = pieces[k]->frame();
            EXPECT_EQ(8, f.targetId);
            EXPECT_EQ(1, f.isPhysical);
            EXPECT_EQ(0, f.lun);
            EXPECT_EQ(SL_DIR_WRITE, f.direction);
            EXPECT_EQ(0, f.timeout);
            EXPECT_EQ(10, f.cdbLength);
            EXPECT_EQ(c.pieces[k], f.dataSize);
            // Each block's size is the 64-byte frame plus the piece, and the piece's bytes follow
            // the frame in the copied request.
            EXPECT_EQ(64 + c.pieces[k], pieces[k]->size);
            EXPECT_EQ(8, pieces[k]->deviceId);
            EXPECT_EQ(Bytes(bytes.begin() + offset, bytes.begin() + offset + c.pieces[k]),
                      Bytes(pieces[k]->data.begin() + 64, pieces[k]->data.end()));
            offset += c.pieces[k];
        }
        if (c.size == 100000) {
            // The third piece is a mode 7 WRITE BUFFER with offset 0x010000 = 65536 in bytes 3 to
            // 5 and length 0x008000 = 32768 in bytes 6 to 8.
            EXPECT_EQ("3B 07 00 01 00 00 00 80 00 00 00 00 00 00 00 00",
                      hex(pieces[2]->frame().cdb, 16));
            EXPECT_TRUE(logger.has("CDB :3B 07 00 01 00 00 00 80 00 00 00 00 00 00 00 00 \n"));
            EXPECT_TRUE(
                logger.has("Sending SCSI Write Buffer mode 0x07 command to Device id: 8\n"));
        }
    }
    // The logger counts across the loop: two successful flashes, one per case.
    EXPECT_EQ(2, logger.getCount(ComponentLogger::ImagesActivated));
    EXPECT_EQ(0, logger.getCount(ComponentLogger::FailedFlashAttempts));
    // The last piece clears the bit at once, so no waiting is needed.
    EXPECT_TRUE(waits.waits.empty());
}

// A SATA drive whose WRITE BUFFER fails gets the ATA form: whole 512-byte
// blocks, the short last piece padded with zeros. A SAS drive gets no
// second attempt.
TEST_F(TessaroFlash, SataFallsBackToAtaDownloadMicrocode) {
    {
        ScriptedLibrary library;
        library.interfaceValue = 3;
        // A SATA drive whose mode 7 WRITE BUFFER ends with status 2.
        library.writeBufferStatus = 2;
        const std::string image = folder.image(100000);
        TessaroDriveRecord refreshed;
        bool retry = false;
        EXPECT_EQ("Success", flash(driveRecord(10, kSata), image, refreshed, retry));
        // The fallback sends a second prepare before its ATA pieces.
        EXPECT_EQ(2u, library.of(6, 3).size());
        const auto frames = library.of(6, 0);
        ASSERT_EQ(5u, frames.size()); // the failed WRITE BUFFER, then four ATA pieces
        EXPECT_EQ(0x3B, frames[0]->frame().cdb[0]);
        EXPECT_TRUE(logger.has("SCSI Write Buffer mode 0x07 command failed with status:: 0x2\n\n"));
        // The first ATA piece is DOWNLOAD MICROCODE (0x92) in mode 3, with 0x40 = 64 blocks of 512
        // bytes (32768 bytes) at block offset 0.
        EXPECT_EQ("A1 0A 06 03 40 00 00 00 A0 92 00 00 00 00 00 00",
                  hex(frames[1]->frame().cdb, 16));
        const Sent& last = *frames[4];
        // The last piece rounds 1696 bytes up to 4 blocks (2048 bytes) at block offset 0xC0 = 192,
        // which is byte 98304.
        EXPECT_EQ("A1 0A 06 03 04 00 C0 00 A0 92 00 00", hex(last.frame().cdb, 12));
        EXPECT_EQ(12, last.frame().cdbLength);
        EXPECT_EQ(2048u, last.frame().dataSize);
        EXPECT_EQ(64u + 2048u, last.size);
        std::ifstream file(image, std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        Bytes tail(bytes.begin() + 98304, bytes.end());
        // The expected tail is the image from byte 98304 on, padded with zeros to 2048 bytes.
        tail.resize(2048, 0);
        EXPECT_EQ(tail, Bytes(last.data.begin() + 64, last.data.end()));
        EXPECT_TRUE(logger.has("Sending ATA passthrough mode 0x03 command to Device id: 10\n"));
        EXPECT_EQ(1, logger.getCount(ComponentLogger::ImagesActivated));
    }
    // Drops the SATA run's waits, so the SAS check below sees only its own.
    waits.waits.clear();
    ScriptedLibrary library;
    library.writeBufferStatus = 2;
    TessaroDriveRecord refreshed;
    bool retry = false;
    EXPECT_EQ("Failed", flash(driveRecord(8, kSas), folder.image(100000), refreshed, retry));
    // One prepare and one frame, so no ATA attempt follows for SAS.
    EXPECT_EQ(1u, library.of(6, 3).size());
    EXPECT_EQ(1u, library.of(6, 0).size());
    EXPECT_EQ(1, logger.getCount(ComponentLogger::FailedFlashAttempts));
    EXPECT_TRUE(logger.has("PD FW download failed: 0x2D\n"));
    // The download never ended: the road waited a minute for the bit to clear.
    EXPECT_EQ(std::vector<std::uint32_t>(60, 1000), waits.waits);
}

// The NVMe download: offline mode around the pieces, again around the
// activation and the inquiry; the refreshed record from the Identify data.
TEST_F(TessaroFlash, NvmeDownloadAndActivation) {
    ScriptedLibrary library;
    library.interfaceValue = 5;
    TessaroDriveRecord refreshed;
    bool retry = true;
    EXPECT_EQ("Success", flash(driveRecord(12, kNvme), folder.image(100000), refreshed, retry));
    EXPECT_FALSE(retry);
    EXPECT_EQ("NVNEW", refreshed.getFirmwareVersion());

    std::vector<std::string> order;
    // "on" and "off" are the offline-mode DCMDs, told apart by the first mailbox byte.
    for (const Sent& s : library.sent) {
        if (s.type == 6 && s.code == 3) {
            EXPECT_EQ(0x01130100u, s.dcmd().opcode);
            EXPECT_EQ(SL_DIR_NONE, s.dcmd().direction);
            EXPECT_EQ(0u, s.dcmd().dataTransferlength);
            EXPECT_TRUE(s.dcmdData.empty());
            order.push_back(s.dcmd().mbox[0] ? "on" : "off");
        } else if (s.type == 6 && s.code == 0) {
            order.push_back(hex(s.frame().cdb, 2));
        } else {
            order.push_back(std::to_string(s.type) + "," + std::to_string(s.code));
        }
    }
    // The expected order is: identify, offline on, four mode 0x0E pieces, offline off, offline on,
    // activation (0x0F), INQUIRY (0x12), offline off, then the NVMe Identify that refreshes the
    // record.
    EXPECT_EQ((std::vector<std::string>{"2,0", "on", "3B 0E", "3B 0E", "3B 0E", "3B 0E", "off",
                                        "on", "3B 0F", "12 00", "off", "6,4"}),
              order);
    const auto frames = library.of(6, 0);
    // The second piece has offset and length 0x008000. The fourth piece, below, starts at 0x018000
    // = 98304 with length 0x0006A0 = 1696.
    EXPECT_EQ("3B 0E 00 00 80 00 00 80 00 00 00 00 00 00 00 00", hex(frames[1]->frame().cdb, 16));
    EXPECT_EQ("3B 0E 00 01 80 00 00 06 A0 00", hex(frames[3]->frame().cdb, 10));
    const SLDcdbRequest& activation = frames[4]->frame();
    EXPECT_EQ("3B 0F 00 00 00 00 00 00 00 00 00 00 00 00 00 00", hex(activation.cdb, 16));
    EXPECT_EQ(SL_DIR_READ, activation.direction);
    EXPECT_EQ(0u, activation.dataSize);
    // The activation carries no data, so its block is just the 64-byte frame; the inquiry reads 96
    // bytes, giving 64 + 96 = 160.
    EXPECT_EQ(64u, frames[4]->size);
    const SLDcdbRequest& inquiry = frames[5]->frame();
    EXPECT_EQ("12 00 00 00 60 00", hex(inquiry.cdb, 6));
    EXPECT_EQ(6, inquiry.cdbLength);
    EXPECT_EQ(6, inquiry.timeout);
    EXPECT_EQ(96u, inquiry.dataSize);
    EXPECT_EQ(SL_DIR_READ, inquiry.direction);
    EXPECT_EQ(160u, frames[5]->size);
    // The whole NVMe flash asks for a single 5000 ms wait.
    EXPECT_EQ(std::vector<std::uint32_t>{5000}, waits.waits);
}

TEST_F(TessaroFlash, NvmeActivationCheckConditionAsksForARetry) {
    ScriptedLibrary library;
    library.interfaceValue = 5;
    library.activationStatus = 2;
    TessaroDriveRecord refreshed;
    // The refreshed record is still read back after the failure, replacing KEPT with the drive's
    // old revision.
    refreshed.setFirmwareVersion("KEPT");
    bool retry = false;
    EXPECT_EQ("Failed", flash(driveRecord(12, kNvme), folder.image(1000), refreshed, retry));
    EXPECT_TRUE(retry);
    EXPECT_TRUE(logger.has("Firmware download failed, retrying"));
    // Offline mode is switched off again.
    const auto offline = library.of(6, 3);
    ASSERT_FALSE(offline.empty());
    // The last DCMD switches offline mode off (mailbox byte 0) even though the activation failed.
    EXPECT_EQ(0, offline.back()->dcmd().mbox[0]);
    EXPECT_EQ(1, logger.getCount(ComponentLogger::FailedFlashAttempts));
    EXPECT_EQ("NVOLD", refreshed.getFirmwareVersion());
}

// An empty image, or one needing more pieces than the prepare record can
// count, is refused before any command.
TEST_F(TessaroFlash, ImagesThatCannotBeAnnouncedAreRefused) {
    const struct {
        std::uint64_t size;
        const char* interfaceType;
        const char* line;
    } cases[] = {
        {0, kSas, "is empty\n"},
        {0, kNvme, "is empty\n"},
        {255ull * 32768 + 1, kSas, "needs 256 pieces; a download takes at most 255\n"},
        // The WRITE BUFFER offset of an NVMe piece has 24 bits.
        {0x1000001, kNvme, "is larger than a download can address\n"},
        // Measured whole in both builds, not as its size modulo 2^32 (100).
        {(1ull << 32) + 100, kSas, "needs 131073 pieces; a download takes at most 255\n"},
        {(1ull << 32) + 100, kNvme, "is larger than a download can address\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + c.interfaceType);
        const std::filesystem::path path = folder.path / "refused.bin";
        {
            // Seeking to size - 1 and writing one byte gives a sparse file of the exact size; a
            // size of 0 leaves the file empty.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            if (c.size) {
                out.seekp(static_cast<std::streamoff>(c.size - 1));
                out.put('x');
            }
        }
        ScriptedLibrary library;
        bool retry = false;
        // The flash is refused with SL_ERR_INVALID_PARAMETER before the library sees any command,
        // not even the prepare.
        EXPECT_EQ(SL_ERR_INVALID_PARAMETER,
                  inventory->flashPhysicalDrive(driveRecord(8, c.interfaceType), path.string(),
                                                retry, true));
        EXPECT_TRUE(library.sent.empty());
        EXPECT_TRUE(logger.has(c.line));
    }
}

// An NVMe image of exactly 16 MiB still fits the 24-bit WRITE BUFFER offset:
// its last piece starts at 0xFF8000.
TEST_F(TessaroFlash, NvmeImageFillingTheOffsetRangeIsSent) {
    const std::filesystem::path path = folder.path / "full.bin";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // Seeking to 0xFFFFFF makes the file exactly 0x1000000 bytes, which is 512 pieces of
        // 32768.
        out.seekp(0xFFFFFF);
        out.put('x');
    }
    ScriptedLibrary library;
    library.interfaceValue = 5;
    TessaroDriveRecord refreshed;
    bool retry = false;
    EXPECT_EQ("Success", flash(driveRecord(12, kNvme), path.string(), refreshed, retry));
    const auto frames = library.of(6, 0);
    ASSERT_EQ(512u + 2u, frames.size()); // the pieces, the activation, the inquiry
    // Piece 511 starts at 511 × 32768 = 0xFF8000, the highest piece offset below 2^24, and ends
    // with the file's last byte.
    EXPECT_EQ("3B 0E 00 FF 80 00 00 80 00 00", hex(frames[511]->frame().cdb, 10));
    EXPECT_EQ('x', frames[511]->data.back());
}

// The image may change while a busy controller's prepare is retried: the
// record is built from the size the prepare reads, and a size it cannot
// announce is refused without sending it.
TEST_F(TessaroFlash, PrepareRefusesASizeItCannotAnnounce) {
    for (const std::uint64_t size : {0ull, 255ull * 32768 + 1}) {
        SCOPED_TRACE(size);
        const std::filesystem::path path = folder.path / "changed.bin";
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            if (size) {
                out.seekp(static_cast<std::streamoff>(size - 1));
                out.put('x');
            }
        }
        ScriptedLibrary library;
        // A zeroed record, which prepareDriveDownload fills from the file's size as read during
        // this call.
        TessaroInventory::PrepareRecord prepare = {};
        EXPECT_EQ(SL_ERR_INVALID_PARAMETER,
                  inventory->prepareDriveDownload(8, 0, prepare, path.string()));
        EXPECT_TRUE(library.sent.empty());
    }
}

// The image changed after the prepare: the piece that reads short fails
// instead of sending zeros.
TEST_F(TessaroFlash, ShortReadFailsThePiece) {
    ScriptedLibrary library;
    const std::string image = folder.image(100000);
    // Shrinks the image inside the prepare's answer, after the road has already announced 100000
    // bytes.
    library.onPrepare = [&image]() { std::filesystem::resize_file(image, 40000); };
    bool retry = false;
    EXPECT_EQ(SL_ERR_INVALID_PARAMETER,
              inventory->flashPhysicalDrive(driveRecord(8, kSas), image, retry, true));
    // The first piece, bytes 0 to 32767, is still read whole and sent; the second would read only
    // 7232 bytes and is never sent.
    EXPECT_EQ(1u, library.of(6, 0).size());
    EXPECT_TRUE(logger.has("PD FW download failed: 0x8019\n"));
}

// A path far beyond 49 characters still names the image.
TEST_F(TessaroFlash, LongImagePathIsKeptWhole) {
    // Seventy 'f' characters plus ".bin", inside the test folder's path, make a path longer than
    // 100 characters.
    const std::string name = std::string(70, 'f') + ".bin";
    const std::string image = folder.image(5000, name);
    ASSERT_GT(image.size(), 100u);
    ScriptedLibrary library;
    TessaroDriveRecord refreshed;
    bool retry = false;
    EXPECT_EQ("Success", flash(driveRecord(8, kSas), image, refreshed, retry));
    ASSERT_EQ(1u, library.of(6, 0).size());
    // One piece of 5000 bytes, read whole through the long path.
    EXPECT_EQ(5000u, library.of(6, 0)[0]->frame().dataSize);
}

TEST_F(TessaroFlash, DriveNotFailedAndBanners) {
    TessaroDriveRecord record = driveRecord(8, kSas);
    // The default "Unknown" state and the online state both count as not failed; the failed state
    // does not.
    EXPECT_TRUE(TessaroInventory::driveNotFailed(record));
    record.setState("ATTR_VALUE_STATE_ONLINE");
    EXPECT_TRUE(TessaroInventory::driveNotFailed(record));
    record.setState("ATTR_VALUE_STATE_FAILED");
    EXPECT_FALSE(TessaroInventory::driveNotFailed(record));

    record.setModel("SD-900SAS");
    record.setFirmwareVersion("A100");
    record.setNewFirmwareVersion("B200");
    record.setFlashStatus(20);
    record.setMessage("  NDU flashing completed successfully\n");
    std::string device;
    // The device line is taken from printDrive, so the banner checks do not depend on its layout.
    TessaroInventory::printDrive(record, device);
    const std::string rule(85, '=');

    inventory->beginFlash(record);
    // ToFirst gets a single line: the location, then the version change in brackets.
    EXPECT_EQ("Flashing Drive 0:252:8(TSR-9460 RAID in Slot 3) [ A100 -> B200 ]\n",
              logger.with(ComponentLogger::ToFirst));
    EXPECT_EQ("\n" + rule + "\n" + rule + "\nFlashing device: " + device + "\n" + rule + "\n",
              logger.with(ComponentLogger::ToFile));
    // The local time leads the framework's banner.
    const std::string begin = logger.with(ComponentLogger::ToFunction);
    const std::string beginTail = " Begin flash\nModel: SD-900SAS\nLocation: Drive "
                                  "0:252:8(TSR-9460 RAID in Slot 3)\nCurrent firmware A100, "
                                  "flashing to B200\n";
    ASSERT_GT(begin.size(), beginTail.size());
    EXPECT_EQ(beginTail, begin.substr(begin.size() - beginTail.size()));
    // Everything before " Begin flash" is one line without a newline: the local time stamp.
    EXPECT_EQ(std::string::npos, begin.substr(0, begin.size() - beginTail.size()).find('\n'));

    logger.lines.clear();
    inventory->completeFlash(record);
    // The record's message loses its leading spaces in the banners.
    const std::string message = "NDU flashing completed successfully\n";
    ASSERT_EQ(3u, logger.lines.size());
    // The first of the three lines goes to both the function sink and the file.
    EXPECT_EQ(ComponentLogger::ToFunction | ComponentLogger::ToFile, logger.lines[0].first);
    const std::string completeTail = " Complete flash, status 20\n" + message + "\n";
    const std::string complete = logger.lines[0].second;
    ASSERT_GT(complete.size(), completeTail.size());
    EXPECT_EQ(completeTail, complete.substr(complete.size() - completeTail.size()));
    EXPECT_EQ("\n" + rule + "\nCompleted flash of device: " + device + " " + message + rule + "\n" +
                  rule + "\n",
              logger.with(ComponentLogger::ToFile));
    EXPECT_EQ(message, logger.with(ComponentLogger::ToFirst));
}


// The library passes every command on to the simulated controllers and
// keeps a copy of each.
class PassThroughLibrary {
public:
    PassThroughLibrary() {
        // Each command is recorded before ProcessLibCommand handles it, so a Sent shows the
        // request as it was sent, not the answer.
        previous = TessaroInventory::setLibraryEntry([this](SLLibCommandBlock* block) {
            sent.push_back(record(*block));
            return ProcessLibCommand(block);
        });
    }
    ~PassThroughLibrary() { TessaroInventory::setLibraryEntry(previous); }
    int count(int type, int code) const {
        int n = 0;
        for (const Sent& s : sent) {
            n += s.type == type && s.code == code;
        }
        return n;
    }
    std::vector<Sent> sent;

private:
    TessaroInventory::LibraryEntry previous;
};

class TessaroFlashMachine : public TessaroFlash {
protected:
    void TearDown() override {
        // The base TearDown shuts the inventory down first, while the simulated machine is still
        // loaded.
        TessaroFlash::TearDown();
        sim::Machine::unload();
    }
    // Loads a copy of tessaro-flash.json, changed by `change`, from the
    // test's folder, and starts the library.
    void load(const std::function<void(nlohmann::json&)>& change = nullptr) {
        nlohmann::json machine;
        // The fixture is read from CP_TEST_FIXTURES and written to the test folder, so the changes
        // and a later save never touch the fixture itself.
        std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/tessaro-flash.json") >> machine;
        if (change) {
            change(machine);
        }
        machinePath = (folder.path / "machine.json").string();
        std::ofstream(machinePath) << machine.dump(2);
        sim::Machine::load(machinePath);
        // A failed ASSERT here returns only from load(); the calling test then carries on.
        ASSERT_EQ(SL_SUCCESS, inventory->startLibrary());
    }
    static nlohmann::json& drive(nlohmann::json& machine, std::size_t k) {
        return machine["adapters"][0]["tessaro"]["drives"][k];
    }
    // The listed record of a drive.
    TessaroDriveRecord listed(std::uint16_t deviceId) {
        // A new inventory initialized with the logger lists the drives as the machine holds them
        // now. If the id is absent, the test fails and an empty record is returned.
        TessaroInventory::shutdown();
        inventory = TessaroInventory::instance();
        EXPECT_EQ(0u, inventory->initialize(&logger));
        for (const TessaroDriveRecord& r : inventory->drives) {
            if (r.getTessaroDeviceId() == deviceId) {
                return r;
            }
        }
        ADD_FAILURE() << "drive " << deviceId << " not listed";
        return TessaroDriveRecord();
    }
    void flashWhileTheImageChanges(std::uint64_t newSize);

    std::string machinePath;
};

TEST_F(TessaroFlashMachine, DrivesTakeTheirNewRevisionsAndKeepThemOverASave) {
    load();
    const std::string image = folder.image(100000);
    const struct {
        std::uint16_t deviceId;
        const char* before;
        const char* result;
        const char* after;
    } cases[] = {
        {8, "A100", "Success", "B200"},
        // Its WRITE BUFFER is rejected; the ATA attempt, padded to whole
        // blocks, reaches the image's end.
        {10, "0100", "Success", "0200"},
        // Rejected too, and a SAS drive gets no second attempt.
        {11, "A100", "Failed", "A100"},
        {12, "NV0100", "Success", "0200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceId);
        const TessaroDriveRecord record = listed(c.deviceId);
        EXPECT_EQ(c.before, record.getFirmwareVersion());
        // refreshed starts as a copy, so the model and serial checks compare against the same
        // drive.
        TessaroDriveRecord refreshed = record;
        bool retry = true;
        logger.lines.clear();
        EXPECT_EQ(c.result, flash(record, image, refreshed, retry));
        EXPECT_FALSE(retry);
        EXPECT_EQ(c.after, refreshed.getFirmwareVersion());
        EXPECT_EQ(record.getModel(), refreshed.getModel());
        EXPECT_EQ(record.getSerialNumber(), refreshed.getSerialNumber());
        if (c.deviceId == 11) {
            EXPECT_EQ(0, logger.countOf("Sending ATA passthrough"));
            EXPECT_EQ(1, logger.countOf("Sending SCSI Write Buffer mode 0x07"));
        }
    }
    // Three successes and drive 11's single failure across the four cases.
    EXPECT_EQ(3, logger.getCount(ComponentLogger::ImagesActivated));
    EXPECT_EQ(1, logger.getCount(ComponentLogger::FailedFlashAttempts));

    // save() writes the simulated state back to machinePath. Reloading it and listing anew shows
    // the new revisions were kept and the failed drive 11 is still at A100.
    sim::Machine::instance().save();
    TessaroInventory::shutdown();
    sim::Machine::unload();
    sim::Machine::load(machinePath);
    inventory = TessaroInventory::instance();
    EXPECT_EQ("B200", listed(8).getFirmwareVersion());
    EXPECT_EQ("0200", listed(10).getFirmwareVersion());
    EXPECT_EQ("A100", listed(11).getFirmwareVersion());
    EXPECT_EQ("0200", listed(12).getFirmwareVersion());
}

TEST_F(TessaroFlashMachine, NvmeOfflineModeAndActivationRetry) {
    // One activation check condition makes the first flash fail with retry set; the second flash
    // then succeeds.
    load([](nlohmann::json& m) { drive(m, 3)["faults"]["activationCheckConditions"] = 1; });
    const std::string image = folder.image(100000);
    const TessaroDriveRecord record = driveRecord(12, kNvme);
    PassThroughLibrary library;
    TessaroDriveRecord refreshed = record;
    bool retry = false;
    EXPECT_EQ("Failed", flash(record, image, refreshed, retry));
    EXPECT_TRUE(retry);
    EXPECT_TRUE(logger.has("Firmware download failed, retrying"));
    EXPECT_EQ("NV0100", refreshed.getFirmwareVersion());

    // Cleared so that the offline-mode sequence below belongs to the second flash alone: on and
    // off around the pieces, then on and off around the activation.
    library.sent.clear();
    EXPECT_EQ("Success", flash(record, image, refreshed, retry));
    EXPECT_FALSE(retry);
    EXPECT_EQ("0200", refreshed.getFirmwareVersion());
    std::vector<int> offline;
    for (const Sent& s : library.sent) {
        if (s.type == 6 && s.code == 3) {
            offline.push_back(s.dcmd().mbox[0]);
        }
    }
    EXPECT_EQ((std::vector<int>{1, 0, 1, 0}), offline);
}

// The NVMe drive keeps its download barred for two reads while the image
// file changes to newSize: the flash is refused where the size is taken,
// before offline mode, any piece or the activation.
void TessaroFlashMachine::flashWhileTheImageChanges(std::uint64_t newSize) {
    // Two reads with the download barred cost two 10000 ms waits, and the image is resized during
    // the first of them, after the road started with a 100000-byte image.
    load([](nlohmann::json& m) { drive(m, 3)["faults"]["downloadNotAllowedReads"] = 2; });
    const std::string image = folder.image(100000);
    std::vector<std::uint32_t> slept;
    // This hook captures local variables, so a hook into waits is put back before they go out of
    // scope.
    TessaroInventory::setSleep([&](std::uint32_t ms) {
        if (slept.empty()) {
            std::filesystem::resize_file(image, newSize);
        }
        slept.push_back(ms);
    });
    PassThroughLibrary library;
    TessaroDriveRecord refreshed = driveRecord(12, kNvme);
    bool retry = true;
    EXPECT_EQ("Failed", flash(driveRecord(12, kNvme), image, refreshed, retry));
    TessaroInventory::setSleep([this](std::uint32_t ms) { waits.waits.push_back(ms); });
    EXPECT_FALSE(retry);
    EXPECT_EQ((std::vector<std::uint32_t>{10000, 10000}), slept);
    // The refusal names the size the file has now.
    EXPECT_TRUE(logger.has("cannot be sent: " + std::to_string(newSize) + " bytes\n"));
    EXPECT_EQ(0, library.count(6, 3)); // no offline mode
    EXPECT_EQ(0, library.count(6, 0)); // no piece, no activation
    EXPECT_EQ("NV0100", refreshed.getFirmwareVersion());
    EXPECT_EQ(0, logger.getCount(ComponentLogger::ImagesActivated));
    EXPECT_EQ(1, logger.getCount(ComponentLogger::FailedFlashAttempts));
}

TEST_F(TessaroFlashMachine, NvmeImageEmptiedDuringTheWaitIsRefused) {
    flashWhileTheImageChanges(0);
}

// Past 16 MiB the 24-bit offset of the piece at 16 MiB would wrap to 0 and
// overwrite the image's first piece.
TEST_F(TessaroFlashMachine, NvmeImageGrownPastTheOffsetRangeDuringTheWaitIsRefused) {
    // 0x1000000 + 32768 is one piece past 16 MiB.
    flashWhileTheImageChanges(0x1000000 + 32768);
}

TEST_F(TessaroFlashMachine, DownloadWaitsAndRefusals) {
    const struct {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        const char* result;
        std::uint64_t waited;
        const char* line;
    } cases[] = {
        {"download not allowed on three reads",
         [](nlohmann::json& m) { drive(m, 0)["faults"]["downloadNotAllowedReads"] = 3; }, "Success",
         30000, "FW download completed successfully\n"},
        {"two prepares in progress",
         [](nlohmann::json& m) { drive(m, 0)["faults"]["prepareFailures"] = 2; }, "Success", 10000,
         "Prepare failed rval 0x32\n"},
        {"no drive-download bit",
         [](nlohmann::json& m) {
             // Without the controller's drive-download setting, the download bit is never set.
             m["adapters"][0]["tessaro"]["controller"]["driveDownload"] = false;
         },
         "Failed", 0, "FW download bit not set. So PD FW download cant start!!!...\n"},
    };
    const std::string image = folder.image(100000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new inventory and a freshly loaded machine; the unload drops the
        // previous case's machine before load() reads the changed copy.
        TessaroInventory::shutdown();
        sim::Machine::unload();
        inventory = TessaroInventory::instance();
        inventory->logger = &logger;
        logger.lines.clear();
        waits.waits.clear();
        load(c.change);
        PassThroughLibrary library;
        TessaroDriveRecord refreshed;
        bool retry = false;
        EXPECT_EQ(c.result, flash(driveRecord(8, kSas), image, refreshed, retry));
        // waits.total() is the sum of every wait the road requested in this case.
        EXPECT_EQ(c.waited, waits.total());
        EXPECT_TRUE(logger.has(c.line));
        if (std::string(c.result) == "Failed") {
            // The road queries the controller ten times for the bit, without waiting, and sends no
            // frame.
            EXPECT_EQ(10, library.count(1, 0));
            EXPECT_EQ(0, library.count(6, 0));
            EXPECT_EQ("A100", refreshed.getFirmwareVersion());
        } else {
            EXPECT_EQ("B200", refreshed.getFirmwareVersion());
        }
    }
}


} // namespace
