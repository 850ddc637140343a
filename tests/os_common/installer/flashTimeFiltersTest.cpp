/*
 * Exercises the installer's flash-time filtering: which drives filterDevices keeps under each
 * command-line option, the refusal reports it logs, the exit exception it raises when nothing is
 * left, and how the road inventories for Tessaro and NVMe boot drives are sorted and reported.
 * FlashTimeBench builds a fresh installer, logger and device tree for each case, and
 * flashTimeOutcome turns a raised InstallerExitException into its exit status. The road checks
 * call checkTessaroVersions and checkNvmeBootVersions directly and read the singleton inventories,
 * with RoadReset in scope for each case.
 */
#include "os_common/installer/installer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "../../fixtures/installerFiles.h"
#include "../../fixtures/testDevices.h"
#include "deviceFilterFixtures.h"
#include "os_common/logging/componentLogger.h"

using Corvane::Installer;
using filtertest::idsOf;

namespace {

// Flag mask handed to the recording logger's with() wherever a test compares the user-facing
// report text.
constexpr std::int32_t flashTimeBothLogs = ComponentLogger::ToFunction | ComponentLogger::ToFile;

// Four drives against the component's "QJD5": up to date, newer, older, and
// a SAS drive of another vendor.
struct FlashTimeBench {
    // Members are built in declaration order, so api, logger and installer already exist when tree
    // is built from them. The installer gets the logger's address because logger is declared
    // before it.
    FlashTimeBench()
        : folder("flash-time"), installer(&logger), tree(api, installer.getRootDevice(), false) {
        same = tree.disk("d-same", filtertest::sas, "M", nullptr);
        same->firmware = "QJD5";
        newer = tree.disk("d-newer", filtertest::sas, "M", nullptr);
        newer->firmware = "QJD7";
        older = tree.disk("d-older", filtertest::sas, "M", nullptr);
        older->firmware = "QJD3";
        foreign = tree.disk("d-foreign", filtertest::sas, "M", nullptr);
        // Only this drive gets a vendor attribute, and it keeps the tree's default firmware; its
        // refusal is the one reported as needing /force.
        api.set("d-foreign", "PhysicalDriveAttrVendor", "OTHER");
        // Each test copies all, so filterDevices can shrink its copy while the bench still holds
        // every drive.
        for (hal::DeviceBase* device : {same, newer, older, foreign}) {
            all.insert(device);
        }
    }

    // Declared first, so it is constructed before and destroyed after everything else in the
    // bench.
    filtertest::RoadReset roads;
    installertest::WorkingFolder folder;
    devicetest::TestStorageApi api;
    filtertest::RecordingLogger logger;
    filtertest::TestInstaller installer;
    filtertest::TreeBuilder tree;
    filtertest::Disk* same;
    filtertest::Disk* newer;
    filtertest::Disk* older;
    filtertest::Disk* foreign;
    hal::DeviceSet all;
};

// Runs filterDevices and gives the exit status of what it raised, -1 when
// it returned.
std::int32_t flashTimeOutcome(Installer& installer, hal::DeviceSet& devices,
                              const std::type_info** raised = nullptr) {
    try {
        installer.filterDevices(devices);
    } catch (const Installer::InstallerExitException& error) {
        // typeid of the caught reference gives the dynamic type, so callers can tell the derived
        // exit exceptions apart.
        if (raised != nullptr) {
            *raised = &typeid(error);
        }
        // The -1 that follows can never be a real exit status, since filterDevices returned
        // normally.
        return error.getExitStatus();
    }
    return -1;
}

} // namespace

