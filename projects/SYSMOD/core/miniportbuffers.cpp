#include "projects/SYSMOD/core/miniportbuffers.h"

// The windows build holds the layouts against the SDK's own definitions where
// its headers have them. SCSI_REQUEST_BLOCK lives in a driver-kit header that
// needs the kernel headers, and the CSMI and vendor buffers have no SDK header;
// those rest on the offset checks beside their definitions.
#ifdef _WIN32
#include <windows.h>

#include <winioctl.h>

#include <ntddscsi.h>

namespace Interface {
namespace SysMod {

static_assert(sizeof(SRB_IO_CONTROL) == sizeof(::SRB_IO_CONTROL), "SRB_IO_CONTROL size");
static_assert(offsetof(SRB_IO_CONTROL, HeaderLength) == offsetof(::SRB_IO_CONTROL, HeaderLength),
              "SRB_IO_CONTROL.HeaderLength");
static_assert(offsetof(SRB_IO_CONTROL, Signature) == offsetof(::SRB_IO_CONTROL, Signature),
              "SRB_IO_CONTROL.Signature");
static_assert(offsetof(SRB_IO_CONTROL, Timeout) == offsetof(::SRB_IO_CONTROL, Timeout),
              "SRB_IO_CONTROL.Timeout");
static_assert(offsetof(SRB_IO_CONTROL, ControlCode) == offsetof(::SRB_IO_CONTROL, ControlCode),
              "SRB_IO_CONTROL.ControlCode");
static_assert(offsetof(SRB_IO_CONTROL, ReturnCode) == offsetof(::SRB_IO_CONTROL, ReturnCode),
              "SRB_IO_CONTROL.ReturnCode");
static_assert(offsetof(SRB_IO_CONTROL, Length) == offsetof(::SRB_IO_CONTROL, Length),
              "SRB_IO_CONTROL.Length");
static_assert(kIoctlScsiMiniport == IOCTL_SCSI_MINIPORT, "IOCTL_SCSI_MINIPORT");

} // namespace SysMod
} // namespace Interface
#endif
