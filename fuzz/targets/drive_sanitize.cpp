// The answers a drive's sanitize capabilities and erase status are read
// from: through the controller, the identify physical drive record and the
// erase status words; straight from a SAS drive, the supported VPD pages
// list, the sanitize VPD page and, without it, REPORT SUPPORTED OPERATION
// CODES for each SANITIZE service action, then REQUEST SENSE; straight from
// a SATA drive, the log directory, the sanitize log page, IDENTIFY DEVICE
// and the SANITIZE STATUS EXT registers.
// The input: one byte naming the road (bits 0-1: 0 through the controller,
// 1 a SAS drive, 2 a SATA drive, 3 the controller road with the identify
// record taken from the input; bit 2: a solid-state drive), then the
// answers (see answerStream.h). A command without data takes its answer as
// the returned ATA registers (11 bytes) and the sense response code.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/answerStream.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/operations/sanitize.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/server.h"

namespace fuzz_drive_sanitize {

namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

class SanitizeStreamController : public Schema::ArrayController {
public:
    explicit SanitizeStreamController(cpfuzz::AnswerStream& stream)
        : Schema::ArrayController("fuzz", 32, 128, "K"), stream(stream) {}
    using ConcreteSCSIDevice::Send;
    bool Send(BmicCommand& command) override {
        auto& r = command.GetRequest();
        std::uint32_t written = 0;
        const bool in = r.transferKind == BmicCommand::KindIn;
        const bool ok = stream.next(in ? r.data : nullptr, in ? r.dataLength : 0, written);
        r.lowLevelStatus = ok ? 0 : 1;
        return ok;
    }

private:
    cpfuzz::AnswerStream& stream;
};

class SanitizeStreamDrive : public Schema::PhysicalDrive {
public:
    explicit SanitizeStreamDrive(cpfuzz::AnswerStream& stream)
        : Schema::PhysicalDrive("fuzz-drive", 3, 0, 0), stream(stream) {}
    using BMICForwardDevice::Send;
    bool Send(ScsiCommand& command) override {
        auto& r = command.GetRequest();
        std::uint32_t written = 0;
        const bool in = r.transferKind == 0;
        const bool ok = stream.next(in ? r.data : nullptr, in ? r.dataLength : 0, written);
        r.lowLevelStatus = ok ? 0 : 1;
        return ok;
    }
    bool Send(ATACommand& command) override {
        auto& r = command.GetRequest();
        std::uint32_t written = 0;
        if (r.transferKind == 0 && r.data != nullptr && r.dataLength != 0) {
            const bool ok = stream.next(r.data, r.dataLength, written);
            r.lowLevelStatus = ok ? 0 : 1;
            return ok;
        }
        std::uint8_t registers[sizeof r.returnedTaskFile + 1] = {};
        const bool ok = stream.next(registers, sizeof registers, written);
        std::memcpy(r.returnedTaskFile, registers, sizeof r.returnedTaskFile);
        r.senseResponseCode = registers[sizeof r.returnedTaskFile];
        r.lowLevelStatus = ok ? 0 : 1;
        return ok && (registers[0] & 0x04) == 0;
    }

private:
    cpfuzz::AnswerStream& stream;
};

void SetSanitizeText(Core::Device& device, const std::string& name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

} // namespace fuzz_drive_sanitize

CP_FUZZ_TARGET(drive_sanitize) {
    namespace F = fuzz_drive_sanitize;
    using Operations::CapabilityMask;
    if (size < 1)
        return 0;
    const unsigned road = data[0] & 3u;
    const bool solidState = (data[0] & 4u) != 0;
    cpfuzz::DebugLogShare debugLog(size);
    cpfuzz::AnswerStream stream(data + 1, size - 1);

    // The switches are library-wide: the run leaves them as it found them.
    const bool sanitizeMask = Operations::IsCapabilityMaskOn(CapabilityMask::SANITIZE_SUPPORT);
    const bool directMask =
        Operations::IsCapabilityMaskOn(CapabilityMask::DIRECT_ACCESS_SANITIZE_SUPPORT);
    Operations::SetCapabilityMask(CapabilityMask::SANITIZE_SUPPORT, true);
    Operations::SetCapabilityMask(CapabilityMask::DIRECT_ACCESS_SANITIZE_SUPPORT, true);
    {
        Common::shared_ptr<Core::Device> root(new Schema::Server);
        auto* controller = new F::SanitizeStreamController(stream);
        Common::shared_ptr<Core::Device> controllerNode(controller);
        auto* drive = new F::SanitizeStreamDrive(stream);
        Common::shared_ptr<Core::Device> driveNode(drive);
        root->AddDevice(controllerNode);
        controllerNode->AddDevice(driveNode);

        if (road == 0 || road == 3) {
            F::SetSanitizeText(*controller, F::AC::ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED,
                               F::AC::ATTR_VALUE_CONTROLLER_SANITIZE_SUPPORTED_TRUE);
        } else {
            F::SetSanitizeText(*controller, F::AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                               F::AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA);
            const bool sata = road == 2;
            F::SetSanitizeText(*drive, F::PD::ATTR_NAME_PROTOCOL,
                               sata ? F::PD::ATTR_VALUE_PROTOCOL_SATA
                                    : F::PD::ATTR_VALUE_PROTOCOL_SAS);
            F::SetSanitizeText(*drive, F::PD::ATTR_NAME_INTERFACE,
                               sata ? (solidState ? F::PD::ATTR_VALUE_INTERFACE_SATA_SSD
                                                  : F::PD::ATTR_VALUE_INTERFACE_SATA)
                                    : (solidState ? F::PD::ATTR_VALUE_INTERFACE_SAS_SSD
                                                  : F::PD::ATTR_VALUE_INTERFACE_SAS));
        }

        std::string status, eraseStatus, pattern;
        std::uint16_t percent = 0;
        if (road == 3) {
            std::vector<std::uint8_t> record(4096);
            std::uint32_t written = 0;
            const bool identified = stream.next(record.data(), 4096, written);
            record.resize(written);
            Operations::Sanitize sanitize(
                *drive,
                Operations::AnswerView(record.empty() ? nullptr : record.data(), record.size()),
                identified);
            (void)sanitize.IsWhitelistedDrive("FUZZ MODEL");
            sanitize.GetEraseStatus(status, eraseStatus, pattern, percent);
        } else {
            Operations::Sanitize sanitize(*drive);
            (void)sanitize.IsWhitelistedDrive("FUZZ MODEL");
            sanitize.GetEraseStatus(status, eraseStatus, pattern, percent);
        }
    }
    Operations::SetCapabilityMask(CapabilityMask::SANITIZE_SUPPORT, sanitizeMask);
    Operations::SetCapabilityMask(CapabilityMask::DIRECT_ACCESS_SANITIZE_SUPPORT, directMask);
    return 0;
}
