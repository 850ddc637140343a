// A SATA drive behind a translation layer takes a WRITE BUFFER image as its
// own firmware: IDENTIFY DEVICE follows INQUIRY, at once, at the activation
// or at the restart, and a save writes the new ATA firmware back.

#include "sim/Machine.h"
#include "sim/devices/AtaDevice.h"
#include "sim/devices/ScsiDevice.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using AtaFirmwareCommand = sim::devices::ScsiCommand;

sim::devices::AtaDevice AtaFirmwareDevice(const char* json) {
    const nlohmann::json node = nlohmann::json::parse(json);
    return sim::devices::AtaDevice(sim::Fields(node, "t.json", "drive"));
}

// A WRITE BUFFER of `length` bytes at byte `offset` in `mode`.
sim::devices::ScsiOutcome AtaFirmwareWriteBufferAt(sim::devices::AtaDevice& device,
                                                   std::uint8_t mode, std::uint32_t offset,
                                                   std::uint32_t length) {
    std::vector<std::uint8_t> image(length == 0 ? 1 : length, 0x5A);
    const std::uint8_t cdb[10] = {0x3B,
                                  mode,
                                  0,
                                  static_cast<std::uint8_t>(offset >> 16),
                                  static_cast<std::uint8_t>(offset >> 8),
                                  static_cast<std::uint8_t>(offset),
                                  static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length),
                                  0};
    AtaFirmwareCommand c{};
    c.cdb = cdb;
    c.cdbLength = sizeof cdb;
    c.dataOut = length != 0;
    c.data = image.data();
    c.dataLength = length;
    return device.execute(c);
}

// SCSI status of a WRITE BUFFER of `length` bytes at offset 0 in `mode`.
std::uint8_t AtaFirmwareWriteBuffer(sim::devices::AtaDevice& device, std::uint8_t mode,
                                    std::uint32_t length) {
    return AtaFirmwareWriteBufferAt(device, mode, 0, length).status;
}

// IDENTIFY DEVICE words 23 to 26 through ATA PASS-THROUGH(16), blanks kept.
std::string AtaFirmwareIdentify(sim::devices::AtaDevice& device) {
    std::vector<std::uint8_t> data(512, 0);
    const std::uint8_t cdb[16] = {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0};
    AtaFirmwareCommand c{};
    c.cdb = cdb;
    c.cdbLength = sizeof cdb;
    c.dataIn = true;
    c.data = data.data();
    c.dataLength = static_cast<std::uint32_t>(data.size());
    EXPECT_EQ(0, device.execute(c).status);
    std::string text;
    for (int word = 23; word < 27; ++word) {
        text += static_cast<char>(data[2 * word + 1]);
        text += static_cast<char>(data[2 * word]);
    }
    return text;
}

const char kAtaFirmwareDrive[] = R"({
  "inquiry": {"vendor": "ATA", "product": "SATA-7 DRV", "revision": "S100"},
  "ata": {"model": "SATA-7 DRV", "firmware": "S100", "download": {"newRevision": "QJD9SATA"}},
  "download": {"imageSize": 512, "newRevision": "QJD9"}
})";

TEST(SimAtaFirmwareDownload, ImmediateModeChangesIdentifyAndTheSave) {
    sim::devices::AtaDevice device = AtaFirmwareDevice(kAtaFirmwareDrive);
    EXPECT_EQ("S100    ", AtaFirmwareIdentify(device));
    EXPECT_EQ(0, AtaFirmwareWriteBuffer(device, 0x05, 256));
    EXPECT_EQ("S100    ", AtaFirmwareIdentify(device)) << "half an image changes nothing";
    EXPECT_EQ(0, AtaFirmwareWriteBuffer(device, 0x05, 512));
    EXPECT_EQ("QJD9SATA", AtaFirmwareIdentify(device));
    EXPECT_EQ("QJD9SATA", device.currentRevision());

    nlohmann::json entry = nlohmann::json::parse(kAtaFirmwareDrive);
    device.save(entry);
    EXPECT_EQ("QJD9SATA", entry["ata"]["firmware"]);
    EXPECT_EQ("QJD9", entry["inquiry"]["revision"]);
}

