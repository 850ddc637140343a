/*
 * Test doubles for the instruction image tests. MemoryImage serves a byte vector as firmware, and
 * inventedImage fills it with a repeating pattern so misplaced bytes show up. ZoridDrive connects
 * a test storage API, a controller and a SAS disk with default attributes. Tests change attributes
 * through set and setInterface before calling build. build installs a fixed clock before each
 * CVZorid build, so time-dependent fields come out the same on every run.
 */
#pragma once

// A drive double with fixed attributes, a fixed clock and an invented image
// for the instruction image tests.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "../../../fixtures/installerFiles.h"
#include "../../../fixtures/testDevices.h"
#include "os_common/flash/zorid/cvZorid.h"
#include "os_common/flash/zorid/zoridCtrlInstruction.h"
#include "os_common/flash/zorid/zoridScsiInstruction.h"
#include "os_common/image/fwImage.h"
#include "os_common/xml/file/componentXmlHandler.h"

namespace zoridtest {

// An image held in memory.
class MemoryImage : public ImageInterface {
public:
    // The vector is moved in, so the test can still compare bytes after the build.
    explicit MemoryImage(std::vector<std::uint8_t> bytes) : bytes(std::move(bytes)) {}
    // An empty image reports a null data pointer together with a size of zero.
    const std::uint8_t* getData() override { return bytes.empty() ? nullptr : bytes.data(); }
    std::uint64_t getSize() override { return bytes.size(); }
    const std::uint8_t* applyOperator(ImageOperator&) override { return nullptr; }

    std::vector<std::uint8_t> bytes;
};

inline std::vector<std::uint8_t> inventedImage(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte is (i × 7 + 3) mod 256, so neighbouring bytes differ and an offset shift makes
        // memcmp fail.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return bytes;
}

// 2026-03-15 10:20:30 local time.
inline bool fixedClock(std::tm& out) {
    // The tm is zeroed first so that fields not set here, such as tm_isdst, have known values.
    // tm_mon is zero-based.
    out = std::tm{};
    out.tm_year = 2026 - 1900;
    out.tm_mon = 2;
    out.tm_mday = 15;
    out.tm_hour = 10;
    out.tm_min = 20;
    out.tm_sec = 30;
    return true;
}

inline std::uint32_t readLe32(const std::uint8_t* at) {
    // Reads four bytes little-endian. For example, 0x4C 0x02 0x00 0x00 gives 588.
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// A SAS drive behind a controller whose head limit is small, with every
// attribute the builder reads and a serial number page.
struct ZoridDrive {
    static constexpr const char* kDrive = "drive-7";
    static constexpr const char* kController = "ctrl-1";

    devicetest::TestStorageApi api;
    std::unique_ptr<devicetest::TestController> controller;
    std::unique_ptr<devicetest::TestDisk> disk;
    Corvane::ComponentXmlHandler componentXml;

    // Attributes are stored in api under kDrive or kController, so the controller and disk objects
    // created here read what later set calls write.
    ZoridDrive() {
        api.setType(kController, "CtrlAttrNameType");
        // "0" here is what makes getHeadLimit return 1024 for this drive.
        api.set(kController, "CtrlAttr4KiBZorid", "0");
        controller.reset(new devicetest::TestController(kController, &api, "1.00"));
        disk.reset(new devicetest::TestDisk(kDrive, &api, "QJ02", hal::FlashDevice::Disk::Sas,
                                            std::string(), controller.get()));
        setInterface("PhysicalDriveAttrInterfaceValueSAS");
        set("PhysicalDriveAttrFirmware", "QJ02");
        set("PhysicalDriveAttrModel", "INVENTCOZX-1200-SAS");
        set("PhysicalDriveAttrSerialNumber", "ATTRSERIAL");
        set("PhysicalDriveAttrSPCRev", "6");
        set("PhysicalDriveAttrTFWDL", "0");
        set("PhysicalDriveAttrActivateUcode", "0");
        // The default page length 0x0C covers exactly the 12 serial characters that follow the
        // header.
        serialPage(
            {0x00, 0x80, 0x00, 0x0C, 'S', 'N', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
        componentXml.parseString(installertest::validComponentXml());
    }

    void set(const std::string& shortName, const std::string& value) {
        api.set(kDrive, shortName, value);
    }
    void setInterface(const std::string& valueShortName) {
        api.setValue(kDrive, "PhysicalDriveAttrInterface", valueShortName);
    }
    void serialPage(std::vector<std::uint8_t> page) {
        api.answer(kDrive, "SCSI_InquiryVPD/80", std::move(page));
    }
    // This clears every stored command answer, not only the serial page.
    void noSerialPage() { api.commandAnswers.clear(); }

    // Builds with the fixed clock; version QJ03 unless given.
    void build(Corvane::CVZorid& image, MemoryImage& firmware, std::int32_t mode, bool immediate,
               std::int32_t limit, const std::string& version = "QJ03") {
        // The clock is set again on each build, so an image reused after a failed build still gets
        // the fixed time.
        image.setClock(fixedClock);
        image.build(disk.get(), componentXml, &firmware, version, mode, immediate, limit);
    }
};

} // namespace zoridtest
