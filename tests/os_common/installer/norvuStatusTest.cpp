/*
 * Tests NorvuStatus, the table that maps installer exit statuses to update-manager statuses and is
 * filled by Installer::setUpStatusMap, together with its messages and its refusal to overwrite a
 * row. It also checks the exit statuses and messages that the installer's exception classes carry.
 * The second test drives Installer::collectNvmeBootResults over every pair of rows in
 * ExitStatus::kTable, checking that the later row's status and name win in either order.
 */
#include "os_common/installer/NorvuStatus.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "os_common/installer/installer.h"
#include "os_common/logging/componentLogger.h"

using Corvane::Installer;
using Corvane::NorvuStatus;

TEST(NorvuStatus, DefaultMapGivesTheUpdateManagerStatuses) {
    NorvuStatus map;
    Installer::setUpStatusMap(map);
    // Each pair is an exit status and the update-manager status it must map to; the loop after it
    // tries statuses between and around these, which must stay unmapped.
    const std::vector<std::pair<std::int32_t, std::int32_t>> rows = {
        {0, 1},   {20, 1},  {21, 2},  {101, 2}, {2, 3},   {3, 3},   {10, 3},
        {102, 3}, {103, 0}, {106, 0}, {107, 0}, {130, 0}, {140, 0}, {150, 0}};
    for (const auto& row : rows) {
        EXPECT_EQ(row.second, map.map(row.first)) << row.first;
    }
    for (std::int32_t status : {1, -1, 4, 11, 22, 100, 104, 105, 108, 200}) {
        EXPECT_FALSE(map.contains(status)) << status;
        try {
            map.map(status);
            ADD_FAILURE() << status << " mapped";
        } catch (const NorvuStatus::UnknownExitStatusException& error) {
            EXPECT_EQ("Attempted to map status " + std::to_string(status), error.getDetail());
            EXPECT_EQ("The exit status cannot be mapped to any known Norvu status",
                      error.getMessage());
            // The unknown-status exception carries exit status 0, the same value that 103 through
            // 150 map to.
            EXPECT_EQ(0, error.getExitStatus());
        }
    }
}

// Every status of the table, against every other: the installer keeps the
// later row's status and message whichever comes first, and the update
// manager receives the winner's value with a message of its own.
TEST(NorvuStatus, TheTableRanksEveryStatusAndGivesItsUpdateManagerStatus) {
    namespace ExitStatus = Corvane::ExitStatus;
    NorvuStatus map;
    Installer::setUpStatusMap(map);
    ComponentLogger logger;
    Installer installer(&logger);
    // The row count comes from the array's byte size, so rows added to kTable are covered without
    // editing the test.
    const std::size_t rows = sizeof ExitStatus::kTable / sizeof ExitStatus::kTable[0];
    for (std::size_t low = 0; low < rows; ++low) {
        const ExitStatus::Row& lower = ExitStatus::kTable[low];
        // Each row's own updateManager field must agree with the map, and that value must have a
        // message other than "Unknown".
        EXPECT_EQ(lower.updateManager, map.map(lower.status)) << lower.name;
        EXPECT_NE("Unknown", map.getMessage(lower.updateManager)) << lower.name;
        for (std::size_t high = low + 1; high < rows; ++high) {
            const ExitStatus::Row& higher = ExitStatus::kTable[high];
            // Both orders are tried so the outcome cannot depend on which drive is reported first.
            for (const bool higherFirst : {false, true}) {
                // Two drives built from empty text; the test sets only their flash status and
                // message.
                NvmeBootInventory::DriveVector drives(2, MavrelDrive("", ""));
                drives[higherFirst ? 0 : 1].setFlashStatus(higher.status);
                drives[higherFirst ? 0 : 1].setFlashMessage(higher.name);
                drives[higherFirst ? 1 : 0].setFlashStatus(lower.status);
                drives[higherFirst ? 1 : 0].setFlashMessage(lower.name);
                std::string message;
                EXPECT_EQ(higher.status, installer.collectNvmeBootResults(drives, message))
                    << lower.name << " against " << higher.name;
                EXPECT_EQ(higher.name, message) << lower.name << " against " << higher.name;
            }
        }
    }
}

