#pragma once

// The attributes of one controller port, taken from the controller's
// subsystem-information answer (BMIC 0x66) and parameters answer (BMIC 0x64).
// The port discovery calls them for a new port; the port information read
// calls them again with fresh answers to refresh an existing one, so each
// gives the same attributes either way.

#include <cstddef>
#include <cstdint>

#include "projects/QUORMOD/core/device.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace Operations {

// The answer has room for eight ports of each kind; a larger count reported
// by the controller is taken as eight.
constexpr std::size_t kMaxPortsPerKind = 8;

// The 32-byte record of internal port n or external port n (empty when it
// lies outside the answer).
AnswerView PortRecord(const AnswerView& subsystem, bool internal, std::size_t n);

// SAS address, connection number, and (with mixed mode supported) the port's
// current and pending modes, mode support, mode change and boot flag. The
// identify answer is not read. Without mixed mode the connection number is
// the port index.
void PublishPortModes(Schema::ArrayController& controller, Core::Device& port,
                      const AnswerView& record, const AnswerView& identify,
                      const AnswerView& parameters, std::uint8_t portIndex);
// The highest phy rate that the port allows.
void PublishPortPhyRateLimit(Core::Device& port, const AnswerView& subsystem, bool internal,
                             std::size_t portNumber);
// Clears the port's managed-cable attributes, then sets those of the cable
// of external port j that the answer reports.
void PublishManagedCableInfo(Schema::ArrayController& controller, Core::Device& port,
                             const AnswerView& subsystem, std::size_t externalPort);
// The number of phys of the port (the set bits of its phy map).
void PublishPortPhyCount(Core::Device& port, const AnswerView& subsystem, std::size_t portNumber,
                         bool internal);

} // namespace Operations
