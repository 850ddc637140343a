/*
 * Holds a fixed table that ties each device type to the operations offered on it, and hands that
 * table to RegisterAll on the first call to RegisterDeviceOperations. Each row gives the type
 * text, the function that returns that schema class's operation list, the function that makes a
 * new creator for the operation class, and the automatic flag. RegisterAll walks the rows from
 * first to last, registering the type with its list and then the operation, so row order is the
 * order in which operations are registered. One operation class can sit under several types, as
 * WriteDeviceBlink and ReadSCSICommand do, and each of those rows gets its own creator. After the
 * table, two SCSI status rows are added whose names come from the remote-volume interface.
 */
#include "projects/ZIVOZUDIZO/operations/registerdeviceoperations.h"

#include "projects/COMMANDMOD/core/commandstatus.h"
#include "projects/QUORMOD/core/vocabulary.h"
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
#include "projects/ZIVOZUDIZO/operations/registrationtable.h"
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
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/drivecage.h"
#include "projects/ZIVOZUDIZO/schema/expander.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/mirrorgroup.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/paritygroup.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/port.h"
#include "projects/ZIVOZUDIZO/schema/remotevolume.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "projects/ZIVOZUDIZO/schema/server.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "projects/ZIVOZUDIZO/schema/storagevolume.h"
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"
#include <atomic>