TEST(NorvuStatus, RowsAreNeverOverwritten) {
    NorvuStatus map;
    Installer::setUpStatusMap(map);
    try {
        map.add(3, 0);
        ADD_FAILURE() << "re-mapped";
    } catch (const NorvuStatus::InvalidMapOverrideException& error) {
        // The refusal names the row that already exists, and map(3) below shows that row
        // unchanged.
        EXPECT_EQ("Existing map: 3 => 3", error.getDetail());
    }
    EXPECT_EQ(3, map.map(3));

    // A second set-up fails at its first row, as a failed step of the installer.
    try {
        Installer::setUpStatusMap(map);
        ADD_FAILURE() << "set up twice";
    } catch (const Installer::DependencyOrToolException& error) {
        EXPECT_EQ(106, error.getExitStatus());
        EXPECT_EQ("exception while initializing status code mapper", error.getDetail());
        // setUpStatusMap adds 0 => 1 first, so that refusal is the one wrapped with status 106.
        EXPECT_NE(std::string::npos, error.getMessage().find("Existing map: 0 => 1"));
    }

    // Removing a row frees its status for a new add, while removing a status with no row throws
    // the same unknown-status exception that map does.
    map.remove(3);
    EXPECT_FALSE(map.contains(3));
    map.add(3, 0);
    EXPECT_EQ(0, map.map(3));
    EXPECT_THROW(map.remove(99), NorvuStatus::UnknownExitStatusException);
}

TEST(NorvuStatus, Messages) {
    // Messages are available from a bare NorvuStatus, before any set-up, and 4 and -1 give
    // "Unknown".
    NorvuStatus map;
    EXPECT_EQ("A fatal error occurred. See engineering log for details.", map.getMessage(0));
    EXPECT_EQ("Selected devices updated successfully.", map.getMessage(1));
    EXPECT_EQ("A reboot is required to complete update.", map.getMessage(2));
    EXPECT_EQ("Update not attempted (or interrupted). All selected devices are either "
              "up-to-date or have newer versions installed.",
              map.getMessage(3));
    EXPECT_EQ("Unknown", map.getMessage(4));
    EXPECT_EQ("Unknown", map.getMessage(-1));
}

TEST(InstallerExceptions, StatusesAndMessages) {
    struct Case {
        std::string name;
        Installer::InstallerExitException error;
        std::int32_t status;
        std::string message;
    };
    // The base exit defaults to status 3, the constructor given only file and line leaves the
    // message empty, and the two success classes carry fixed messages.
    const std::vector<Case> cases = {
        {"exit (message)", Installer::InstallerExitException("stop"), 3, "stop"},
        {"exit (message, file, line)", Installer::InstallerExitException("stop", "f.cpp", 7), 3,
         "stop"},
        {"exit (file, line)", Installer::InstallerExitException("f.cpp", 7), 3, ""},
        {"SuccessWithoutReboot", Installer::SuccessWithoutReboot("f.cpp", 7), 0,
         "NDU flashing completed successfully"},
        {"SuccessWithReboot", Installer::SuccessWithReboot("f.cpp", 7), 21,
         "Deferred flashing completed successfully"},
        {"FlashNotRequired", Installer::FlashNotRequiredException("f.cpp", 7), 2, ""},
        {"NoFlashAttemptMade", Installer::NoFlashAttemptMadeException("f.cpp", 7), 3, ""},
        {"EarlyReturnSuccess", Installer::EarlyReturnSuccess("f.cpp", 7), 10, ""},
        {"DependencyOrTool", Installer::DependencyOrToolException("f.cpp", 7), 106, ""},
        {"DependencyOrTool (wrapped)",
         Installer::DependencyOrToolException(std::runtime_error("lower layer")), 106,
         "lower layer"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, c.error.getExitStatus()) << c.name;
        EXPECT_EQ(c.message, c.error.getMessage()) << c.name;
    }
    // The subclass survives a detail appended at the throw site.
    try {
        // The catch names EarlyReturnSuccess, so operator<< must return that derived type; a
        // base-typed result would be thrown sliced and miss this handler.
        throw Installer::EarlyReturnSuccess(__FILE__, __LINE__) << "detail " << 5;
    } catch (const Installer::EarlyReturnSuccess& error) {
        EXPECT_EQ("detail 5", error.getDetail());
        EXPECT_EQ(10, error.getExitStatus());
    }
}
