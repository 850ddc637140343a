// The log pages of a drive, read the three ways the library knows: SCSI LOG
// SENSE pages (supported pages, wear level, solid state media, background
// scan, informational exceptions), ATA logs, and the NVMe health log with
// its fallbacks. The input is the answers in the order the commands are sent
// (see answerStream.h).

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <string>

#include "fuzz/answerStream.h"
#include "projects/ZIVOZUDIZO/operations/readextendedinfo.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

CP_FUZZ_TARGET(drive_logs) {
    cpfuzz::DebugLogShare debugLog(size);
    cpfuzz::AnswerStream stream(data, size);
    cpfuzz::StreamScsi scsi(stream);
    cpfuzz::StreamAta ata(stream);
    cpfuzz::StreamNvme nvme(stream);

    Schema::PhysicalDrive scsiDrive("fuzz-scsi", 0, 0, 0);
    Operations::ReadExtendedInfo::ReadSCSIExtendedInfo(scsiDrive, scsi);

    Schema::PhysicalDrive ataDrive("fuzz-ata", 1, 0, 0);
    Operations::ReadExtendedInfo::ReadATAExtendedInfo(ataDrive, ata);

    Schema::PhysicalDrive nvmeDrive("fuzz-nvme", 2, 0, 0);
    Schema::PhysicalDrive controller("fuzz-controller", 3, 0, 0);
    const Operations::NvmeHealthLogQuery query = [&stream](const std::string&, std::uint8_t* log) {
        std::uint32_t written = 0;
        return stream.next(log, 512, written);
    };
    Operations::ReadExtendedInfo::ReadNVMeExtendedInfo(nvmeDrive, nvme, scsi, query, &controller);
    return 0;
}
