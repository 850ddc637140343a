/*
 * Tests Installer::identifyFlashCandidates on a small bench tree and checks which devices end up
 * flashable or supported and the flash modes chosen. It also checks the Tessaro and NVMe boot
 * inventory lists and the reports written to each log target. The last test checks the actions
 * that writeDiscoveryXml gives against firmware images in the working folder. CandidateBench
 * builds the component, installer and tree. Each test calls useOptions before
 * identifyFlashCandidates and reads the installer's sets, the inventory singletons and the
 * recording logger afterwards.
 */
#include "os_common/installer/installer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../fixtures/firmwareFileNames.h"
#include "../../fixtures/installerFiles.h"
#include "../../fixtures/testDevices.h"
#include "deviceFilterFixtures.h"
#include "os_common/logging/componentLogger.h"

using Corvane::Installer;
using filtertest::idsOf;

namespace {

// A target mask used with logger.with to read what went to both the function and the file.
constexpr std::int32_t candidatesBothLogs = ComponentLogger::ToFunction | ComponentLogger::ToFile;

// The component's rules: one controller model, one engine drive model, a
// Tessaro model that two rules name and an NVMe boot model.
std::string candidatesComponent() {
    std::string text = installertest::validComponentXml();
    const std::string rules =
        "    <sw_keys_and>\n"
        "      <sw_key name=\"CTRL-7\">\n"
        "        <sw_key_expectedpath>firmware:sd:ctrl</sw_key_expectedpath>\n"
        "      </sw_key>\n"
        "    </sw_keys_and>\n";
    // TS-1 is given both a sas and a sata rule so that the candidate list can be checked for
    // listing it once.
    std::string more;
    for (const char* rule : {"DRV-1/sas", "TS-1/sas", "TS-1/sata", "NB-1/nvme"}) {
        const std::string pair = rule;
        const std::string name = pair.substr(0, pair.find('/'));
        const std::string path = pair.substr(pair.find('/') + 1);
        more += "    <sw_keys_and>\n      <sw_key name=\"" + name +
                "\">\n        <sw_key_expectedpath>firmware:sd:" + path +
                "</sw_key_expectedpath>\n      </sw_key>\n    </sw_keys_and>\n";
    }
    // Every sw_keys_and group of the valid component is replaced while the sw_keys tags themselves
    // stay. The text must contain both markers.
    const std::size_t from = text.find("    <sw_keys_and>");
    const std::size_t to = text.find("  </sw_keys>");
    text.replace(from, to - from, rules + more);
    // This exact version text must be in the valid component; it becomes "QJD5", which the
    // summaries later show as the component and image version.
    const std::string version = " 1.20 build7";
    text.replace(text.find(version), version.size(), "QJD5");
    return text;
}

// An installer over a small tree: a controller that flashes deferred only,
// below it drives that are kept, duplicated on the Tessaro road, in a bad
// state, of an unsupported model, without a usable flash mode and of an old
// SCSI level.
struct CandidateBench {
    // Without engine devices the tree stays empty, so only the road drives can be counted.
    explicit CandidateBench(bool withEngineDevices = true)
        : folder("candidates"), installer(&logger), tree(api, installer.getRootDevice(), false) {
        installer.getComponentXmlHandler().parseString(candidatesComponent().c_str());
        if (!withEngineDevices) {
            return;
        }
        controller = tree.controller("C1", "CTRL-7");
        // The controller can flash deferred only, so that is the mode it must receive.
        controller->modes = {hal::FlashDeviceBase::Deferred};
        kept = drive("D0", "SER-D0");
        // The padded serial equals the Tessaro drive's "TS1" once the padding is set aside, so
        // this drive is left to the Tessaro road.
        duplicate = drive("D1", " TS1  ");
        bad = drive("D2", "SER-D2");
        tree.setBadStatus(bad);
        unsupported = drive("D3", "SER-D3");
        unsupported->productId = "DRV-9";
        modeless = drive("D4", "SER-D4");
        modeless->modes = {};
        oldScsi = drive("D5", "SER-D5");
        // Level 3 is below the range the SPC filter accepts for SAS drives.
        api.set("D5", "PhysicalDriveAttrSPCRev", "3");
    }
    filtertest::Disk* drive(const std::string& id, const std::string& serial) {
        // Every drive hangs below controller, so drive must be called only after controller is
        // set.
        filtertest::Disk* disk = tree.disk(id, filtertest::sas, "DRV-1", controller);
        api.set(id, "PhysicalDriveAttrSerialNumber", serial);
        return disk;
    }
    // Two TS-1 drives (one with an empty serial) and NB-1 match rules and become candidates; TS-X
    // and NB-2 match none and go to the unsupported lists.
    void addRoadDrives() {
        TessaroInventory* tessaro = TessaroInventory::instance();
        tessaro->drives.push_back(filtertest::tessaroDrive("TS-1", "TS1"));
        tessaro->drives.push_back(filtertest::tessaroDrive("TS-1", ""));
        tessaro->drives.push_back(filtertest::tessaroDrive("TS-X", "OTHER"));
        NvmeBootInventory::instance()->drives.push_back(filtertest::nvmeBootDrive("NB-1", "N1"));
        NvmeBootInventory::instance()->drives.push_back(filtertest::nvmeBootDrive("NB-2", "N2"));
    }

