#pragma once

// The port records of the subsystem-information answer (BMIC 0x66) and the
// controller-parameters steps that the modes, parameters and subsystem
// publishers share.
//
// A port record is 32 bytes: the SAS address at +0, the connection number at
// +8, the port's mode code at +9 (0 RAID, 1 HBA, 2 mixed, 0xFF none) and its
// support flags at +10 (0x01 RAID, 0x02 HBA, 0x04 mixed). Internal port i
// starts at 708 + 32·i, external port j at 964 + 32·j; the counts are the
// bytes at 492 and 493. The counts come from the device, so a walk ends at the
// first record whose byte would lie beyond the answer.

#include <cstddef>
#include <cstdint>
#include <string>

#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace Operations {

struct PortRecordLayout {
    static constexpr std::size_t kInternalCountAt = 492;
    static constexpr std::size_t kExternalCountAt = 493;
    static constexpr std::size_t kInternalAt = 708;
    static constexpr std::size_t kExternalAt = 964;
    static constexpr std::size_t kSize = 32;
    static constexpr std::size_t kSasAddress = 0;
    static constexpr std::size_t kConnection = 8;
    static constexpr std::size_t kMode = 9;
    static constexpr std::size_t kFlags = 10;
};

// How many records of a group (external when `external`) have the byte at
// `field` inside the answer: the stated count, cut at the first record that
// would reach past the buffer.
std::size_t ReadablePortRecords(const AnswerView& subsystem, bool external, std::size_t field);
// The byte at `field` of record k of a group.
std::uint8_t PortRecordByte(const AnswerView& subsystem, bool external, std::size_t k,
                            std::size_t field);

// The identify record holds the controller mode byte at 292.
bool IdentifyControllerHasControllerMode(const AnswerView& identify);

// Steps of the controller-parameters publisher: the controller mode derived
// from the port modes, and the port-mode change status.
void PublishControllerModeFromPorts(Schema::ArrayController& controller,
                                    const AnswerView& subsystem);
void PublishPortModeChangeStatus(Schema::ArrayController& controller, const AnswerView& parameters);

// Drive write cache policies. Kind 0..5 (SAS, SATA, NVMe; hard disk, SSD)
// and state 0 configured, 1 unconfigured, 2 HBA, found from a policy name.
int DwcPolicyDriveKind(const std::string& name);
int DwcPolicyDriveState(const std::string& name);
// The value text of a policy name from the six policy bytes.
std::string DwcPolicyValue(const std::string& name, const std::uint8_t* policies);
void PublishDriveWriteCachePolicies(Schema::ArrayController& controller,
                                    const AnswerView& parameters, const AnswerView& identify,
                                    std::uint32_t logicalDrives);

std::string ExpandPriorityValue(std::uint32_t logicalDrives, std::uint8_t code);
std::string RebuildPriorityValue(bool rapid, std::uint32_t logicalDrives, std::uint8_t code);

} // namespace Operations