namespace Core {

namespace {

using namespace RegistrationTable;

// In call order.
const Registration registrations[] = {
    {Interface::ZivozudIzo::ModRoot::ATTR_VALUE_TYPE_MOD_ROOT,
     &DeviceOperationRegistry<Schema::ModRoot>::List,
     &NewCreator<Operations::DiscoverArrayController>, true},
    {Interface::ZivozudIzo::ModRoot::ATTR_VALUE_TYPE_MOD_ROOT,
     &DeviceOperationRegistry<Schema::ModRoot>::List,
     &NewCreator<Operations::DiscoverHostBusAdapter>, true},
    {Interface::ZivozudIzo::ModRoot::ATTR_VALUE_TYPE_MOD_ROOT,
     &DeviceOperationRegistry<Schema::ModRoot>::List,
     &NewCreator<Operations::WriteAllowedControllerDiscovery>, false},
    {Interface::ZivozudIzo::ModRoot::ATTR_VALUE_TYPE_MOD_ROOT,
     &DeviceOperationRegistry<Schema::ModRoot>::List, &NewCreator<Operations::WriteBusRescanType>,
     false},
    {Interface::ZivozudIzo::ModRoot::ATTR_VALUE_TYPE_MOD_ROOT,
     &DeviceOperationRegistry<Schema::ModRoot>::List,
     &NewCreator<Operations::WriteSetCapabilityMask>, false},
    {Interface::ZivozudIzo::ModRoot::ATTR_VALUE_TYPE_MOD_ROOT,
     &DeviceOperationRegistry<Schema::ModRoot>::List, &NewCreator<Operations::WriteCacheSettings>,
     false},
    {Interface::ZivozudIzo::ModRoot::ATTR_VALUE_TYPE_MOD_ROOT,
     &DeviceOperationRegistry<Schema::ModRoot>::List, &NewCreator<Operations::DiscoverServer>,
     false},
    {Interface::ZivozudIzo::Array::ATTR_VALUE_TYPE_ARRAY,
     &DeviceOperationRegistry<Schema::Array>::List, &NewCreator<Operations::ReadArrayInfo>, true},
    {Interface::ZivozudIzo::Array::ATTR_VALUE_TYPE_ARRAY,
     &DeviceOperationRegistry<Schema::Array>::List, &NewCreator<Operations::DiscoverLogicalDrive>,
     true},
    {Interface::ZivozudIzo::Array::ATTR_VALUE_TYPE_ARRAY,
     &DeviceOperationRegistry<Schema::Array>::List,
     &NewCreator<Operations::AssociationArrayPhysicalDrive>, true},
    {Interface::ZivozudIzo::Array::ATTR_VALUE_TYPE_ARRAY,
     &DeviceOperationRegistry<Schema::Array>::List, &NewCreator<Operations::WriteDeviceBlink>,
     false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::ReadArrayControllerInfo>, true},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::ReadArrayControllerBootableStatus>, true},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::DiscoverPorts>, true},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::DiscoverSensors>, true},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::DiscoverTasks>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::DiscoverArray>, true},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::DiscoverStorageEnclosure>, true},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::DiscoverExpander>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List, &NewCreator<Operations::DiscoverSEP>,
     false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::DiscoverPhysicalDrive>, true},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::DiscoverTapeDrive>, true},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::DiscoverExternalArrayController>, true},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::DiscoverRemoteVolumes>, true},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::DiscoverStorageVolume>, true},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::AssociationArrayControllerPhysicalDrive>, true},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::ReadDeviceLEDInfo>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::ReadBMICCommand>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::WriteCacheSettings>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::ReadSCSICommand>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::WriteSCSICommand>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::WriteDeviceBlink>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::WriteBMICCommand>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::WriteStorageReenumerate>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::RequeryPhysicalDevice>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::ReadOFAStatus>, false},
    {Interface::ZivozudIzo::DriveCage::ATTR_VALUE_TYPE_DRIVE_CAGE,
     &DeviceOperationRegistry<Schema::DriveCage>::List,
     &NewCreator<Operations::DiscoverPhysicalDrive>, true},
    {Interface::ZivozudIzo::DriveCage::ATTR_VALUE_TYPE_DRIVE_CAGE,
     &DeviceOperationRegistry<Schema::DriveCage>::List, &NewCreator<Operations::DiscoverTapeDrive>,
     true},
    {Interface::ZivozudIzo::DriveCage::ATTR_VALUE_TYPE_DRIVE_CAGE,
     &DeviceOperationRegistry<Schema::DriveCage>::List, &NewCreator<Operations::WriteDeviceBlink>,
     false},
    {Interface::ZivozudIzo::Expander::ATTR_VALUE_TYPE_EXPANDER,
     &DeviceOperationRegistry<Schema::Expander>::List, &NewCreator<Operations::DiscoverPhy>, false},
    {Interface::ZivozudIzo::Expander::ATTR_VALUE_TYPE_EXPANDER,
     &DeviceOperationRegistry<Schema::Expander>::List, &NewCreator<Operations::ReadSCSICommand>,
     false},
    {Interface::ZivozudIzo::Expander::ATTR_VALUE_TYPE_EXPANDER,
     &DeviceOperationRegistry<Schema::Expander>::List, &NewCreator<Operations::WriteSCSICommand>,
     false},
    {Interface::ZivozudIzo::Expander::ATTR_VALUE_TYPE_EXPANDER,
     &DeviceOperationRegistry<Schema::Expander>::List,
     &NewCreator<Operations::RequeryPhysicalDevice>, false},
    {Interface::ZivozudIzo::LogicalDrive::ATTR_VALUE_TYPE_LOGICAL_DRIVE,
     &DeviceOperationRegistry<Schema::LogicalDrive>::List,
     &NewCreator<Operations::ReadLogicalDriveInfo>, true},
    {Interface::ZivozudIzo::LogicalDrive::ATTR_VALUE_TYPE_LOGICAL_DRIVE,
     &DeviceOperationRegistry<Schema::LogicalDrive>::List,
     &NewCreator<Operations::ReadExpandRebuildInfo>, true},
    {Interface::ZivozudIzo::LogicalDrive::ATTR_VALUE_TYPE_LOGICAL_DRIVE,
     &DeviceOperationRegistry<Schema::LogicalDrive>::List,
     &NewCreator<Operations::DiscoverMirrorGroup>, true},
    {Interface::ZivozudIzo::LogicalDrive::ATTR_VALUE_TYPE_LOGICAL_DRIVE,
     &DeviceOperationRegistry<Schema::LogicalDrive>::List,
     &NewCreator<Operations::DiscoverParityGroup>, true},
    {Interface::ZivozudIzo::LogicalDrive::ATTR_VALUE_TYPE_LOGICAL_DRIVE,
     &DeviceOperationRegistry<Schema::LogicalDrive>::List, &NewCreator<Operations::ReadSCSICommand>,
     false},
    {Interface::ZivozudIzo::LogicalDrive::ATTR_VALUE_TYPE_LOGICAL_DRIVE,
     &DeviceOperationRegistry<Schema::LogicalDrive>::List,
     &NewCreator<Operations::WriteSCSICommand>, false},
    {Interface::ZivozudIzo::LogicalDrive::ATTR_VALUE_TYPE_LOGICAL_DRIVE,
     &DeviceOperationRegistry<Schema::LogicalDrive>::List,
     &NewCreator<Operations::WriteDeviceBlink>, false},
    {Interface::ZivozudIzo::MirrorGroup::ATTR_VALUE_TYPE_MIRROR_GROUP,
     &DeviceOperationRegistry<Schema::MirrorGroup>::List,
     &NewCreator<Operations::AssociationMirrorGroupPhysicalDrive>, true},
    {Interface::ZivozudIzo::ParityGroup::ATTR_VALUE_TYPE_PARITY_GROUP,
     &DeviceOperationRegistry<Schema::ParityGroup>::List,
     &NewCreator<Operations::AssociationParityGroupPhysicalDrive>, true},
    {Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::PhysicalDrive>::List,
     &NewCreator<Operations::ReadPhysicalDriveInfo>, true},
    {Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::PhysicalDrive>::List,
     &NewCreator<Operations::AssociationPhysicalDrivePhysicalDrive>, true},
    {Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::PhysicalDrive>::List,
     &NewCreator<Operations::AssociationMultiActuatorPhysicalDrive>, true},
    {Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::PhysicalDrive>::List, &NewCreator<Operations::DiscoverPhy>,
     false},
    {Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::PhysicalDrive>::List,
     &NewCreator<Operations::ReadExtendedInfo>, false},
    {Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::PhysicalDrive>::List,
     &NewCreator<Operations::WriteDeviceBlink>, false},
    {Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::PhysicalDrive>::List,
     &NewCreator<Operations::ReadSCSICommand>, false},
    {Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::PhysicalDrive>::List,
     &NewCreator<Operations::WriteSCSICommand>, false},
    {Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::PhysicalDrive>::List, &NewCreator<Operations::SendATACommand>,
     false},
    {Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::PhysicalDrive>::List,
     &NewCreator<Operations::RequeryPhysicalDevice>, false},
    {Interface::ZivozudIzo::TapeDrive::ATTR_VALUE_TYPE_TAPE_DRIVE,
     &DeviceOperationRegistry<Schema::TapeDrive>::List, &NewCreator<Operations::ReadSCSICommand>,
     false},
    {Interface::ZivozudIzo::TapeDrive::ATTR_VALUE_TYPE_TAPE_DRIVE,
     &DeviceOperationRegistry<Schema::TapeDrive>::List, &NewCreator<Operations::WriteSCSICommand>,
     false},
    {Interface::ZivozudIzo::TapeDrive::ATTR_VALUE_TYPE_TAPE_DRIVE,
     &DeviceOperationRegistry<Schema::TapeDrive>::List,
     &NewCreator<Operations::RequeryPhysicalDevice>, false},
    {Interface::ZivozudIzo::TapeDrive::ATTR_VALUE_TYPE_TAPE_DRIVE,
     &DeviceOperationRegistry<Schema::TapeDrive>::List, &NewCreator<Operations::DiscoverPhy>,
     false},
    {Interface::ZivozudIzo::NonRavelinPhysicalDrive::ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::NonRavelinPhysicalDrive>::List,
     &NewCreator<Operations::ReadExtendedInfo>, true},
    {Interface::ZivozudIzo::NonRavelinPhysicalDrive::ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::NonRavelinPhysicalDrive>::List,
     &NewCreator<Operations::SendATACommand>, false},
    {Interface::ZivozudIzo::NonRavelinPhysicalDrive::ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::NonRavelinPhysicalDrive>::List,
     &NewCreator<Operations::ReadSCSICommand>, false},
    {Interface::ZivozudIzo::NonRavelinPhysicalDrive::ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::NonRavelinPhysicalDrive>::List,
     &NewCreator<Operations::WriteSCSICommand>, false},
    {Interface::ZivozudIzo::Port::ATTR_VALUE_TYPE_PORT,
     &DeviceOperationRegistry<Schema::Port>::List, &NewCreator<Operations::AssociationPortDevice>,
     true},
    {Interface::ZivozudIzo::Port::ATTR_VALUE_TYPE_PORT,
     &DeviceOperationRegistry<Schema::Port>::List, &NewCreator<Operations::ReadPortInfo>, true},
    {Interface::ZivozudIzo::SEP::ATTR_VALUE_TYPE_SEP, &DeviceOperationRegistry<Schema::SEP>::List,
     &NewCreator<Operations::DiscoverPhy>, false},
    {Interface::ZivozudIzo::SEP::ATTR_VALUE_TYPE_SEP, &DeviceOperationRegistry<Schema::SEP>::List,
     &NewCreator<Operations::ReadSCSICommand>, false},
    {Interface::ZivozudIzo::SEP::ATTR_VALUE_TYPE_SEP, &DeviceOperationRegistry<Schema::SEP>::List,
     &NewCreator<Operations::WriteSCSICommand>, false},
    {Interface::ZivozudIzo::SEP::ATTR_VALUE_TYPE_SEP, &DeviceOperationRegistry<Schema::SEP>::List,
     &NewCreator<Operations::RequeryPhysicalDevice>, false},
    {Interface::ZivozudIzo::SEP::ATTR_VALUE_TYPE_SEP, &DeviceOperationRegistry<Schema::SEP>::List,
     &NewCreator<Operations::DiscoverUBMBackplane>, false},
    {Interface::ZivozudIzo::Expander::ATTR_VALUE_TYPE_EXPANDER,
     &DeviceOperationRegistry<Schema::Expander>::List, &NewCreator<Operations::SendSMPCommand>,
     false},
    {Interface::ZivozudIzo::StorageEnclosure::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE,
     &DeviceOperationRegistry<Schema::StorageEnclosure>::List,
     &NewCreator<Operations::DiscoverDriveCage>, true},
    {Interface::ZivozudIzo::StorageEnclosure::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE,
     &DeviceOperationRegistry<Schema::StorageEnclosure>::List,
     &NewCreator<Operations::DiscoverNonRavelinPhysicalDrive>, true},
    {Interface::ZivozudIzo::StorageEnclosure::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE,
     &DeviceOperationRegistry<Schema::StorageEnclosure>::List,
     &NewCreator<Operations::DiscoverExpander>, false},
    {Interface::ZivozudIzo::StorageEnclosure::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE,
     &DeviceOperationRegistry<Schema::StorageEnclosure>::List, &NewCreator<Operations::DiscoverSEP>,
     false},
    {Interface::ZivozudIzo::StorageEnclosure::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE,
     &DeviceOperationRegistry<Schema::StorageEnclosure>::List,
     &NewCreator<Operations::ReadStorageEnclosureInfo>, false},
    {Interface::ZivozudIzo::StorageEnclosure::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE,
     &DeviceOperationRegistry<Schema::StorageEnclosure>::List,
     &NewCreator<Operations::WriteDeviceBlink>, false},
    {Interface::ZivozudIzo::StorageEnclosure::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE,
     &DeviceOperationRegistry<Schema::StorageEnclosure>::List,
     &NewCreator<Operations::AssociationStorageEnclosurePort>, true},
    {Interface::ZivozudIzo::HostBusAdapter::ATTR_VALUE_TYPE_HBA,
     &DeviceOperationRegistry<Schema::HostBusAdapter>::List,
     &NewCreator<Operations::DiscoverStorageEnclosure>, true},
    {Interface::ZivozudIzo::HostBusAdapter::ATTR_VALUE_TYPE_HBA,
     &DeviceOperationRegistry<Schema::HostBusAdapter>::List,
     &NewCreator<Operations::DiscoverNonRavelinPhysicalDrive>, true},
    {Interface::ZivozudIzo::HostBusAdapter::ATTR_VALUE_TYPE_HBA,
     &DeviceOperationRegistry<Schema::HostBusAdapter>::List,
     &NewCreator<Operations::DiscoverStorageVolume>, true},
    {Interface::ZivozudIzo::StorageVolume::ATTR_VALUE_TYPE_STORAGE_VOLUME,
     &DeviceOperationRegistry<Schema::StorageVolume>::List,
     &NewCreator<Operations::AssociationStorageVolumeDevice>, true},
    {Interface::ZivozudIzo::StorageVolume::ATTR_VALUE_TYPE_STORAGE_VOLUME,
     &DeviceOperationRegistry<Schema::StorageVolume>::List,
     &NewCreator<Operations::DiscoverDiskExtent>, true},
    {Interface::ZivozudIzo::RemoteVolume::ATTR_VALUE_TYPE_REMOTE_VOLUME,
     &DeviceOperationRegistry<Schema::RemoteVolume>::List,
     &NewCreator<Operations::AssociationRemoteVolumeExternalController>, true},
    {Interface::ZivozudIzo::Server::ATTR_VALUE_TYPE_SERVER,
     &DeviceOperationRegistry<Schema::Server>::List, &NewCreator<Operations::DiscoverSlot>, false},
};

} // namespace

