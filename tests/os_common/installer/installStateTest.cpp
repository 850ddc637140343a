#include "os_common/installer/installer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../fixtures/installerFiles.h"
#include "../../fixtures/testDevices.h"
#include "os_common/logging/componentLogger.h"

using Corvane::Installer;
using devicetest::TestController;
using devicetest::TestDisk;
using devicetest::TestOther;
using devicetest::TestStorageApi;
using hal::FlashDevice;

namespace {

// An installer whose component brings version 2.40, with the test's
// candidates in its supported set and the roads' supported lists.
class Candidates {
public:
    Candidates() : installer(&logger) {
        std::string text = installertest::validComponentXml();
        const std::string from = " 1.20 build7";
        text.replace(text.find(from), from.size(), "2.40");
        installer.getComponentXmlHandler().parseString(text.c_str());
    }
    ~Candidates() {
        TessaroInventory::shutdown();
        NvmeBootInventory::shutdown();
    }

    hal::DeviceBase* controller(const std::string& firmware) {
        return keep(std::make_unique<TestController>(nextId(), &api, firmware));
    }
    // A drive; with otherVendor, a SAS drive of another vendor.
    hal::DeviceBase* drive(const std::string& firmware, bool otherVendor = false) {
        const std::string id = nextId();
        if (!otherVendor) {
            api.set(id, "PhysicalDriveAttrVendor", api.PhysicalDriveAttrVendorValueQJ);
        }
        return keep(std::make_unique<TestDisk>(id, &api, firmware, FlashDevice::Disk::Sas));
    }
    hal::DeviceBase* other(const std::string& firmware) {
        return keep(std::make_unique<TestOther>(nextId(), &api, firmware));
    }
    void tessaro(const std::string& firmware, const std::string& serial = "T") {
        TessaroDriveRecord drive;
        drive.setFirmwareVersion(firmware);
        drive.setSerialNumber(serial);
        TessaroInventory::instance()->candidates.push_back(drive);
    }
    void nvmeBoot(const std::string& firmware) {
        MavrelDrive drive("", "");
        drive.setFirmwareVersion(firmware);
        NvmeBootInventory::instance()->candidates.push_back(drive);
    }

    ComponentLogger logger;
    Installer installer;

private:
    hal::DeviceBase* keep(std::unique_ptr<hal::DeviceBase> device) {
        hal::DeviceBase* raw = device.get();
        devices.push_back(std::move(device));
        installer.supportedDeviceSet().insert(raw);
        return raw;
    }
    std::string nextId() { return "DEV-" + std::to_string(devices.size()); }

    TestStorageApi api;
    std::vector<std::unique_ptr<hal::DeviceBase>> devices;
};

} // namespace

TEST(InstallState, CandidatesAgainstTheComponent) {
    struct Case {
        const char* name;
        void (*fill)(Candidates&);
        std::int32_t state;
    };
    const std::vector<Case> cases = {
        {"none", [](Candidates&) {}, 0},
        {"older controller", [](Candidates& c) { c.controller("1.50"); }, 1},
        {"same controller", [](Candidates& c) { c.controller("2.40"); }, 2},
        {"newer other device", [](Candidates& c) { c.other("3.00"); }, 3},
        {"older and newer",
         [](Candidates& c) {
             c.controller("3.00");
             c.drive("2.10");
         },
         1},
        {"same and newer",
         [](Candidates& c) {
             c.other("9.00");
             c.controller("2.40");
         },
         2},
        // A maker's drive compares by the last four characters of any longer
        // text, as Install's firmware rules cut it: "B1.00" is "1.00" to
        // Install, which flashes it, so the state must not call it newer.
        {"drive of eight characters", [](Candidates& c) { c.drive("QJDA2.40"); }, 2},
        {"drive of five characters", [](Candidates& c) { c.drive("B1.00"); }, 1},
        {"drive of seven characters", [](Candidates& c) { c.drive("QJ72.40"); }, 2},
        // The maker's drives compare letters first; other devices read
        // letters as separators (B1.00 is 1.00 to them).
        {"maker's drive with a letter", [](Candidates& c) { c.drive("B1.0"); }, 3},
        {"other vendor's drive with a letter", [](Candidates& c) { c.drive("B1.00", true); }, 1},
        // Another vendor's drive reads whole, as any other device: its last
        // four (0.10) would be older.
        {"other vendor's long version", [](Candidates& c) { c.drive("9.00.10", true); }, 3},
        {"older Tessaro drive",
         [](Candidates& c) {
             c.controller("3.00");
             c.tessaro("2.30");
         },
         1},
        {"same NVMe boot drive", [](Candidates& c) { c.nvmeBoot("2.40"); }, 2},
        // Install reads a version that is not known as older than the image
        // and flashes that candidate, whatever the others hold: the update
        // applies.
        {"unknown controller and newer drive",
         [](Candidates& c) {
             c.controller("");
             c.drive("3.00");
         },
         1},
        {"only an unknown version", [](Candidates& c) { c.controller(""); }, 1},
        {"unknown Tessaro drive and newer NVMe boot drive",
         [](Candidates& c) {
             c.tessaro("");
             c.nvmeBoot("9.00");
         },
         1},
    };
    for (const Case& c : cases) {
        Candidates candidates;
        c.fill(candidates);
        EXPECT_EQ(c.state, candidates.installer.getInstallState()) << c.name;
    }
}

TEST(InstallState, OldestCandidates) {
    Candidates candidates;
    EXPECT_EQ(nullptr, candidates.installer.getOldestDevice());
    EXPECT_EQ(nullptr, candidates.installer.getOldestTessaroDrive());

    hal::DeviceBase* olderDrive = candidates.drive("1.00");
    hal::DeviceBase* otherDevice = candidates.other("0.50");
    EXPECT_EQ(otherDevice, candidates.installer.getOldestDevice());
    candidates.controller("2.00");
    hal::DeviceBase* olderController = candidates.controller("1.90");
    // Controllers come first whatever the drives hold.
    EXPECT_EQ(olderController, candidates.installer.getOldestDevice());
    (void)olderDrive;
    // ...but a controller whose version is unknown is never the oldest.
    {
        Candidates unknown;
        unknown.controller("");
        hal::DeviceBase* known = unknown.other("3.00");
        unknown.controller("");
        EXPECT_EQ(known, unknown.installer.getOldestDevice());
    }

    candidates.tessaro("2.00", "first");
    candidates.tessaro("2.00", "second");
    ASSERT_NE(nullptr, candidates.installer.getOldestTessaroDrive());
    EXPECT_EQ("first", candidates.installer.getOldestTessaroDrive()->getSerialNumber());
}