TEST(SimAtaFirmwareDownload, DeferredImageWaitsForActivationOrRestart) {
    // Mode 14 then mode 0x0F activation; mode 14 then the restart.
    for (const bool activate : {true, false}) {
        sim::devices::AtaDevice device = AtaFirmwareDevice(kAtaFirmwareDrive);
        EXPECT_EQ(0, AtaFirmwareWriteBuffer(device, 0x0E, 512));
        EXPECT_EQ("S100    ", AtaFirmwareIdentify(device)) << activate;
        if (activate)
            EXPECT_EQ(0, AtaFirmwareWriteBuffer(device, 0x0F, 0));
        else
            device.restart();
        EXPECT_EQ("QJD9SATA", AtaFirmwareIdentify(device)) << activate;
    }
}

TEST(SimAtaFirmwareDownload, WithoutAnAtaRevisionTheScsiOneIsShown) {
    sim::devices::AtaDevice device = AtaFirmwareDevice(R"({
      "inquiry": {"vendor": "ATA", "revision": "S100"},
      "ata": {"firmware": "S100"},
      "download": {"imageSize": 512, "newRevision": "QJD9"}
    })");
    EXPECT_EQ(0, AtaFirmwareWriteBuffer(device, 0x05, 512));
    EXPECT_EQ("QJD9    ", AtaFirmwareIdentify(device));
}

// The standard INQUIRY revision (bytes 32 to 35).
std::string AtaFirmwareInquiryRevision(sim::devices::AtaDevice& device) {
    std::vector<std::uint8_t> data(36, 0);
    const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    AtaFirmwareCommand c{};
    c.cdb = cdb;
    c.cdbLength = sizeof cdb;
    c.dataIn = true;
    c.data = data.data();
    c.dataLength = static_cast<std::uint32_t>(data.size());
    EXPECT_EQ(0, device.execute(c).status);
    return std::string(data.begin() + 32, data.end());
}

// DOWNLOAD MICROCODE sub-command `sub` of one 512-byte block at block
// `offset` through ATA PASS-THROUGH(16).
sim::devices::ScsiOutcome AtaFirmwareMicrocodeBlock(sim::devices::AtaDevice& device,
                                                    std::uint8_t sub, std::uint8_t offset) {
    std::vector<std::uint8_t> block(512, 0x5A);
    const std::uint8_t cdb[16] = {0x85, 0x0A, 0x26, 0, sub, 0, 1, 0, 0, 0, offset, 0, 0, 0, 0x92, 0};
    AtaFirmwareCommand c{};
    c.cdb = cdb;
    c.cdbLength = sizeof cdb;
    c.dataOut = true;
    c.data = block.data();
    c.dataLength = static_cast<std::uint32_t>(block.size());
    return device.execute(c);
}

// The ATA status register the drive ends a one-block download at offset 0
// with.
std::uint8_t AtaFirmwareDownloadMicrocode(sim::devices::AtaDevice& device, std::uint8_t sub) {
    const sim::devices::ScsiOutcome o = AtaFirmwareMicrocodeBlock(device, sub, 0);
    return o.sense.size() > 21 ? o.sense[21] : 0;
}

// The translation layer reports the drive's own revision: once DOWNLOAD
// MICROCODE (at once, or waiting for the restart) changed the firmware,
// INQUIRY shows its last four characters. Before, the loaded INQUIRY stands.
TEST(SimAtaFirmwareDownload, AtaDownloadShowsInInquiry) {
    const char drive[] = R"({
      "inquiry": {"vendor": "ATA", "product": "SATA-7 DRV", "revision": "R100"},
      "ata": {"model": "SATA-7 DRV", "firmware": "S100",
              "download": {"imageSize": 512, "newRevision": "QJ00QJD9"}}
    })";
    for (const std::uint8_t sub : {std::uint8_t{3}, std::uint8_t{14}}) {
        SCOPED_TRACE(sub);
        sim::devices::AtaDevice device = AtaFirmwareDevice(drive);
        EXPECT_EQ("R100", AtaFirmwareInquiryRevision(device));
        EXPECT_EQ(0x50, AtaFirmwareDownloadMicrocode(device, sub));
        if (sub == 14) {
            EXPECT_EQ("R100", AtaFirmwareInquiryRevision(device)) << "the image waits";
            device.restart();
        }
        EXPECT_EQ("QJ00QJD9", AtaFirmwareIdentify(device));
        EXPECT_EQ("QJD9", AtaFirmwareInquiryRevision(device));
        nlohmann::json entry = nlohmann::json::parse(drive);
        device.save(entry);
        EXPECT_EQ("QJD9", entry["inquiry"]["revision"]) << "a later load shows it too";
        EXPECT_EQ("QJ00QJD9", entry["ata"]["firmware"]);
    }
}

