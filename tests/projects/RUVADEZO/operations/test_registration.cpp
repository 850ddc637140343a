/*
 * Checks the process-wide device-operation registry that Core::RegisterDeviceOperations and
 * Core::RegisterFlashOperations fill. It covers which (type, operation) pairs exist and what each
 * schema type's class-wide list holds, both right after registration and after the host's enables.
 * It also covers the SCSI status rows that registration adds. The expected state is kept in tables
 * at the top and compared with the live lists through ListOf, which maps a type name to its
 * registry list, and Names, which reads a list in order. The main check runs once in a fresh
 * process, because registration fills shared state and its last probe fills the pair table. The
 * other two tests only need registration to be repeatable.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "projects/COMMANDMOD/core/commandstatus.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/RUVADEZO/operations/registerflashoperations.h"
#include "projects/ZIVOZUDIZO/operations/registerdeviceoperations.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/drivecage.h"
#include "projects/ZIVOZUDIZO/schema/expander.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/mirrorgroup.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "os_common/hal/storageApiQuorOperations.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/paritygroup.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/port.h"
#include "projects/ZIVOZUDIZO/schema/remotevolume.h"
#include "projects/ZIVOZUDIZO/schema/sensor.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "projects/ZIVOZUDIZO/schema/server.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "projects/ZIVOZUDIZO/schema/storagevolume.h"
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"
#include "tests/fixtures/freshProcess.h"

namespace {

// The enables of the host, in its order: the binding's own list.
const auto& hostEnables = hal::kEnabledOperations;

// Every registered (type, operation) pair.
const std::vector<std::pair<std::string, std::string>> registeredPairs = {
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_ARRAY_CONTROLLERS"},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_HOST_BUS_ADAPTERS"},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY"},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_WRITE_BUS_RESCAN_TYPE"},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_WRITE_SET_CAPABILITY_MASK"},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_WRITE_CACHE_SETTINGS"},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_SERVER"},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_READ_ARRAY_INFO"},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_DISCOVER_LOGICAL_DRIVES"},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE"},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_WRITE_DEVICE_BLINK"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_ARRAY_CONTROLLER_INFO"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_PORTS"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_SENSORS"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_TASKS"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_ARRAYS"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_STORAGE_ENCLOSURES"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_EXPANDERS"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_SEPS"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_PHYSICAL_DRIVES"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_TAPE_DRIVES"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_EXTERNAL_ARRAY_CONTROLLERS"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_REMOTE_VOLUMES"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_STORAGE_VOLUMES"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_DEVICE_LED_INFO"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_BMIC_COMMAND"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_CACHE_SETTINGS"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_DEVICE_BLINK"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_BMIC_COMMAND"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_REENUMERATE"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_REQUERY_PHYSICAL_DEVICE"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_CONTROLLER_OFA_STATUS"},
    {"ATTR_VALUE_TYPE_DRIVE_CAGE", "OPERATION_DISCOVER_PHYSICAL_DRIVES"},
    {"ATTR_VALUE_TYPE_DRIVE_CAGE", "OPERATION_DISCOVER_TAPE_DRIVES"},
    {"ATTR_VALUE_TYPE_DRIVE_CAGE", "OPERATION_WRITE_DEVICE_BLINK"},
    {"ATTR_VALUE_TYPE_EXPANDER", "OPERATION_DISCOVER_PHYS"},
    {"ATTR_VALUE_TYPE_EXPANDER", "OPERATION_READ_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_EXPANDER", "OPERATION_WRITE_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_EXPANDER", "OPERATION_REQUERY_PHYSICAL_DEVICE"},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_READ_LOGICAL_DRIVE_INFO"},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_READ_EXPAND_REBUILD_INFO"},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_DISCOVER_MIRROR_GROUPS"},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_DISCOVER_PARITY_GROUPS"},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_READ_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_WRITE_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_WRITE_DEVICE_BLINK"},
    {"ATTR_VALUE_TYPE_MIRROR_GROUP", "OPERATION_ASSOCIATION_MIRROR_GROUP_PHYSICAL_DRIVE"},
    {"ATTR_VALUE_TYPE_PARITY_GROUP", "OPERATION_ASSOCIATION_PARITY_GROUP_PHYSICAL_DRIVE"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_READ_PHYSICAL_DRIVE_INFO"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_DISCOVER_PHYS"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_READ_EXTENDED_INFO"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_WRITE_DEVICE_BLINK"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_READ_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_WRITE_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_SEND_ATA_COMMAND"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_REQUERY_PHYSICAL_DEVICE"},
    {"ATTR_VALUE_TYPE_TAPE_DRIVE", "OPERATION_READ_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_TAPE_DRIVE", "OPERATION_WRITE_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_TAPE_DRIVE", "OPERATION_REQUERY_PHYSICAL_DEVICE"},
    {"ATTR_VALUE_TYPE_TAPE_DRIVE", "OPERATION_DISCOVER_PHYS"},
    {"ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE", "OPERATION_READ_EXTENDED_INFO"},
    {"ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE", "OPERATION_SEND_ATA_COMMAND"},
    {"ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE", "OPERATION_READ_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE", "OPERATION_WRITE_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_PORT", "OPERATION_ASSOCIATION_PORT_DEVICE"},
    {"ATTR_VALUE_TYPE_PORT", "OPERATION_READ_PORT_INFO"},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_DISCOVER_PHYS"},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_READ_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_WRITE_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_REQUERY_PHYSICAL_DEVICE"},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_DISCOVER_UBM_BACKPLANE"},
    {"ATTR_VALUE_TYPE_EXPANDER", "OPERATION_SEND_SMP_COMMAND"},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_DRIVE_CAGES"},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_NON_RAVELIN_PHYSICAL_DRIVES"},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_EXPANDERS"},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_SEPS"},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_READ_STORAGE_ENCLOSURE_INFO"},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_WRITE_DEVICE_BLINK"},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_ASSOCIATION_STORAGE_ENCLOSURE_PORT"},
    {"ATTR_VALUE_TYPE_HBA", "OPERATION_DISCOVER_STORAGE_ENCLOSURES"},
    {"ATTR_VALUE_TYPE_HBA", "OPERATION_DISCOVER_NON_RAVELIN_PHYSICAL_DRIVES"},
    {"ATTR_VALUE_TYPE_HBA", "OPERATION_DISCOVER_STORAGE_VOLUMES"},
    {"ATTR_VALUE_TYPE_STORAGE_VOLUME", "OPERATION_ASSOCIATION_STORAGE_VOLUME_DEVICE"},
    {"ATTR_VALUE_TYPE_STORAGE_VOLUME", "OPERATION_DISCOVER_DISK_EXTENTS"},
    {"ATTR_VALUE_TYPE_REMOTE_VOLUME", "OPERATION_ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER"},
    {"ATTR_VALUE_TYPE_SERVER", "OPERATION_DISCOVER_SLOTS"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_FLASH_NVRAM"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_NVRAM"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_FLASH_FBWC"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_FLASH_SEP_FIRMWARE"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_TOGGLE_ACTIVE_ROM_IMAGE"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_SOFT_RESET_ARRAY_CONTROLLER"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE"},
    {"ATTR_VALUE_TYPE_HBA", "OPERATION_WRITE_FLASH_SEP_FIRMWARE"},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_WRITE_FLASH_SEP_FIRMWARE"},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_WRITE_FLASH_SES_FIRMWARE"},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_WRITE_RESET_SEP"},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_WRITE_FLASH_DRIVE_VEXLAN"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_WRITE_FLASH_PHYSICAL_DRIVE"},
    {"ATTR_VALUE_TYPE_TAPE_DRIVE", "OPERATION_WRITE_FLASH_TAPE_DRIVE"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_SENSE_DEFERRED_UPDATE_STATUS"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_PHYSICAL_DRIVE_WRITE_DEFERRED_UPDATE"},
    {"ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE", "OPERATION_WRITE_FLASH_PHYSICAL_DRIVE"},
    {"ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE", "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE"},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_WRITE_FLASH_BACKPLANE_PIC"},
};

// The class-wide lists right after registration: the automatic ones.
const std::vector<std::pair<std::string, std::vector<std::string>>> automaticLists = {
    {"ATTR_VALUE_TYPE_MOD_ROOT",
     {"OPERATION_DISCOVER_ARRAY_CONTROLLERS", "OPERATION_DISCOVER_HOST_BUS_ADAPTERS"}},
    {"ATTR_VALUE_TYPE_ARRAY",
     {"OPERATION_READ_ARRAY_INFO", "OPERATION_DISCOVER_LOGICAL_DRIVES",
      "OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE"}},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
     {"OPERATION_READ_ARRAY_CONTROLLER_INFO", "OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS",
      "OPERATION_DISCOVER_PORTS", "OPERATION_DISCOVER_SENSORS", "OPERATION_DISCOVER_ARRAYS",
      "OPERATION_DISCOVER_STORAGE_ENCLOSURES", "OPERATION_DISCOVER_PHYSICAL_DRIVES",
      "OPERATION_DISCOVER_TAPE_DRIVES", "OPERATION_DISCOVER_EXTERNAL_ARRAY_CONTROLLERS",
      "OPERATION_DISCOVER_REMOTE_VOLUMES", "OPERATION_DISCOVER_STORAGE_VOLUMES",
      "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE"}},
    {"ATTR_VALUE_TYPE_DRIVE_CAGE",
     {"OPERATION_DISCOVER_PHYSICAL_DRIVES", "OPERATION_DISCOVER_TAPE_DRIVES"}},
    {"ATTR_VALUE_TYPE_EXPANDER", {}},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE",
     {"OPERATION_READ_LOGICAL_DRIVE_INFO", "OPERATION_READ_EXPAND_REBUILD_INFO",
      "OPERATION_DISCOVER_MIRROR_GROUPS", "OPERATION_DISCOVER_PARITY_GROUPS"}},
    {"ATTR_VALUE_TYPE_MIRROR_GROUP", {"OPERATION_ASSOCIATION_MIRROR_GROUP_PHYSICAL_DRIVE"}},
    {"ATTR_VALUE_TYPE_PARITY_GROUP", {"OPERATION_ASSOCIATION_PARITY_GROUP_PHYSICAL_DRIVE"}},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE",
     {"OPERATION_READ_PHYSICAL_DRIVE_INFO", "OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE",
      "OPERATION_ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE"}},
    {"ATTR_VALUE_TYPE_TAPE_DRIVE", {}},
    {"ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE", {"OPERATION_READ_EXTENDED_INFO"}},
    {"ATTR_VALUE_TYPE_PORT", {"OPERATION_ASSOCIATION_PORT_DEVICE", "OPERATION_READ_PORT_INFO"}},
    {"ATTR_VALUE_TYPE_SEP", {}},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE",
     {"OPERATION_DISCOVER_DRIVE_CAGES", "OPERATION_DISCOVER_NON_RAVELIN_PHYSICAL_DRIVES",
      "OPERATION_ASSOCIATION_STORAGE_ENCLOSURE_PORT"}},
    {"ATTR_VALUE_TYPE_HBA",
     {"OPERATION_DISCOVER_STORAGE_ENCLOSURES", "OPERATION_DISCOVER_NON_RAVELIN_PHYSICAL_DRIVES",
      "OPERATION_DISCOVER_STORAGE_VOLUMES"}},
    {"ATTR_VALUE_TYPE_STORAGE_VOLUME",
     {"OPERATION_ASSOCIATION_STORAGE_VOLUME_DEVICE", "OPERATION_DISCOVER_DISK_EXTENTS"}},
    {"ATTR_VALUE_TYPE_REMOTE_VOLUME", {"OPERATION_ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER"}},
    {"ATTR_VALUE_TYPE_SERVER", {}},
};

// The class-wide lists after the host's enables.
const std::vector<std::pair<std::string, std::vector<std::string>>> liveLists = {
    {"ATTR_VALUE_TYPE_MOD_ROOT",
     {"OPERATION_DISCOVER_ARRAY_CONTROLLERS", "OPERATION_DISCOVER_HOST_BUS_ADAPTERS",
      "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY"}},
    {"ATTR_VALUE_TYPE_ARRAY",
     {"OPERATION_READ_ARRAY_INFO", "OPERATION_DISCOVER_LOGICAL_DRIVES",
      "OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE"}},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
     {"OPERATION_READ_ARRAY_CONTROLLER_INFO",
      "OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS",
      "OPERATION_DISCOVER_PORTS",
      "OPERATION_DISCOVER_SENSORS",
      "OPERATION_DISCOVER_ARRAYS",
      "OPERATION_DISCOVER_STORAGE_ENCLOSURES",
      "OPERATION_DISCOVER_PHYSICAL_DRIVES",
      "OPERATION_DISCOVER_TAPE_DRIVES",
      "OPERATION_DISCOVER_EXTERNAL_ARRAY_CONTROLLERS",
      "OPERATION_DISCOVER_REMOTE_VOLUMES",
      "OPERATION_DISCOVER_STORAGE_VOLUMES",
      "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE",
      "OPERATION_DISCOVER_EXPANDERS",
      "OPERATION_READ_BMIC_COMMAND",
      "OPERATION_WRITE_BMIC_COMMAND",
      "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE",
      "OPERATION_WRITE_FLASH_SEP_FIRMWARE",
      "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE",
      "OPERATION_WRITE_SCSI_COMMAND",
      "OPERATION_REQUERY_PHYSICAL_DEVICE"}},
    {"ATTR_VALUE_TYPE_DRIVE_CAGE",
     {"OPERATION_DISCOVER_PHYSICAL_DRIVES", "OPERATION_DISCOVER_TAPE_DRIVES"}},
    {"ATTR_VALUE_TYPE_EXPANDER", {}},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE",
     {"OPERATION_READ_LOGICAL_DRIVE_INFO", "OPERATION_READ_EXPAND_REBUILD_INFO",
      "OPERATION_DISCOVER_MIRROR_GROUPS", "OPERATION_DISCOVER_PARITY_GROUPS"}},
    {"ATTR_VALUE_TYPE_MIRROR_GROUP", {"OPERATION_ASSOCIATION_MIRROR_GROUP_PHYSICAL_DRIVE"}},
    {"ATTR_VALUE_TYPE_PARITY_GROUP", {"OPERATION_ASSOCIATION_PARITY_GROUP_PHYSICAL_DRIVE"}},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE",
     {"OPERATION_READ_PHYSICAL_DRIVE_INFO", "OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE",
      "OPERATION_ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE", "OPERATION_READ_EXTENDED_INFO",
      "OPERATION_READ_SCSI_COMMAND", "OPERATION_WRITE_SCSI_COMMAND", "OPERATION_SEND_ATA_COMMAND"}},
    {"ATTR_VALUE_TYPE_TAPE_DRIVE", {}},
    {"ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE",
     {"OPERATION_READ_EXTENDED_INFO", "OPERATION_WRITE_FLASH_PHYSICAL_DRIVE",
      "OPERATION_WRITE_SCSI_COMMAND", "OPERATION_SEND_ATA_COMMAND"}},
    {"ATTR_VALUE_TYPE_PORT", {"OPERATION_ASSOCIATION_PORT_DEVICE", "OPERATION_READ_PORT_INFO"}},
    {"ATTR_VALUE_TYPE_SEP", {}},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE",
     {"OPERATION_DISCOVER_DRIVE_CAGES", "OPERATION_DISCOVER_NON_RAVELIN_PHYSICAL_DRIVES",
      "OPERATION_ASSOCIATION_STORAGE_ENCLOSURE_PORT", "OPERATION_DISCOVER_SEPS",
      "OPERATION_DISCOVER_EXPANDERS"}},
    {"ATTR_VALUE_TYPE_HBA",
     {"OPERATION_DISCOVER_STORAGE_ENCLOSURES", "OPERATION_DISCOVER_NON_RAVELIN_PHYSICAL_DRIVES",
      "OPERATION_DISCOVER_STORAGE_VOLUMES", "OPERATION_WRITE_FLASH_SEP_FIRMWARE"}},
    {"ATTR_VALUE_TYPE_STORAGE_VOLUME",
     {"OPERATION_ASSOCIATION_STORAGE_VOLUME_DEVICE", "OPERATION_DISCOVER_DISK_EXTENTS"}},
    {"ATTR_VALUE_TYPE_REMOTE_VOLUME", {"OPERATION_ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER"}},
    {"ATTR_VALUE_TYPE_SERVER", {}},
};
// Returns the registry's own class-wide list for a type name, so callers see the live list and not
// a snapshot. For example, ListOf("ATTR_VALUE_TYPE_SEP") reaches
// DeviceOperationRegistry<Schema::SEP>::List().
Core::OperationList& ListOf(const std::string& type) {
    // Capture-free lambdas convert to plain function pointers, so one static table can hold every
    // schema type. Taking the address of List()'s result only compiles because List() returns a
    // reference, so the pointer refers to the registry's list itself.
    static const std::vector<std::pair<std::string, Core::OperationList* (*)()>> lists = {
        {"ATTR_VALUE_TYPE_MOD_ROOT",
         [] { return &DeviceOperationRegistry<Schema::ModRoot>::List(); }},
        {"ATTR_VALUE_TYPE_ARRAY", [] { return &DeviceOperationRegistry<Schema::Array>::List(); }},
        {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
         [] { return &DeviceOperationRegistry<Schema::ArrayController>::List(); }},
        {"ATTR_VALUE_TYPE_DRIVE_CAGE",
         [] { return &DeviceOperationRegistry<Schema::DriveCage>::List(); }},
        {"ATTR_VALUE_TYPE_EXPANDER",
         [] { return &DeviceOperationRegistry<Schema::Expander>::List(); }},
        {"ATTR_VALUE_TYPE_LOGICAL_DRIVE",
         [] { return &DeviceOperationRegistry<Schema::LogicalDrive>::List(); }},
        {"ATTR_VALUE_TYPE_MIRROR_GROUP",
         [] { return &DeviceOperationRegistry<Schema::MirrorGroup>::List(); }},
        {"ATTR_VALUE_TYPE_PARITY_GROUP",
         [] { return &DeviceOperationRegistry<Schema::ParityGroup>::List(); }},
        {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE",
         [] { return &DeviceOperationRegistry<Schema::PhysicalDrive>::List(); }},
        {"ATTR_VALUE_TYPE_TAPE_DRIVE",
         [] { return &DeviceOperationRegistry<Schema::TapeDrive>::List(); }},
        {"ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE",
         [] { return &DeviceOperationRegistry<Schema::NonRavelinPhysicalDrive>::List(); }},
        {"ATTR_VALUE_TYPE_PORT", [] { return &DeviceOperationRegistry<Schema::Port>::List(); }},
        {"ATTR_VALUE_TYPE_SEP", [] { return &DeviceOperationRegistry<Schema::SEP>::List(); }},
        {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE",
         [] { return &DeviceOperationRegistry<Schema::StorageEnclosure>::List(); }},
        {"ATTR_VALUE_TYPE_HBA",
         [] { return &DeviceOperationRegistry<Schema::HostBusAdapter>::List(); }},
        {"ATTR_VALUE_TYPE_STORAGE_VOLUME",
         [] { return &DeviceOperationRegistry<Schema::StorageVolume>::List(); }},
        {"ATTR_VALUE_TYPE_REMOTE_VOLUME",
         [] { return &DeviceOperationRegistry<Schema::RemoteVolume>::List(); }},
        {"ATTR_VALUE_TYPE_SERVER", [] { return &DeviceOperationRegistry<Schema::Server>::List(); }},
    };
    // Linear search of the 18 names; the first exact string match wins, so a misspelled or
    // unlisted type falls through to the fallback below.
    for (const auto& entry : lists) {
        if (entry.first == type) {
            return *entry.second();
        }
    }
    // An unknown type records a non-fatal gtest failure and yields this function-local empty list.
    // The calling test then goes on and reports an empty name list instead of crashing.
    static Core::OperationList none;
    ADD_FAILURE() << "no list for " << type;
    return none;
}

// Reads the operation names from Begin to End in list order. Order matters, because the vector
// comparison in ExpectLists is positional.
std::vector<std::string> Names(Core::OperationList& list) {
    std::vector<std::string> names;
    for (auto it = list.Begin(); it != list.End(); ++it) {
        names.push_back((*it)->GetOperationName());
    }
    return names;
}

// Compares every listed type's live names with its expected vector, in order. Streaming the type
// name into each failure identifies which of the 18 lists differed.
void ExpectLists(const std::vector<std::pair<std::string, std::vector<std::string>>>& expected) {
    for (const auto& entry : expected) {
        EXPECT_EQ(Names(ListOf(entry.first)), entry.second) << entry.first;
    }
}

// The table's size is the only measure used here; comparing it before and after registration shows
// how many rows registration adds, and whether a repeat adds more.
std::size_t StatusRows() {
    return ScsiStatusTable().size();
}

// The whole start of the library in one test, since the registry is
// process-wide and filled once: in a fresh process, since the test fills the
// pair table and expects the first registration.
void StartFillsEveryListAsTheHostNeedsIt() {
    // Captured before any registration, so the later checks test the growth of the status table
    // and not its absolute size.
    const std::size_t rowsBefore = StatusRows();
    Core::RegisterDeviceOperations();
    Core::RegisterFlashOperations();
    // The first start must add exactly three status rows, the same count as the rows that
    // StatusRowsDecodeIllegalRequests searches for.
    EXPECT_EQ(StatusRows(), rowsBefore + 3);

    // Right after registration: the 40 automatic operations only.
    ExpectLists(automaticLists);
    // Sums the sizes of the live lists for the 18 types in automaticLists, so an operation listed
    // under an unexpected type is still counted.
    std::size_t automatic = 0;
    for (const auto& entry : automaticLists) {
        automatic += ListOf(entry.first).size();
    }
    EXPECT_EQ(automatic, 40u);
    // Index 0 and 17 are the first and last of the 18 entries in automaticLists, so the registry
    // numbers types in that order starting at zero.
    EXPECT_EQ(Core::FindRegisteredType("ATTR_VALUE_TYPE_MOD_ROOT"), 0);
    EXPECT_EQ(Core::FindRegisteredType("ATTR_VALUE_TYPE_SERVER"), 17);
    // SLOT appears only inside the operation name OPERATION_DISCOVER_SLOTS, never as a registered
    // type, so the lookup returns -1.
    EXPECT_EQ(Core::FindRegisteredType("ATTR_VALUE_TYPE_SLOT"), -1);

    // Each element of the host's list is indexed as [0] for the type and [1] for the operation.
    // Enabling appends to the class-wide list, which is why liveLists keeps each automatic prefix
    // unchanged and adds entries after it.
    for (const auto& pair : hostEnables) {
        Core::EnableOperation(pair[0], pair[1]);
    }
    // For example, the MOD_ROOT list grows from its two discovery operations to three, gaining
    // OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY.
    ExpectLists(liveLists);

    // A second start adds no row, pair, creator or object.
    Core::RegisterDeviceOperations();
    Core::RegisterFlashOperations();
    EXPECT_FALSE(Core::RegisterFlashStatus());
    for (const auto& pair : hostEnables) {
        Core::EnableOperation(pair[0], pair[1]);
    }
    ExpectLists(liveLists);
    EXPECT_EQ(StatusRows(), rowsBefore + 3);

    // Every pair of the tables is registered (adding it again is refused).
    std::set<std::pair<std::string, std::string>> distinct(registeredPairs.begin(),
                                                           registeredPairs.end());
    // Building a set removes duplicates, so 113 checks that registeredPairs names 113 different
    // pairs. The probe at the end compares against the same number.
    EXPECT_EQ(distinct.size(), 113u);
    // AddOperationPair refuses a pair that is already in the table. A false result for each row
    // therefore proves the row is registered, and the streamed pair names any exception.
    for (const auto& pair : registeredPairs) {
        EXPECT_FALSE(Core::AddOperationPair(pair.first, pair.second))
            << pair.first << " " << pair.second;
    }
    // Pairs registered without being automatic or enabled stay out of the
    // lists until enabled, and an enable then uses the registered creator.
    Core::EnableOperation("ATTR_VALUE_TYPE_SEP", "OPERATION_WRITE_FLASH_SES_FIRMWARE");
    // The SEP list was empty in liveLists, so after this single enable it holds exactly the one
    // flash operation. That shows a registered but dormant pair can still be enabled.
    EXPECT_EQ(Names(ListOf("ATTR_VALUE_TYPE_SEP")),
              (std::vector<std::string>{"OPERATION_WRITE_FLASH_SES_FIRMWARE"}));
    // A pair that was never registered is not enabled.
    Core::EnableOperation("ATTR_VALUE_TYPE_SERVER", "OPERATION_WRITE_DEVICE_BLINK");
    // SERVER has only OPERATION_DISCOVER_SLOTS in registeredPairs, so enabling a blink operation
    // for it finds no pair and leaves the list empty.
    EXPECT_EQ(Names(ListOf("ATTR_VALUE_TYPE_SERVER")), std::vector<std::string>{});

    // No pair beyond the tables' was added: the pair table takes exactly as
    // many new pairs as it has room left. Done last, since it fills the table.
    unsigned int room = 0;
    // Adds made-up pairs until the table refuses one. The room <= MaxRegisteredPairs guard stops
    // the loop even if refusals never come. Afterwards, room is the number of free slots that were
    // left.
    while (room <= Core::MaxRegisteredPairs &&
           Core::AddOperationPair("PROBE_TYPE", "PROBE_" + std::to_string(room))) {
        ++room;
    }
    // Used slots equal capacity minus free slots. For example, with a capacity of 200, the probe
    // would have to stop at room 87 for this to hold.
    EXPECT_EQ(Core::MaxRegisteredPairs - room, 113u);
}

TEST(Registration, StartFillsEveryListAsTheHostNeedsIt) {
    // The body is a free function so that the macro can run it in a new process, where the
    // registry and pair table start empty.
    CP_IN_A_FRESH_PROCESS(StartFillsEveryListAsTheHostNeedsIt);
}

// Each flash operation is registered once per device type.
TEST(Registration, FlashTableNamesEachPairOnce) {
    // Reads the flash table without registering anything, so this test does not depend on the
    // registry's state.
    const std::vector<std::pair<std::string, std::string>> rows = Core::FlashRegistrationPairs();
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& row : rows) {
        // insert's second member is false when the pair was already seen, so each duplicate row
        // fails once and is named in the message.
        EXPECT_TRUE(seen.insert(row).second) << row.first << " " << row.second;
    }
    // Checks presence as well as uniqueness: the SES firmware flash must be among the rows for the
    // SEP type.
    EXPECT_EQ(seen.count({"ATTR_VALUE_TYPE_SEP", "OPERATION_WRITE_FLASH_SES_FIRMWARE"}), 1u);
}

TEST(Registration, StatusRowsDecodeIllegalRequests) {
    // Registration may already have run in this process; the main test shows that repeating it
    // adds no status rows, so calling it here is harmless.
    Core::RegisterDeviceOperations();
    Core::RegisterFlashOperations();
    struct Row {
        std::uint8_t asc;
        const char* name;
    };
    // Each ASC is paired with the status name that the registered row must carry. A row counts
    // only if every other field matches as well.
    const Row rows[] = {{0x24, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB"},
                        {0x26, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST"},
                        {0x2C, "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR"}};
    for (const Row& row : rows) {
        bool found = false;
        // Scans the whole table rather than stopping at the first hit. scsiStatus 0x02 is CHECK
        // CONDITION and sense key 0x05 is ILLEGAL REQUEST in SCSI.
        for (const ScsiStatusRow& entry : ScsiStatusTable()) {
            if (entry.commandStatus == 0xFFFF && entry.scsiStatus == 0x02 &&
                entry.senseKey == 0x05 && entry.asc == row.asc && entry.ascq == 0xFF &&
                std::string(entry.name) == row.name) {
                found = true;
            }
        }
        // A missing row is reported by its status name, which is clearer than the raw ASC byte.
        EXPECT_TRUE(found) << row.name;
    }
}

} // namespace