// Per option set, the QJ drives filterDevices keeps and how many drives were logged as opted out.
// Without /s, only the foreign drive drops (count 1). /s keeps only the older drive (count 3). /e
// also keeps the same-version drive, /g the newer one. /f and /sf keep all four with no opt-outs.
// /e and /g without /s change nothing.
TEST(FlashTimeFilters, OptionsAgainstDeviceStates) {
    const struct {
        std::vector<std::string> options;
        std::set<std::string> kept;
        std::int32_t counted;
    } cases[] = {
        {{}, {"d-newer", "d-older", "d-same"}, 1},
        {{"/s"}, {"d-older"}, 3},
        {{"/s", "/e"}, {"d-older", "d-same"}, 2},
        {{"/s", "/g"}, {"d-newer", "d-older"}, 2},
        {{"/sf"}, {"d-foreign", "d-newer", "d-older", "d-same"}, 0},
        {{"/f"}, {"d-foreign", "d-newer", "d-older", "d-same"}, 0},
        {{"/e", "/g"}, {"d-newer", "d-older", "d-same"}, 1},
    };
    for (const auto& c : cases) {
        FlashTimeBench bench;
        bench.installer.useOptions(c.options);
        hal::DeviceSet devices = bench.all;
        // At least one drive survives in every case, so filterDevices must return rather than
        // raise.
        EXPECT_EQ(-1, flashTimeOutcome(bench.installer, devices));
        // The option count printed on failure points at the failing row.
        EXPECT_EQ(c.kept, idsOf(devices)) << c.options.size();
        EXPECT_EQ(c.counted, bench.logger.getCount(ComponentLogger::OptedNotToFlash));
    }
}

// With /s, three drives are refused and each gets its own block. The vendor check reports first,
// then newer, then up to date; the older drive is flashed and not reported.
TEST(FlashTimeFilters, RefusalReportsInFilterOrder) {
    FlashTimeBench bench;
    bench.installer.useOptions({"/s"});
    hal::DeviceSet devices = bench.all;
    // The outcome is ignored here; only the logged text is checked.
    flashTimeOutcome(bench.installer, devices);
    const auto block = [](hal::DeviceBase* device, const std::string& reason) {
        return "The following 1 device(s) will not be updated\n * " + device->getDescription() +
               "\n\nReason:\n" + reason + "\n\n";
    };
    EXPECT_EQ(block(bench.foreign, "Non-QJ devices require /force on command-line") +
                  block(bench.newer, "Device(s) have newer firmware versions and can only be "
                                     "updated with /force or /downgrade") +
                  block(bench.same, "Device(s) are up-to-date and can only be updated with "
                                    "/force or /rewrite"),
              bench.logger.with(flashTimeBothLogs));
}

// When the device set ends up empty, the exit exception depends on the road statuses and on why
// drives were refused. Traced from the table: Tessaro 3 and NVMe boot 21 raise SuccessWithReboot
// with 21, and Tessaro 20 raises SuccessWithoutReboot with 0. Both 0 raise the base
// InstallerExitException with 3. With no road drive, even a 21 is ignored and the result is 3.
TEST(FlashTimeFilters, EndOfRunWhenNothingIsLeft) {
    using Fill = std::function<void(FlashTimeBench&, hal::DeviceSet&)>;
    const Fill nothing = [](FlashTimeBench&, hal::DeviceSet&) {};
    const Fill sameOnly = [](FlashTimeBench& b, hal::DeviceSet& d) { d = {b.same}; };
    const Fill sameAndNewer = [](FlashTimeBench& b, hal::DeviceSet& d) { d = {b.same, b.newer}; };
    const struct {
        const char* name;
        Fill fill;
        std::int32_t tessaro;
        std::int32_t nvmeBoot;
        bool roadDrive;
        std::int32_t status;
        const std::type_info& type;
    } cases[] = {
        {"empty, both roads 3", nothing, 3, 3, true, 3,
         typeid(Installer::NoFlashAttemptMadeException)},
        {"empty, no road drive", nothing, 21, 0, false, 3,
         typeid(Installer::NoFlashAttemptMadeException)},
        {"empty, a road rebooting", nothing, 3, 21, true, 21, typeid(Installer::SuccessWithReboot)},
        {"empty, a road done", nothing, 20, 3, true, 0, typeid(Installer::SuccessWithoutReboot)},
        {"empty, a road not required", nothing, 2, 3, true, 2,
         typeid(Installer::FlashNotRequiredException)},
        {"empty, roads undecided", nothing, 0, 0, true, 3,
         typeid(Installer::InstallerExitException)},
        {"refused, road rebooting", sameAndNewer, 3, 21, true, 21,
         typeid(Installer::SuccessWithReboot)},
        {"refused, road done", sameOnly, 20, 3, true, 0, typeid(Installer::SuccessWithoutReboot)},
        {"refused as newer", sameAndNewer, 3, 3, false, 3,
         typeid(Installer::NoFlashAttemptMadeException)},
        {"refused as up to date", sameOnly, 3, 3, false, 2,
         typeid(Installer::FlashNotRequiredException)},
    };
    for (const auto& c : cases) {
        FlashTimeBench bench;
        bench.installer.useOptions({"/s"});
        bench.installer.setRoadStatuses(c.tessaro, c.nvmeBoot);
        // A Tessaro candidate makes a road drive present. Without one, the road statuses do not
        // decide the outcome.
        if (c.roadDrive) {
            TessaroInventory::instance()->candidates.push_back(filtertest::tessaroDrive("T", "S"));
        }
        hal::DeviceSet devices;
        c.fill(bench, devices);
        const std::type_info* raised = nullptr;
        EXPECT_EQ(c.status, flashTimeOutcome(bench.installer, devices, &raised)) << c.name;
        // ASSERT ends the test before raised is dereferenced when filterDevices returned.
        ASSERT_NE(nullptr, raised) << c.name;
        EXPECT_EQ(c.type, *raised) << c.name;
    }
}

