// The windows build holds the pass-through and query layouts against the
// SDK's own definitions. The NVMe miniport's request has no SDK header and
// rests on the offset checks beside its definition.
#ifdef _WIN32
#include <windows.h>

#include <winioctl.h>

#include <ntddscsi.h>

#include "projects/SYSMOD/core/atacommandhandler.h"
#include "projects/SYSMOD/core/scsicommandhandler.h"
#include "projects/SYSMOD/core/windowsnvme.h"

#include <cstddef>

namespace Interface {
namespace SysMod {

// Fails the build when a field of the project's record lies at a different offset than the same
// field of the SDK record, and the message names both record and field. Inside SysMod the
// unqualified name finds the project's own declaration first, while the :: prefix forces the
// global SDK declaration.
#define CP_SAME_FIELD(ours, theirs, field)                                                         \
    static_assert(offsetof(ours, field) == offsetof(::theirs, field), #theirs "." #field)

// The size check catches a record that gained or lost a trailing member even when every listed
// field still lines up. The field checks then catch members that moved inside a record of the
// right size.
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == sizeof(::SCSI_PASS_THROUGH_DIRECT), "SPTD");
CP_SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, SCSI_PASS_THROUGH_DIRECT, Length);
CP_SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, SCSI_PASS_THROUGH_DIRECT, ScsiStatus);
CP_SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, SCSI_PASS_THROUGH_DIRECT, PathId);
CP_SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, SCSI_PASS_THROUGH_DIRECT, TargetId);
CP_SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, SCSI_PASS_THROUGH_DIRECT, Lun);
CP_SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, SCSI_PASS_THROUGH_DIRECT, CdbLength);
CP_SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, SCSI_PASS_THROUGH_DIRECT, SenseInfoLength);
CP_SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, SCSI_PASS_THROUGH_DIRECT, DataIn);
CP_SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, SCSI_PASS_THROUGH_DIRECT, DataTransferLength);
CP_SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, SCSI_PASS_THROUGH_DIRECT, TimeOutValue);
CP_SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, SCSI_PASS_THROUGH_DIRECT, DataBuffer);
CP_SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset);
CP_SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, SCSI_PASS_THROUGH_DIRECT, Cdb);

// The ATA record gets the same size and field checks. The offsets of the two task files pin where
// each register block starts inside it.
static_assert(sizeof(ATA_PASS_THROUGH_DIRECT) == sizeof(::ATA_PASS_THROUGH_DIRECT), "APTD");
CP_SAME_FIELD(ATA_PASS_THROUGH_DIRECT, ATA_PASS_THROUGH_DIRECT, Length);
CP_SAME_FIELD(ATA_PASS_THROUGH_DIRECT, ATA_PASS_THROUGH_DIRECT, AtaFlags);
CP_SAME_FIELD(ATA_PASS_THROUGH_DIRECT, ATA_PASS_THROUGH_DIRECT, PathId);
CP_SAME_FIELD(ATA_PASS_THROUGH_DIRECT, ATA_PASS_THROUGH_DIRECT, TargetId);
CP_SAME_FIELD(ATA_PASS_THROUGH_DIRECT, ATA_PASS_THROUGH_DIRECT, Lun);
CP_SAME_FIELD(ATA_PASS_THROUGH_DIRECT, ATA_PASS_THROUGH_DIRECT, DataTransferLength);
CP_SAME_FIELD(ATA_PASS_THROUGH_DIRECT, ATA_PASS_THROUGH_DIRECT, TimeOutValue);
CP_SAME_FIELD(ATA_PASS_THROUGH_DIRECT, ATA_PASS_THROUGH_DIRECT, DataBuffer);
CP_SAME_FIELD(ATA_PASS_THROUGH_DIRECT, ATA_PASS_THROUGH_DIRECT, PreviousTaskFile);
CP_SAME_FIELD(ATA_PASS_THROUGH_DIRECT, ATA_PASS_THROUGH_DIRECT, CurrentTaskFile);

