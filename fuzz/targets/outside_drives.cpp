// The identification of a drive outside the RAID controllers, as discovery
// reads it through the drive's own SCSI, ATA or NVMe access: the standard
// inquiry, the supported VPD pages list, the device identification and unit
// serial number pages, the block device characteristics page or else the
// rigid disk geometry mode page (MODE SENSE page 4, for the rotation rate),
// READ CAPACITY (10) and (16); ATA IDENTIFY DEVICE; NVMe identify controller
// and namespace, natively or through the operating system's query.
// The input: one byte naming the road (bits 0-1: 0 SCSI, 1 SCSI of an NVMe
// drive, 2 ATA, 3 NVMe), then the answers (see answerStream.h).

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <string>

#include "fuzz/answerStream.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/ZIVOZUDIZO/operations/discovernonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace fuzz_outside_drives {

// The operating system's identify query has no stream argument: the target
// points it at the input for the run.
cpfuzz::AnswerStream* osAnswers = nullptr;

bool answerOsIdentify(const std::string&, bool, std::uint8_t* data4096) {
    std::uint32_t written = 0;
    return osAnswers != nullptr && osAnswers->next(data4096, 4096, written);
}

} // namespace fuzz_outside_drives

CP_FUZZ_TARGET(outside_drives) {
    namespace F = fuzz_outside_drives;
    if (size < 1)
        return 0;
    const unsigned road = data[0] & 3u;
    cpfuzz::DebugLogShare debugLog(size);
    cpfuzz::AnswerStream stream(data + 1, size - 1);
    Schema::PhysicalDrive drive("fuzz-drive", 0, 0, 0);
    switch (road) {
    case 0:
    case 1: {
        cpfuzz::StreamScsi scsi(stream);
        (void)Operations::IdentifyScsiDriveThrough(drive, scsi, road == 1);
        break;
    }
    case 2: {
        cpfuzz::StreamAta ata(stream);
        (void)Operations::IdentifyAtaDriveThrough(drive, ata);
        break;
    }
    default: {
        Schema::HostBusAdapter adapter("fuzz-adapter");
        cpfuzz::StreamNvme nvme(stream);
        F::osAnswers = &stream;
        (void)Operations::IdentifyNvmeDriveThrough(adapter, drive, nvme, "0\n0\n0\n0\nfuzz-node",
                                                   &F::answerOsIdentify);
        F::osAnswers = nullptr;
        break;
    }
    }
    return 0;
}