// formatDeviceList appends road drives according to the reason text. "Meet all requirements" adds
// the Tessaro and NVMe boot candidates. A reason starting "Requires ANY of" adds the unsupported
// Tessaro drives, and any other reason lists only the given devices.
TEST(FlashTimeFilters, DeviceListNamesRoadDrivesForSupportReasons) {
    filtertest::RoadReset roads;
    devicetest::TestStorageApi api;
    hal::FlashDeviceBase root("", nullptr);
    filtertest::TreeBuilder tree(api, root, true);
    hal::DeviceBase* controller = tree.controller("C", "P");
    TessaroInventory::instance()->candidates.push_back(filtertest::tessaroDrive("T", "S1"));
    TessaroInventory::instance()->unsupported.push_back(filtertest::tessaroDrive("U", "S2"));
    MavrelDrive nvmeBoot = filtertest::nvmeBootDrive("N", "NS1");
    NvmeBootInventory::instance()->candidates.push_back(nvmeBoot);
    const std::string tessaroLine =
        " * " + TessaroInventory::instance()->candidates.front().getLocation() + "\n";
    const std::string unsupportedLine =
        " * " + TessaroInventory::instance()->unsupported.front().getLocation() + "\n";
    const std::string controllerLine = " * " + controller->getDescription() + "\n";

    // An empty device list yields an empty string, not a header.
    EXPECT_EQ("", Installer::formatDeviceList({}, "H", "Meet all requirements"));
    EXPECT_EQ("H\n" + controllerLine + tessaroLine + " * " + nvmeBoot.getLocation() +
                  "\n\nReason:\nMeet all requirements\n",
              Installer::formatDeviceList({controller}, "H", "Meet all requirements"));
    EXPECT_EQ("H\n" + controllerLine + unsupportedLine +
                  "\nReason:\nRequires ANY of Model/Type: A/b\n",
              Installer::formatDeviceList({controller}, "H", "Requires ANY of Model/Type: A/b"));
    EXPECT_EQ("H\n" + controllerLine + "\nReason:\nother\n",
              Installer::formatDeviceList({controller}, "H", "other"));
}