    // Members are built in declaration order: the logger before the installer that takes its
    // address, the api and installer before the tree built over them. The road reset is declared
    // first, so it is destroyed last.
    filtertest::RoadReset roads;
    installertest::WorkingFolder folder;
    devicetest::TestStorageApi api;
    filtertest::RecordingLogger logger;
    filtertest::TestInstaller installer;
    filtertest::TreeBuilder tree;
    filtertest::Controller* controller = nullptr;
    filtertest::Disk* kept = nullptr;
    filtertest::Disk* duplicate = nullptr;
    filtertest::Disk* bad = nullptr;
    filtertest::Disk* unsupported = nullptr;
    filtertest::Disk* modeless = nullptr;
    filtertest::Disk* oldScsi = nullptr;
};

} // namespace

TEST(FlashCandidates, SetsModesAndRoadLists) {
    CandidateBench bench;
    bench.addRoadDrives();
    bench.installer.useOptions({});
    bench.installer.identifyFlashCandidates();

    // Only the controller and D0 pass; D1 is left to the Tessaro road, and D2 to D5 each fall to
    // one filter.
    EXPECT_EQ((std::set<std::string>{"C1", "D0"}), idsOf(bench.installer.flashableDeviceSet()));
    // The Tessaro road takes the drive of the same serial number (padding
    // aside); a Tessaro drive without a serial number takes none.
    EXPECT_EQ((std::set<std::string>{"C1", "D0", "D2", "D4", "D5"}),
              idsOf(bench.installer.supportedDeviceSet()));
    EXPECT_EQ(hal::FlashDeviceBase::Deferred, bench.controller->getFlashMode());
    // D0 gets Immediate, while the controller can only take Deferred.
    EXPECT_EQ(hal::FlashDeviceBase::Immediate, bench.kept->getFlashMode());

    // Named by two rules, listed once.
    const TessaroInventory* tessaro = TessaroInventory::instance();
    // TS-1 is named by two rules, yet each of the two TS-1 drives is listed once.
    ASSERT_EQ(2u, tessaro->candidates.size());
    EXPECT_EQ("TS1", tessaro->candidates[0].getSerialNumber());
    EXPECT_EQ("", tessaro->candidates[1].getSerialNumber());
    EXPECT_EQ("QJD5", tessaro->candidates[0].getNewFirmwareVersion());
    EXPECT_EQ("upgrade", tessaro->candidates[0].getAction());
    ASSERT_EQ(1u, tessaro->unsupported.size());
    EXPECT_EQ("TS-X", tessaro->unsupported[0].getModel());
    const NvmeBootInventory* nvmeBoot = NvmeBootInventory::instance();
    ASSERT_EQ(1u, nvmeBoot->candidates.size());
    EXPECT_EQ("NB-1", nvmeBoot->candidates[0].getModel());
    EXPECT_EQ("QJD5", nvmeBoot->candidates[0].getNewFirmwareVersion());
    ASSERT_EQ(1u, nvmeBoot->unsupported.size());

    // Not flashed here: the bad, the modeless and the old drive, and the one
    // left to the Tessaro road, which the log names.
    EXPECT_EQ(4, bench.logger.getCount(ComponentLogger::OptedNotToFlash));
    EXPECT_NE(std::string::npos,
              bench.logger.with(ComponentLogger::ToFile)
                  .find("(serial number  TS1  ) is updated through the Tessaro controller"));
    EXPECT_TRUE(bench.installer.anySupported());
}

