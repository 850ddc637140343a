/*
 * Decodes each entry of the machine file's disks list into an OsDisk and answers the
 * DeviceIoControl requests sent to it. DisksSection builds every disk at load and indexes it by
 * its lower-cased path, so a lookup ignores case. OsDisk::control picks a handler by control code.
 * SCSI pass-through goes to the disk's ScsiDevice, except that LOG SENSE to an NVMe drive without
 * its own log pages goes to the translation layer. ATA pass-through and the storage query are
 * answered only when the entry has the matching part.
 */
#include "sim/devices/OsDisk.h"

#include "platform/DeviceIo.h"
#include "projects/SYSMOD/core/atacommandhandler.h"
#include "projects/SYSMOD/core/scsicommandhandler.h"
#include "projects/SYSMOD/core/windowsnvme.h"
#include "sim/devices/AtaDevice.h"
#include "sim/devices/NvmeInterface.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace sim {
namespace devices {

using namespace Interface::SysMod;

namespace {

// The request's 64-bit address field is used as a pointer into the caller's memory, so data is
// read and written in place, not through the system buffer.
std::uint8_t* pointerOf(std::uint64_t address) {
    return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

// LOG SENSE to an NVMe drive, answered by the translation layer.
ScsiOutcome nvmeLogSense(const NvmeDrive& drive, const ScsiCommand& c) {
    // Only the low six bits of CDB byte 2 select the page; the top two bits are dropped. A page
    // the layer does not build comes back empty and fails with a check condition.
    const std::vector<std::uint8_t> page = nvmeLogSensePage(drive, c.cdb[2] & 0x3F);
    if (page.empty())
        return ScsiDevice::checkCondition(0x05, 0x24, 0);
    // The allocation length is CDB bytes 7 and 8, big-endian: 0x01 0x00 allows 256 bytes.
    return ScsiDevice::dataIn(c, page, std::uint32_t(c.cdb[7]) << 8 | c.cdb[8]);
}

// translated: the NVMe drive whose LOG SENSE the port driver translates;
// null when the device answers it.
std::uint32_t scsiPassThrough(ScsiDevice& device, const NvmeDrive* translated,
                              const std::uint8_t* address, std::uint8_t* buffer, std::uint32_t size,
                              std::uint32_t& returned) {
    SCSI_PASS_THROUGH_DIRECT s;
    if (size < sizeof s)
        return platform::kDeviceErrorInvalidParameter;
    std::memcpy(&s, buffer, sizeof s);
    // The sense area is checked as an offset no greater than size and a length no greater than
    // size minus that offset, so the sum cannot wrap past the system buffer.
    if (s.Length != sizeof s || s.CdbLength > sizeof s.Cdb ||
        (s.DataTransferLength && !s.DataBuffer) || s.SenseInfoOffset > size ||
        s.SenseInfoLength > size - s.SenseInfoOffset)
        return platform::kDeviceErrorInvalidParameter;
    ScsiCommand c;
    c.cdb = s.Cdb;
    c.cdbLength = s.CdbLength;
    c.dataIn = s.DataIn == kScsiIoctlDataIn;
    c.dataOut = s.DataIn == kScsiIoctlDataOut;
    c.data = pointerOf(s.DataBuffer);
    c.dataLength = s.DataTransferLength;
    // Only a LOG SENSE CDB of at least 10 bytes is diverted; every other command to a translated
    // NVMe disk still reaches the device.
    const bool logSense = c.cdbLength >= 10 && c.cdb[0] == 0x4D;
    const ScsiOutcome o = translated && logSense ? nvmeLogSense(*translated, c) : device.execute(c);
    s.ScsiStatus = o.status;
    s.DataTransferLength = o.transferred;
    // The port driver reports the unit's address on its bus.
    s.PathId = address[0];
    s.TargetId = address[1];
    s.Lun = address[2];
    // Sense is cut to the room the caller gave: 18 bytes of sense with SenseInfoLength 14 copies
    // 14.
    const std::uint8_t senseLength =
        static_cast<std::uint8_t>(std::min<std::size_t>(o.sense.size(), s.SenseInfoLength));
    if (senseLength)
        std::memcpy(buffer + s.SenseInfoOffset, o.sense.data(), senseLength);
    s.SenseInfoLength = senseLength;
    std::memcpy(buffer, &s, sizeof s);
    // With sense data, the returned length runs to its end; with none, it covers the structure
    // alone.
    returned = senseLength ? s.SenseInfoOffset + senseLength : static_cast<std::uint32_t>(sizeof s);
    return 0;
}

std::uint32_t ataPassThrough(const AtaDrive& drive, std::uint8_t* buffer, std::uint32_t size,
                             std::uint32_t& returned) {
    ATA_PASS_THROUGH_DIRECT a;
    if (size < sizeof a)
        return platform::kDeviceErrorInvalidParameter;
    std::memcpy(&a, buffer, sizeof a);
    if (a.Length != sizeof a || (a.DataTransferLength && !a.DataBuffer))
        return platform::kDeviceErrorInvalidParameter;
    const bool dataIn = (a.AtaFlags & kAtaFlagsDataIn) != 0;
    // The task file registers go in as the request holds them and are replaced by the drive's; the
    // flag bit alone sets the data direction.
    const AtaOutcome o = executeAtaCommand(drive, a.CurrentTaskFile, pointerOf(a.DataBuffer),
                                           a.DataTransferLength, dataIn);
    std::memcpy(a.CurrentTaskFile, o.taskFile, sizeof a.CurrentTaskFile);
    a.DataTransferLength = o.transferred;
    std::memcpy(buffer, &a, sizeof a);
    returned = sizeof a;
    return 0;
}

// Lowers ASCII letters only; all other bytes are kept, so paths compare exactly apart from A–Z
// case.
std::string osDiskLower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

const std::size_t DisksSection::kSlot = registerSection<DisksSection>();

DisksSection::DisksSection(const SectionSource& source) {
    for (const Fields& entry : source.list()) {
        disks.emplace_back(new OsDisk(entry));
        OsDisk* d = disks.back().get();
        // A second disk whose path matches an earlier one, ignoring case, fails the load.
        if (!byPath.emplace(osDiskLower(d->path()), d).second)
            entry.fail("path", "names a device path that an earlier disk has");
    }
}

OsDisk* DisksSection::find(const std::string& path) const {
    auto it = byPath.find(osDiskLower(path));
    return it == byPath.end() ? nullptr : it->second;
}

OsDisk::OsDisk(const Fields& f) {
    if (!f.has("path"))
        f.fail("path", "is required");
    devicePath = f.text("path");
    openFailure = static_cast<std::uint32_t>(f.child("faults").number("openError", 0, 0xFFFFFFFF));
    // The loop copies as many numbers as come back into path, target and LUN in order; any not
    // filled stay 0.
    const std::vector<std::uint64_t> address = f.numbers("scsiAddress", 3, 255);
    for (std::size_t i = 0; i < address.size(); ++i)
        scsiAddress[i] = static_cast<std::uint8_t>(address[i]);
    hasNvme = f.has("nvme");
    if (hasNvme)
        nvme = readNvmeDrive(f.child("nvme"));
    // Log pages the file gives are the disk's own answers.
    translateLogSense = hasNvme && !f.child("pages").given("log");
    hasAta = f.has("ata");
    if (hasAta) {
        ata = readAtaDrive(f.child("ata"));
        device.reset(new AtaDevice(f));
    } else {
        device.reset(new ScsiDevice(f, 0x00));
    }
}

std::uint32_t OsDisk::control(std::uint32_t controlCode, std::uint8_t* buffer, std::uint32_t size,
                              std::uint32_t& returned) {
    returned = 0;
    // SCSI pass-through is served for every disk; ATA pass-through and the storage query fall
    // through to invalid function when the entry has no ata or nvme part.
    if (controlCode == kIoctlScsiPassThroughDirect)
        return scsiPassThrough(*device, translateLogSense ? &nvme : nullptr, scsiAddress, buffer,
                               size, returned);
    if (controlCode == kIoctlAtaPassThroughDirect && hasAta)
        return ataPassThrough(ata, buffer, size, returned);
    if (controlCode == Interface::SysMod::kIoctlStorageQueryProperty && hasNvme)
        return answerStorageQuery(nvme, buffer, size, returned);
    return platform::kDeviceErrorInvalidFunction;
}

} // namespace devices
} // namespace sim