// DOWNLOAD MICROCODE sub-command 3 of one block at block `offset` through
// ATA PASS-THROUGH(16): the sense key and the ATA status register.
std::pair<std::uint8_t, std::uint8_t> AtaFirmwarePiece(sim::devices::AtaDevice& device,
                                                       std::uint8_t offset) {
    const sim::devices::ScsiOutcome o = AtaFirmwareMicrocodeBlock(device, 3, offset);
    return {o.sense.size() > 1 ? o.sense[1] : 0, o.sense.size() > 21 ? o.sense[21] : 0};
}

// WRITE BUFFER mode 7 of one block at byte `offset`: status and sense key.
std::pair<std::uint8_t, std::uint8_t> AtaFirmwareWriteBufferPiece(sim::devices::AtaDevice& device,
                                                                  std::uint32_t offset) {
    const sim::devices::ScsiOutcome o = AtaFirmwareWriteBufferAt(device, 0x07, offset, 512);
    return {o.status, o.sense.size() > 2 ? o.sense[2] : 0};
}

const char kAtaRefusingDrive[] = R"({
  "inquiry": {"vendor": "ATA", "revision": "S100"},
  "ata": {"firmware": "S100", "faults": {"downloadErrorAt": 512},
          "download": {"imageSize": 1536, "newRevision": "QJD9"}},
  "download": {"imageSize": 1536, "newRevision": "QJD9"}
})";

// The drive refuses the piece at its fault's offset every time, in the ATA
// form (aborted, and the image starts again) and through the translation;
// the pieces before it and other offsets are taken.
TEST(SimAtaFirmwareDownload, RefusesThePieceAtItsFaultOffsetEveryTime) {
    constexpr std::uint8_t kAborted = 0x0B;
    sim::devices::AtaDevice device = AtaFirmwareDevice(kAtaRefusingDrive);
    using Answer = std::pair<std::uint8_t, std::uint8_t>;
    EXPECT_EQ(Answer(0x01, 0x50), AtaFirmwarePiece(device, 0));
    EXPECT_EQ(Answer(kAborted, 0x51), AtaFirmwarePiece(device, 1));
    EXPECT_EQ(Answer(kAborted, 0x51), AtaFirmwarePiece(device, 2))
        << "the refused piece took nothing: the next one is out of order";
    EXPECT_EQ(Answer(0x01, 0x50), AtaFirmwarePiece(device, 0));
    EXPECT_EQ(Answer(kAborted, 0x51), AtaFirmwarePiece(device, 1)) << "refused again";

    EXPECT_EQ(Answer(0, 0), AtaFirmwareWriteBufferPiece(device, 0));
    EXPECT_EQ(Answer(0x02, kAborted), AtaFirmwareWriteBufferPiece(device, 512));
    EXPECT_EQ("S100    ", AtaFirmwareIdentify(device));
    EXPECT_EQ("S100", device.currentRevision());
}

TEST(SimAtaFirmwareDownload, FaultOffsetMustBeWholeBlocks) {
    try {
        AtaFirmwareDevice(R"({"ata": {"faults": {"downloadErrorAt": 700}}})");
        FAIL() << "an offset inside a block loaded";
    } catch (const sim::MachineError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("downloadErrorAt")) << e.what();
    }
}

} // namespace