// A serial number that merely contains a Tessaro drive's is another drive:
// it stays a candidate here.
TEST(FlashCandidates, OnlyTheSameSerialIsLeftToTheTessaroRoad) {
    // Neither a serial containing "TS1" nor "ts1", which differs only in case, counts as the same,
    // so D1 stays flashable and only three drives are opted out.
    for (const char* serial : {"TS12", "XX-TS1-YY", "ts1"}) {
        CandidateBench bench;
        bench.addRoadDrives();
        bench.api.set("D1", "PhysicalDriveAttrSerialNumber", serial);
        bench.installer.useOptions({});
        bench.installer.identifyFlashCandidates();
        EXPECT_EQ((std::set<std::string>{"C1", "D0", "D1"}),
                  idsOf(bench.installer.flashableDeviceSet()))
            << serial;
        EXPECT_EQ(3, bench.logger.getCount(ComponentLogger::OptedNotToFlash)) << serial;
        EXPECT_EQ(std::string::npos, bench.logger.all().find("Tessaro controller instead"))
            << serial;
    }
}

TEST(FlashCandidates, SupportReport) {
    CandidateBench bench;
    bench.addRoadDrives();
    bench.installer.useOptions({});
    bench.installer.identifyFlashCandidates();
    // Each device line in a report is " * " followed by the description and a newline.
    const auto line = [](const hal::DeviceBase* device) {
        return " * " + device->getDescription() + "\n";
    };
    const TessaroInventory* tessaro = TessaroInventory::instance();
    const NvmeBootInventory* nvmeBoot = NvmeBootInventory::instance();

    const std::string engineLog = bench.logger.with(ComponentLogger::ToFile);
    // The unsupported engine devices with the unsupported road drives.
    EXPECT_NE(std::string::npos,
              engineLog.find(line(bench.unsupported) + " * " +
                             tessaro->unsupported[0].getLocation() + "\n * " +
                             nvmeBoot->unsupported[0].getLocation() +
                             "\n\nReason:\nRequires ANY of Model/Type: CTRL-7/ctrl,DRV-1/sas,"
                             "TS-1/sas,TS-1/sata,NB-1/nvme\n"));
    // Listed before the flash modes are chosen: three engine devices, two
    // Tessaro drives and one NVMe boot drive.
    EXPECT_NE(std::string::npos,
              engineLog.find("The following 6 devices are supported\n" + line(bench.controller) +
                             line(bench.kept) + line(bench.modeless) + " * " +
                             tessaro->candidates[0].getLocation() + "\n * " +
                             tessaro->candidates[1].getLocation() + "\n * " +
                             nvmeBoot->candidates[0].getLocation() +
                             "\n\nReason:\nMeet all requirements\n"));
    EXPECT_NE(std::string::npos,
              bench.logger.with(candidatesBothLogs)
                  .find("Device " + bench.modeless->getDescription() +
                        " will not be updated because it does not support deferred or "
                        "immediate flashing online\n"));
    // The SPC refusal and the modeless note go to both targets, while the bad-status report
    // reaches only the target that includes ToFirst.
    EXPECT_EQ("The following 1 device(s) will not be updated\n" + line(bench.oldScsi) +
                  "\nReason:\nDisk devices must have SPC-2, SPC-3, SPC-4 or SPC-5\n\n" + "Device " +
                  bench.modeless->getDescription() +
                  " will not be updated because it does not support deferred or immediate "
                  "flashing online\n",
              bench.logger.with(candidatesBothLogs));
    EXPECT_EQ("The following 1 device(s) will not be updated\n" + line(bench.bad) +
                  "\nReason:\nRequires device and all attached and associated devices to have "
                  "\"OK\" status\n\n",
              bench.logger.with(candidatesBothLogs | ComponentLogger::ToFirst));
}

