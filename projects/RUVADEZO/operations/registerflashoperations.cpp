/*
 * Declares which flash operations each device type offers and registers them once per process with
 * the registration table. A fixed row array pairs a device type and its per-schema operation list
 * with a creator for one operation class. RegisterFlashOperations hands the whole array to
 * RegisterAll, but only after RegisterFlashStatus has mapped one command status to the device
 * flash error status. One atomic flag guards both steps, so whichever of the two functions runs
 * first claims it. FlashRegistrationPairs reads the same array to report each row as a type and an
 * operation name.
 */
#include "projects/RUVADEZO/operations/registerflashoperations.h"

#include "projects/COMMANDMOD/core/commandstatus.h"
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
#include "projects/ZIVOZUDIZO/operations/registrationtable.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"
#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace Core {

namespace {

using namespace RegistrationTable;

// In call order.
const Registration registrations[] = {
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::WriteFlashArrayControllerFirmware>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::WriteFlashNVRAM>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List, &NewCreator<Operations::ReadNVRAM>,
     false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::WriteFlashFBWC>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::WriteFlashSEPFirmware>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::WriteToggleActiveRomImage>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::WriteSoftResetArrayController>, false},
    {Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
     &DeviceOperationRegistry<Schema::ArrayController>::List,
     &NewCreator<Operations::WriteBackgroundActivity>, false},
    {Interface::ZivozudIzo::HostBusAdapter::ATTR_VALUE_TYPE_HBA,
     &DeviceOperationRegistry<Schema::HostBusAdapter>::List,
     &NewCreator<Operations::WriteFlashSEPFirmware>, false},
    {Interface::ZivozudIzo::SEP::ATTR_VALUE_TYPE_SEP, &DeviceOperationRegistry<Schema::SEP>::List,
     &NewCreator<Operations::WriteFlashSEPFirmware>, false},
    {Interface::ZivozudIzo::SEP::ATTR_VALUE_TYPE_SEP, &DeviceOperationRegistry<Schema::SEP>::List,
     &NewCreator<Operations::WriteFlashSESFirmware>, false},
    {Interface::ZivozudIzo::SEP::ATTR_VALUE_TYPE_SEP, &DeviceOperationRegistry<Schema::SEP>::List,
     &NewCreator<Operations::WriteResetSEP>, false},
    {Interface::ZivozudIzo::SEP::ATTR_VALUE_TYPE_SEP, &DeviceOperationRegistry<Schema::SEP>::List,
     &NewCreator<Operations::WriteBackgroundActivity>, false},
    {Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::PhysicalDrive>::List,
     &NewCreator<Operations::WriteFlashDriveVexlan>, false},
    {Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::PhysicalDrive>::List,
     &NewCreator<Operations::WriteFlashPhysicalDrive>, false},
    {Interface::ZivozudIzo::TapeDrive::ATTR_VALUE_TYPE_TAPE_DRIVE,
     &DeviceOperationRegistry<Schema::TapeDrive>::List,
     &NewCreator<Operations::WriteFlashTapeDrive>, false},
    {Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::PhysicalDrive>::List,
     &NewCreator<Operations::SenseDeferredUpdate>, false},
    {Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::PhysicalDrive>::List,
     &NewCreator<Operations::PhysicalDriveWriteDeferredUpdate>, false},
    {Interface::ZivozudIzo::NonRavelinPhysicalDrive::ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::NonRavelinPhysicalDrive>::List,
     &NewCreator<Operations::WriteFlashPhysicalDrive>, false},
    {Interface::ZivozudIzo::NonRavelinPhysicalDrive::ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE,
     &DeviceOperationRegistry<Schema::NonRavelinPhysicalDrive>::List,
     &NewCreator<Operations::WriteBackgroundActivity>, false},
    {Interface::ZivozudIzo::StorageEnclosure::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE,
     &DeviceOperationRegistry<Schema::StorageEnclosure>::List,
     &NewCreator<Operations::WriteFlashBackplanePIC>, false},
};

} // namespace

// Builds one operation object per row through the row's creator, only to ask its name. The list
// therefore has exactly one pair per row in array order, 21 here, and repeats a type once for each
// of its operations: the array controller type appears eight times and the physical drive type
// four.
std::vector<std::pair<std::string, std::string>> FlashRegistrationPairs() {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Registration& row : registrations) {
        pairs.emplace_back(row.type, row.creator()->Create()->GetOperationName());
    }
    return pairs;
}

// Every call touches the same function-local flag, so the answer depends only on whether any
// earlier call, from any thread, has happened.
bool RegisterFlashStatus() {
    static std::atomic<bool> done{false};
    // The exchange sets the flag and returns its old value in one atomic step. Even with threads
    // racing, exactly one caller reads false and goes on to register; every other call, now or
    // later, returns false and registers nothing.
    if (done.exchange(true)) {
        return false;
    }
    // Maps the byte values 0x02, 0x05 and 0x2C, under any command status and any final byte, to
    // the device flash error status. That is the status ShouldResetSEPsAfterFlash looks for when
    // it judges a failed SEP flash.
    SCSIStatus::RegisterStatusName(SCSIStatus::AnyCommandStatus, 0x02, 0x05, 0x2C,
                                   SCSIStatus::AnyByte,
                                   Interface::QUORMod::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
    return true;
}

void RegisterFlashOperations() {
    // RegisterFlashStatus is the one-time gate here, so the table is registered at most once. A
    // caller that has already called RegisterFlashStatus directly has used up the gate, and this
    // call then registers nothing.
    if (!RegisterFlashStatus()) {
        return;
    }
    // Passes the whole array in one go, so offering another operation means adding a row above
    // together with its include.
    RegisterAll(registrations);
}

} // namespace Core
