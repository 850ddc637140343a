#pragma once

// The SEP and backplane part of an enclosure's bus-parameters record, turned
// into attributes of the enclosure: SEP count, the first SEP's backplane
// management, and the backplane microcontroller (PIC or UBM) with its
// versions and names. Both the enclosure read and the enclosure discovery
// call it with the record they hold.

#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMON/copyptr.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"

namespace Operations {

// Publishes only (never removes): a caller that wants a condition that has
// ended to leave no attribute removes the attributes first. The controller
// may be empty; then the UBM version and programming capabilities are left
// out.
void PublishSEPBackplaneInfo(Core::Device& device,
                             const Common::copy_ptr<_SENSE_BUS_PARAMETERS>& record,
                             Common::shared_ptr<Core::Device> controller);

} // namespace Operations