// The table and the two status names sit behind one guard, so neither part can run twice, and the
// table always runs before the status names.
void RegisterDeviceOperations() {
    // A function-local static is set to false once, lives for the whole program and is shared by
    // every caller; it is the only state this function keeps.
    static std::atomic<bool> done{false};
    // exchange stores true and returns the value held before, in one atomic step. The first call
    // sees false and goes on, and every later call sees true and returns. When several threads
    // call at once, exactly one gets false. The others return straight away without waiting for
    // that thread to finish registering.
    if (done.exchange(true)) {
        return;
    }
    // For each row, RegisterAll registers the type text with its class list and then calls the
    // row's creator function. That makes a fresh creator per row even when a class repeats, as
    // DiscoverPhy does under Expander, PhysicalDrive, TapeDrive and SEP. RegisterOperationType is
    // called once per row, not once per type, so PhysicalDrive with its ten rows goes through it
    // ten times. Rows of one type need not be adjacent: the Expander SendSMPCommand row follows
    // the SEP rows. The automatic flag is passed unchanged; under ModRoot only
    // DiscoverArrayController and DiscoverHostBusAdapter pass true.
    RegisterAll(registrations);
    // This runs after the whole table and only on the first call. It passes
    // SCSIStatus::AnyCommandStatus first and SCSIStatus::AnyByte last, with three fixed bytes
    // between them, and pairs them with a status name from the RemoteVolume interface.
    SCSIStatus::RegisterStatusName(
        SCSIStatus::AnyCommandStatus, 0x02, 0x05, 0x24, SCSIStatus::AnyByte,
        Interface::ZivozudIzo::RemoteVolume::ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB);
    // This has the same shape as the call above. Only the fourth argument and the name differ, so
    // that one byte alone tells the two rows apart. Any further status name belongs inside this
    // guarded body so that it is added only once.
    SCSIStatus::RegisterStatusName(
        SCSIStatus::AnyCommandStatus, 0x02, 0x05, 0x26, SCSIStatus::AnyByte,
        Interface::ZivozudIzo::RemoteVolume::ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST);
}

} // namespace Core