TEST(FlashCandidates, IgnoringBadStatusKeepsBadDevices) {
    CandidateBench bench;
    // With this option D2 is kept despite its bad status. D1 is flashable too, since no road
    // drives were added.
    bench.installer.useOptions({"/force-ignore-bad-dev-status"});
    bench.installer.identifyFlashCandidates();
    EXPECT_EQ((std::set<std::string>{"C1", "D0", "D1", "D2"}),
              idsOf(bench.installer.flashableDeviceSet()));
    // No refusal report is written to these targets in this case.
    EXPECT_EQ("", bench.logger.with(candidatesBothLogs | ComponentLogger::ToFirst));
}

TEST(FlashCandidates, AModeChosenBeforeMustBeSupported) {
    CandidateBench bench;
    bench.installer.useOptions({});
    // The mode chosen before is Deferred but the drive now supports only Immediate, so D0 is
    // dropped and the log names the reason.
    bench.kept->setFlashMode(hal::FlashDeviceBase::Deferred);
    bench.kept->modes = {hal::FlashDeviceBase::Immediate};
    bench.installer.identifyFlashCandidates();
    EXPECT_EQ((std::set<std::string>{"C1", "D1"}), idsOf(bench.installer.flashableDeviceSet()));
    EXPECT_NE(std::string::npos, bench.logger.with(ComponentLogger::ToFile)
                                     .find("Device D0 will not be updated because it does not "
                                           "support deferred or immediate flashing\n"));
}

TEST(FlashCandidates, SummaryWithNothingFound) {
    CandidateBench bench(false);
    bench.installer.useOptions({});
    bench.installer.identifyFlashCandidates();
    // With nothing found the summary shows n/a for the oldest device and installer state 0.
    EXPECT_FALSE(bench.installer.anySupported());
    EXPECT_NE(std::string::npos, bench.logger.with(ComponentLogger::ToFunction)
                                     .find("Any Supported?:        no\n"
                                           "Component Version:     QJD5\n"
                                           "Oldest Device:         n/a (n/a)\n"
                                           "Image Version:         QJD5\n"
                                           "Installer State:       0\n"));
    EXPECT_EQ(0, bench.logger.getCount(ComponentLogger::OptedNotToFlash));
}

TEST(FlashCandidates, RoadDrivesAloneAreListedAndSummarised) {
    CandidateBench bench(false);
    bench.addRoadDrives();
    // This Tessaro drive's older firmware makes it the oldest device that the summary reports.
    TessaroInventory::instance()->drives.front().setFirmwareVersion("QJD0");
    bench.installer.useOptions({});
    bench.installer.identifyFlashCandidates();
    const TessaroInventory* tessaro = TessaroInventory::instance();
    // The count takes in the NVMe boot drive; the list names the Tessaro
    // drives only.
    EXPECT_NE(std::string::npos, bench.logger.with(ComponentLogger::ToFile)
                                     .find("The following 3 devices are supported\n * " +
                                           tessaro->candidates[0].getLocation() + "\n * " +
                                           tessaro->candidates[1].getLocation() +
                                           "\nReason:\nMeet all requirements\n"));
    EXPECT_NE(std::string::npos,
              bench.logger.with(ComponentLogger::ToFunction)
                  .find("Any Supported?:        yes\nComponent Version:     QJD5\n"
                        "Oldest Device:         " +
                        tessaro->candidates[0].getLocation() +
                        " (QJD0)\nImage Version:         QJD5\nInstaller State:       1\n"));
}

