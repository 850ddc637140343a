#pragma once

// The drive-level publishers of the physical drive information visit, each
// turning one controller answer into a group of the drive's attributes, and
// the marketed capacity and location hint read from attributes the drive
// already carries. Every answer is read through an AnswerView, and only
// inside the bytes the controller returned.

#include <string>

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

// "ATTR_NAME_MASKED_FROM_HBA_HAS_RIS" and "ATTR_NAME_DRIVE_EXPOSED_TO_OS";
// a missing controller counts as one without any capability.
void PublishDriveExposure(const AnswerView& identify, Common::shared_ptr<Core::Device> controller,
                          Schema::PhysicalDrive& drive);
// SKU and part number (BMIC 0x84), set even when empty, when the controller
// supports extended drive data and the record says the drive has some.
void PublishExtendedDriveData(Schema::PhysicalDrive& drive, const AnswerView& identify,
                              Common::shared_ptr<Core::Device> controller);
// The NVMe SMART / health log (the first 512 bytes of the BMIC 0xAA answer)
// and the extended SMART log (the next 512). A field the answer does not
// hold is not published.
void PublishNVMeHealthLog(Schema::PhysicalDrive& drive, const AnswerView& answer);
void PublishNVMeExtendedHealthLog(Schema::PhysicalDrive& drive, const AnswerView& answer);
// Monitoring-and-performance statistics (BMIC 0xA0) of a stamped drive.
void PublishMNPStatistics(Common::shared_ptr<Core::Device> controller, Schema::PhysicalDrive& drive,
                          const AnswerView& identify);

// The marketing block count of the drive as decimal text, or the empty text
// (nothing to publish): without "ATTR_NAME_TOTAL_BLOCKS", with a block size
// of 0, a total that is not a number, or a result beyond 64 bits.
std::string GetMarketedDriveCapacity(Core::Device& drive);
// "ATTR_VALUE_LOCATION_HINT_*" for the drive behind that controller.
std::string GetLocationHint(Common::shared_ptr<Core::Device> controller, Core::Device& drive);

} // namespace Operations