// Both SDK records, the property query sent down and the protocol data descriptor that comes back,
// must begin their protocol-specific part where the project's query buffer has ProtocolSpecific.
// That lets one buffer be filled as a query and then read back as a descriptor.
static_assert(offsetof(STORAGE_PROTOCOL_QUERY_BUFFER, ProtocolSpecific) ==
                  offsetof(::STORAGE_PROPERTY_QUERY, AdditionalParameters),
              "STORAGE_PROPERTY_QUERY.AdditionalParameters");
static_assert(offsetof(STORAGE_PROTOCOL_QUERY_BUFFER, ProtocolSpecific) ==
                  offsetof(::STORAGE_PROTOCOL_DATA_DESCRIPTOR, ProtocolSpecificData),
              "STORAGE_PROTOCOL_DATA_DESCRIPTOR.ProtocolSpecificData");
// kProtocolDataDescriptorSize is the project's own number for the descriptor's length, and it must
// equal the SDK's sizeof.
static_assert(sizeof(::STORAGE_PROTOCOL_DATA_DESCRIPTOR) == kProtocolDataDescriptorSize,
              "STORAGE_PROTOCOL_DATA_DESCRIPTOR size");
// The protocol-specific block is checked by total size first, then field by field, since its
// offset and length fields locate the returned data.
static_assert(sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA) == sizeof(::STORAGE_PROTOCOL_SPECIFIC_DATA),
              "STORAGE_PROTOCOL_SPECIFIC_DATA");
CP_SAME_FIELD(STORAGE_PROTOCOL_SPECIFIC_DATA, STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolType);
CP_SAME_FIELD(STORAGE_PROTOCOL_SPECIFIC_DATA, STORAGE_PROTOCOL_SPECIFIC_DATA, DataType);
CP_SAME_FIELD(STORAGE_PROTOCOL_SPECIFIC_DATA, STORAGE_PROTOCOL_SPECIFIC_DATA,
              ProtocolDataRequestValue);
CP_SAME_FIELD(STORAGE_PROTOCOL_SPECIFIC_DATA, STORAGE_PROTOCOL_SPECIFIC_DATA,
              ProtocolDataRequestSubValue);
CP_SAME_FIELD(STORAGE_PROTOCOL_SPECIFIC_DATA, STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataOffset);
CP_SAME_FIELD(STORAGE_PROTOCOL_SPECIFIC_DATA, STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataLength);
CP_SAME_FIELD(STORAGE_PROTOCOL_SPECIFIC_DATA, STORAGE_PROTOCOL_SPECIFIC_DATA,
              FixedProtocolReturnData);
// Property id and protocol type are compared with the SDK's enumerators, so a query built from the
// project's constants names the same property and protocol.
static_assert(kStorageAdapterProtocolSpecificProperty == ::StorageAdapterProtocolSpecificProperty,
              "StorageAdapterProtocolSpecificProperty");
static_assert(kProtocolTypeNvme == ::ProtocolTypeNvme, "ProtocolTypeNvme");

// The project's ioctl numbers must equal the SDK's macros, or the Windows build stops here.
static_assert(kIoctlScsiPassThroughDirect == IOCTL_SCSI_PASS_THROUGH_DIRECT,
              "IOCTL_SCSI_PASS_THROUGH_DIRECT");
static_assert(kIoctlAtaPassThroughDirect == IOCTL_ATA_PASS_THROUGH_DIRECT,
              "IOCTL_ATA_PASS_THROUGH_DIRECT");
static_assert(kIoctlScsiRescanBus == IOCTL_SCSI_RESCAN_BUS, "IOCTL_SCSI_RESCAN_BUS");
static_assert(kIoctlStorageQueryProperty == IOCTL_STORAGE_QUERY_PROPERTY,
              "IOCTL_STORAGE_QUERY_PROPERTY");

#undef CP_SAME_FIELD

} // namespace SysMod
} // namespace Interface
#endif