// checkTessaroVersions splits drives by their action. Without /s, every drive is flashed. /s holds
// back rewrites as up to date and downgrades as newer. /e releases the rewrite and /g the
// downgrade, while /f releases both.
TEST(RoadVersionFilters, DrivesSortedByAction) {
    const auto drive = [](const std::string& serial, const std::string& action) {
        TessaroDriveRecord record = filtertest::tessaroDrive("T", serial);
        record.setAction(action);
        return record;
    };
    const TessaroInventory::DriveVector drives = {drive("up", "upgrade"), drive("eq", "rewrite"),
                                                  drive("new", "downgrade")};
    const auto serials = [](const TessaroInventory::DriveVector& list) {
        std::vector<std::string> found;
        for (const TessaroDriveRecord& record : list) {
            found.push_back(record.getSerialNumber());
        }
        return found;
    };
    using Serials = std::vector<std::string>;
    const struct {
        std::vector<std::string> options;
        Serials toFlash;
        Serials upToDate;
        Serials newer;
    } cases[] = {
        {{}, {"up", "eq", "new"}, {}, {}},           {{"/s"}, {"up"}, {"eq"}, {"new"}},
        {{"/s", "/e"}, {"up", "eq"}, {}, {"new"}},   {{"/s", "/g"}, {"up", "new"}, {"eq"}, {}},
        {{"/s", "/f"}, {"up", "eq", "new"}, {}, {}},
    };
    for (const auto& c : cases) {
        filtertest::RoadReset roads;
        filtertest::RecordingLogger logger;
        filtertest::TestInstaller installer(&logger);
        installer.useOptions(c.options);
        // 7 is a marker. Each case leaves the upgrade drive to flash, so the Tessaro status must
        // stay untouched at 7.
        installer.setRoadStatuses(7, 7);
        installer.checkTessaroVersions(drives);
        const TessaroInventory* tessaro = TessaroInventory::instance();
        EXPECT_EQ(c.toFlash, serials(tessaro->toFlash));
        EXPECT_EQ(c.upToDate, serials(tessaro->upToDate));
        EXPECT_EQ(c.newer, serials(tessaro->newer));
        // Each held-back drive logs one OptedNotToFlash message.
        EXPECT_EQ(static_cast<std::int32_t>(c.upToDate.size() + c.newer.size()),
                  logger.getCount(ComponentLogger::OptedNotToFlash));
        // Something is left to flash: the group status is the flash run's.
        EXPECT_EQ(7, installer.getTessaroStatus());
    }
}

TEST(RoadVersionFilters, ReportsAndGroupStatus) {
    filtertest::RoadReset roads;
    filtertest::RecordingLogger logger;
    filtertest::TestInstaller installer(&logger);
    installer.useOptions({"/s"});

    // An empty drive list logs "device empty" and sets status 3.
    installer.checkNvmeBootVersions({});
    EXPECT_EQ("device empty\n", logger.with(ComponentLogger::ToFile));
    EXPECT_EQ(3, installer.getNvmeBootStatus());

    // Each drive's action comes from its current firmware against the new one: equal versions
    // here, and a newer drive below.
    MavrelDrive same = filtertest::nvmeBootDrive("N", "SAME", "QJD5");
    same.setNewFirmwareVersion("QJD5");
    same.computeAction();
    MavrelDrive newer = filtertest::nvmeBootDrive("N", "NEWER", "QJD9");
    newer.setNewFirmwareVersion("QJD5");
    newer.computeAction();

    // Statuses are reset before each call, so the value read afterwards comes from that call
    // alone.
    installer.setRoadStatuses(0, 0);
    installer.checkNvmeBootVersions({same});
    EXPECT_EQ(2, installer.getNvmeBootStatus());
    // The expected text keeps this report's own spacing exactly, which differs from the
    // filterDevices blocks above.
    EXPECT_EQ("The following device(s) will not be updated \n* " + same.getLocation() +
                  " \nReason: \n Device(s) are up - to - date and can only be updated with "
                  "/force or /rewrite\n\n",
              logger.with(flashTimeBothLogs));

    // Clearing the recorded lines leaves only the second call's report for the search below.
    logger.lines.clear();
    installer.setRoadStatuses(0, 0);
    installer.checkNvmeBootVersions({same, newer});
    // Once a drive is refused as newer, the status is 3 rather than the up-to-date 2.
    EXPECT_EQ(3, installer.getNvmeBootStatus());
    EXPECT_NE(std::string::npos,
              logger.with(flashTimeBothLogs)
                  .find("* " + newer.getLocation() +
                        " \nReason: \n Device(s) have newer firmware versions and can only be "
                        "updated with /force or /downgrade\n"));
    // The newer drive lands in the NVMe boot inventory's newer list, and the Tessaro status stays
    // at its reset 0.
    EXPECT_EQ(1u, NvmeBootInventory::instance()->newer.size());
    EXPECT_EQ(0, installer.getTessaroStatus());
}