TEST(FlashCandidates, FailuresEndTheStepAsDependencyFailures) {
    CandidateBench bench(false);
    bench.installer.useOptions({});
    // A storage API that fails on a read fails the whole step.
    class ThrowingApi : public devicetest::TestStorageApi {
    public:
        std::string getAttribute(const std::string& id, const std::string& name) override {
            if (gone) {
                throw std::runtime_error("storage API gone");
            }
            return devicetest::TestStorageApi::getAttribute(id, name);
        }
        bool gone = false;
    } broken;
    bench.installer.getRootDevice().addChild(new filtertest::Other("X", &broken, "1.00"));
    // Failure is switched on only after the node is in the tree, so only the identify step meets
    // it.
    broken.gone = true;
    try {
        bench.installer.identifyFlashCandidates();
        ADD_FAILURE() << "no failure";
    } catch (const Installer::DependencyOrToolException& error) {
        // Any exception inside the step comes out as this type with exit status 106 and a fixed
        // detail text.
        EXPECT_EQ(106, error.getExitStatus());
        EXPECT_EQ("exception while identifying flash candidates", error.getDetail());
    }
    // The tree is torn down before broken, which the added node uses, leaves scope.
    bench.installer.getRootDevice().deleteTree();
}

namespace {

// An installer whose candidates a test names directly.
struct DiscoveryInstaller : filtertest::TestInstaller {
    using filtertest::TestInstaller::TestInstaller;
    // Sets the installer's candidate set directly, so writeDiscoveryXml can run without
    // identifyFlashCandidates.
    void setCandidates(const hal::DeviceSet& devices) { flashableDevices = devices; }
};

// The action the discovery file gives the device of that id.
std::string discoveryAction(const std::string& text, const std::string& id) {
    // Sentinel strings instead of an empty result make a failing expectation show which step
    // missed.
    const std::size_t device = text.find("<device id=\"" + id + "\"");
    if (device == std::string::npos) {
        return "no device " + id;
    }
    const std::string mark = "<action value=\"";
    // The search for the action starts at that device's element, so the first action after it is
    // taken.
    const std::size_t at = text.find(mark, device);
    if (at == std::string::npos) {
        return "no action";
    }
    const std::size_t from = at + mark.size();
    return text.substr(from, text.find('"', from) - from);
}

} // namespace

// The discovery file compares each device with the image in the component
// folder meant for it, not with the component's own version.
TEST(DiscoveryFile, VerdictsFollowTheImagesInTheComponentFolder) {
    struct Case {
        const char* sepImage;
        const char* driveImage;
        const char* sepAction;
        const char* driveAction;
    };
    // Each case writes images whose versions lead, as the expected actions show, to rewrite,
    // upgrade or downgrade for both the SEP and the drive.
    for (const Case& c :
         {Case{"2.00", "QJD1", "rewrite", "rewrite"}, Case{"2.10", "QJD3", "upgrade", "upgrade"},
          Case{"1.50", "QJD0", "downgrade", "downgrade"}}) {
        SCOPED_TRACE(c.sepImage);
        // The road inventories and the working folder are reset on every pass so no image or drive
        // carries over to the next case.
        filtertest::RoadReset roads;
        installertest::WorkingFolder folder("discovery-verdicts");
        devicetest::TestStorageApi api;
        filtertest::RecordingLogger logger;
        DiscoveryInstaller installer(&logger);
        filtertest::TreeBuilder tree(api, installer.getRootDevice(), false);
        filtertest::Controller* controller = tree.controller("C1", "CTRL-7");
        filtertest::Sep* sep = tree.sep("S1", "SEP-A", controller);
        filtertest::Disk* drive = tree.disk("D1", filtertest::sas, "DRV-1", controller);
        // The image file name is built from type, id and version fields, which tie the image to
        // the SEP model.
        folder.write(imagetest::firmwareFileName({{'t', "sep"}, {'i', "SEP-A"}, {'v', c.sepImage}}),
                     "image");
        folder.write(
            imagetest::firmwareFileName({{'t', "disk"}, {'i', "DRV-1"}, {'v', c.driveImage}}),
            "image");
        // Only the SEP and the drive are candidates, so they are the devices whose actions are
        // checked.
        installer.setCandidates({sep, drive});
        installer.writeDiscoveryXml("found.xml");
        std::ifstream in(folder.path() / "found.xml");
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(c.sepAction, discoveryAction(text, "S1")) << text;
        EXPECT_EQ(c.driveAction, discoveryAction(text, "D1")) << text;
    }
}
