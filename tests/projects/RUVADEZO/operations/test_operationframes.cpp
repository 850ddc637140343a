/*
 * Builds each of 74 device operation types through one factory table and checks their frames:
 * every name starts with OPERATION_, no two types share a name, and two creations of the same type
 * are distinct objects with the same name and category. A second test pins the name, category and
 * pass mask of five flash-related operations. It also checks that none of these five is available
 * for an empty device pointer, and that WriteResetSEP publishes its own argument schema while
 * WriteToggleActiveRomImage does not. Make is the single creation path, so both tests see
 * operations exactly as DeviceOperationCreator builds them.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/physicaldrivewritedeferredupdate.h"
#include "projects/RUVADEZO/operations/readnvram.h"
#include "projects/RUVADEZO/operations/sensedeferredupdate.h"
#include "projects/RUVADEZO/operations/writebackgroundactivity.h"
#include "projects/RUVADEZO/operations/writeflasharraycontrollerfirmware.h"
#include "projects/RUVADEZO/operations/writeflashbackplanepic.h"
#include "projects/RUVADEZO/operations/writeflashdrivevexlan.h"
#include "projects/RUVADEZO/operations/writeflashfbwc.h"
#include "projects/RUVADEZO/operations/writeflashnvram.h"
#include "projects/RUVADEZO/operations/writeflashphysicaldrive.h"
#include "projects/RUVADEZO/operations/writeflashsepfirmware.h"
#include "projects/RUVADEZO/operations/writeflashsesfirmware.h"
#include "projects/RUVADEZO/operations/writeflashtapedrive.h"
#include "projects/RUVADEZO/operations/writeresetsep.h"
#include "projects/RUVADEZO/operations/writesoftresetarraycontroller.h"
#include "projects/RUVADEZO/operations/writetoggleactiveromimage.h"
#include "projects/ZIVOZUDIZO/operations/associationarraycontrollerphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationarrayphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationmirrorgroupphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationmultiactuatorphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationparitygroupphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationphysicaldrivephysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/associationportdevice.h"
#include "projects/ZIVOZUDIZO/operations/associationremotevolumeexternalcontroller.h"
#include "projects/ZIVOZUDIZO/operations/associationstorageenclosureport.h"
#include "projects/ZIVOZUDIZO/operations/associationstoragevolumedevice.h"
#include "projects/ZIVOZUDIZO/operations/discoverarray.h"
#include "projects/ZIVOZUDIZO/operations/discoverarraycontroller.h"
#include "projects/ZIVOZUDIZO/operations/discoverdiskextent.h"
#include "projects/ZIVOZUDIZO/operations/discoverdrivecage.h"
#include "projects/ZIVOZUDIZO/operations/discoverexpander.h"
#include "projects/ZIVOZUDIZO/operations/discoverexternalarraycontroller.h"
#include "projects/ZIVOZUDIZO/operations/discoverhostbusadapter.h"
#include "projects/ZIVOZUDIZO/operations/discoverlogicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/discovermirrorgroup.h"
#include "projects/ZIVOZUDIZO/operations/discovernonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/discoverparitygroup.h"
#include "projects/ZIVOZUDIZO/operations/discoverphy.h"
#include "projects/ZIVOZUDIZO/operations/discoverphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/discoverports.h"
#include "projects/ZIVOZUDIZO/operations/discoverremotevolumes.h"
#include "projects/ZIVOZUDIZO/operations/discoversensors.h"
#include "projects/ZIVOZUDIZO/operations/discoversep.h"
#include "projects/ZIVOZUDIZO/operations/discoverserver.h"
#include "projects/ZIVOZUDIZO/operations/discoverslot.h"
#include "projects/ZIVOZUDIZO/operations/discoverstorageenclosure.h"
#include "projects/ZIVOZUDIZO/operations/discoverstoragevolume.h"
#include "projects/ZIVOZUDIZO/operations/discovertapedrive.h"
#include "projects/ZIVOZUDIZO/operations/discovertasks.h"
#include "projects/ZIVOZUDIZO/operations/discoverubmbackplane.h"
#include "projects/ZIVOZUDIZO/operations/readarraycontrollerbootablestatus.h"
#include "projects/ZIVOZUDIZO/operations/readarraycontrollerinfo.h"
#include "projects/ZIVOZUDIZO/operations/readarrayinfo.h"
#include "projects/ZIVOZUDIZO/operations/readbmiccommand.h"
#include "projects/ZIVOZUDIZO/operations/readdeviceledinfo.h"
#include "projects/ZIVOZUDIZO/operations/readexpandrebuildinfo.h"
#include "projects/ZIVOZUDIZO/operations/readextendedinfo.h"
#include "projects/ZIVOZUDIZO/operations/readlogicaldriveinfo.h"
#include "projects/ZIVOZUDIZO/operations/readofastatus.h"
#include "projects/ZIVOZUDIZO/operations/readphysicaldriveinfo.h"
#include "projects/ZIVOZUDIZO/operations/readportinfo.h"
#include "projects/ZIVOZUDIZO/operations/readscsicommand.h"
#include "projects/ZIVOZUDIZO/operations/readstorageenclosureinfo.h"
#include "projects/ZIVOZUDIZO/operations/requeryphysicaldevice.h"
#include "projects/ZIVOZUDIZO/operations/sendatacommand.h"
#include "projects/ZIVOZUDIZO/operations/sendsmpcommand.h"
#include "projects/ZIVOZUDIZO/operations/writeallowedcontrollerdiscovery.h"
#include "projects/ZIVOZUDIZO/operations/writebmiccommand.h"
#include "projects/ZIVOZUDIZO/operations/writebusrescantype.h"
#include "projects/ZIVOZUDIZO/operations/writecachesettings.h"
#include "projects/ZIVOZUDIZO/operations/writedeviceblink.h"
#include "projects/ZIVOZUDIZO/operations/writescsicommand.h"
#include "projects/ZIVOZUDIZO/operations/writesetcapabilitymask.h"
#include "projects/ZIVOZUDIZO/operations/writestoragereenumerate.h"

namespace {

using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;

// Each instantiation is a plain function with no arguments, so its address can sit in a table of
// function pointers and produce a new operation on every call.
template <class Op> OperationPtr Make() {
    return DeviceOperationCreator<Op>().Create();
}

// Entries are listed alphabetically by operation type; adding or removing one also changes the
// count expected below.
const std::vector<OperationPtr (*)()> allOperations = {
    &Make<Operations::AssociationArrayControllerPhysicalDrive>,
    &Make<Operations::AssociationArrayPhysicalDrive>,
    &Make<Operations::AssociationMirrorGroupPhysicalDrive>,
    &Make<Operations::AssociationMultiActuatorPhysicalDrive>,
    &Make<Operations::AssociationParityGroupPhysicalDrive>,
    &Make<Operations::AssociationPhysicalDrivePhysicalDrive>,
    &Make<Operations::AssociationPortDevice>,
    &Make<Operations::AssociationRemoteVolumeExternalController>,
    &Make<Operations::AssociationStorageEnclosurePort>,
    &Make<Operations::AssociationStorageVolumeDevice>,
    &Make<Operations::DiscoverArray>,
    &Make<Operations::DiscoverArrayController>,
    &Make<Operations::DiscoverDiskExtent>,
    &Make<Operations::DiscoverDriveCage>,
    &Make<Operations::DiscoverExpander>,
    &Make<Operations::DiscoverExternalArrayController>,
    &Make<Operations::DiscoverHostBusAdapter>,
    &Make<Operations::DiscoverLogicalDrive>,
    &Make<Operations::DiscoverMirrorGroup>,
    &Make<Operations::DiscoverNonRavelinPhysicalDrive>,
    &Make<Operations::DiscoverParityGroup>,
    &Make<Operations::DiscoverPhy>,
    &Make<Operations::DiscoverPhysicalDrive>,
    &Make<Operations::DiscoverPorts>,
    &Make<Operations::DiscoverRemoteVolumes>,
    &Make<Operations::DiscoverSEP>,
    &Make<Operations::DiscoverSensors>,
    &Make<Operations::DiscoverServer>,
    &Make<Operations::DiscoverSlot>,
    &Make<Operations::DiscoverStorageEnclosure>,
    &Make<Operations::DiscoverStorageVolume>,
    &Make<Operations::DiscoverTapeDrive>,
    &Make<Operations::DiscoverTasks>,
    &Make<Operations::DiscoverUBMBackplane>,
    &Make<Operations::PhysicalDriveWriteDeferredUpdate>,
    &Make<Operations::ReadArrayControllerBootableStatus>,
    &Make<Operations::ReadArrayControllerInfo>,
    &Make<Operations::ReadArrayInfo>,
    &Make<Operations::ReadBMICCommand>,
    &Make<Operations::ReadDeviceLEDInfo>,
    &Make<Operations::ReadExpandRebuildInfo>,
    &Make<Operations::ReadExtendedInfo>,
    &Make<Operations::ReadLogicalDriveInfo>,
    &Make<Operations::ReadNVRAM>,
    &Make<Operations::ReadOFAStatus>,
    &Make<Operations::ReadPhysicalDriveInfo>,
    &Make<Operations::ReadPortInfo>,
    &Make<Operations::ReadSCSICommand>,
    &Make<Operations::ReadStorageEnclosureInfo>,
    &Make<Operations::RequeryPhysicalDevice>,
    &Make<Operations::SendATACommand>,
    &Make<Operations::SendSMPCommand>,
    &Make<Operations::SenseDeferredUpdate>,
    &Make<Operations::WriteAllowedControllerDiscovery>,
    &Make<Operations::WriteBMICCommand>,
    &Make<Operations::WriteBackgroundActivity>,
    &Make<Operations::WriteBusRescanType>,
    &Make<Operations::WriteCacheSettings>,
    &Make<Operations::WriteDeviceBlink>,
    &Make<Operations::WriteFlashArrayControllerFirmware>,
    &Make<Operations::WriteFlashBackplanePIC>,
    &Make<Operations::WriteFlashDriveVexlan>,
    &Make<Operations::WriteFlashFBWC>,
    &Make<Operations::WriteFlashNVRAM>,
    &Make<Operations::WriteFlashPhysicalDrive>,
    &Make<Operations::WriteFlashSEPFirmware>,
    &Make<Operations::WriteFlashSESFirmware>,
    &Make<Operations::WriteFlashTapeDrive>,
    &Make<Operations::WriteResetSEP>,
    &Make<Operations::WriteSCSICommand>,
    &Make<Operations::WriteSetCapabilityMask>,
    &Make<Operations::WriteSoftResetArrayController>,
    &Make<Operations::WriteStorageReenumerate>,
    &Make<Operations::WriteToggleActiveRomImage>,
};

TEST(OperationFrames, NamesAreUniqueAndStable) {
    // The fixed count makes an entry added to or dropped from the table fail here.
    EXPECT_EQ(allOperations.size(), 74u);
    std::set<std::string> names;
    for (auto make : allOperations) {
        OperationPtr first = make();
        OperationPtr second = make();
        // Two calls must give two objects, so the creator never hands out one shared instance.
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(first->GetOperationName(), second->GetOperationName());
        EXPECT_EQ(first->GetCategory(), second->GetCategory());
        // rfind with start position 0 returns 0 only when the name begins with the prefix; for
        // example "OPERATION_READ_NVRAM" gives 0, while a name without the prefix gives npos.
        EXPECT_EQ(first->GetOperationName().rfind("OPERATION_", 0), 0u);
        // insert returns false in .second when the name is already in the set, and the duplicate
        // name is printed with the failure.
        EXPECT_TRUE(names.insert(first->GetOperationName()).second) << first->GetOperationName();
    }
}

TEST(OperationFrames, FlashFramesNameCategoryAndKind) {
    // One expected frame per row: the operation, its name, its category and the value compared
    // with GetPassMask.
    struct Row {
        OperationPtr op;
        const char* name;
        int category;
        int kind;
    };
    // Four of these operations have category 1 and SenseDeferredUpdate has 0; all five share the
    // pass mask 7. SenseDeferredUpdate's name ends in _STATUS, unlike its type name.
    const std::vector<Row> rows = {
        {Make<Operations::WriteFlashArrayControllerFirmware>(),
         "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE", 1, 7},
        {Make<Operations::ReadNVRAM>(), "OPERATION_READ_NVRAM", 1, 7},
        {Make<Operations::SenseDeferredUpdate>(), "OPERATION_SENSE_DEFERRED_UPDATE_STATUS", 0, 7},
        {Make<Operations::PhysicalDriveWriteDeferredUpdate>(),
         "OPERATION_PHYSICAL_DRIVE_WRITE_DEFERRED_UPDATE", 1, 7},
        {Make<Operations::WriteFlashDriveVexlan>(), "OPERATION_WRITE_FLASH_DRIVE_VEXLAN", 1, 7},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.op->GetOperationName(), row.name);
        EXPECT_EQ(row.op->GetCategory(), row.category) << row.name;
        EXPECT_EQ(row.op->GetPassMask(), row.kind) << row.name;
        // Not built yet: never available, never a success.
        Core::FilterReturn verdict =
            Core::EvaluateOperationFilter(*row.op, Common::shared_ptr<Core::Device>());
        EXPECT_FALSE(verdict.IsAvailable()) << row.name;
    }
    // The flash frames that publish an argument schema of their own.
    EXPECT_NE(dynamic_cast<Core::CapabilityPublisher*>(Make<Operations::WriteResetSEP>().get()),
              nullptr);
    EXPECT_EQ(dynamic_cast<Core::CapabilityPublisher*>(
                  Make<Operations::WriteToggleActiveRomImage>().get()),
              nullptr);
}

} // namespace
