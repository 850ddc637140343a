#pragma once

// Stubs of the sanitize and drive status tests: a controller answering BMIC
// reads by opcode, a drive answering the SCSI and ATA commands of the
// sanitize reads from tables, and the tree they sit in. Each records what
// reached it, so a test can tell that no state-changing command was sent.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/operations/readphysicaldriveinfo.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/server.h"

namespace SanitizeTest {

namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
using DevicePtr = Common::shared_ptr<Core::Device>;
using Bytes = std::vector<std::uint8_t>;

// A controller that answers BMIC reads by opcode and counts them.
class SanitizeStubController : public Schema::ArrayController {
public:
    SanitizeStubController() : Schema::ArrayController("c", 32, 128, "K") {}
    bool Send(BmicCommand& command) override {
        auto& r = command.GetRequest();
        ++sent[r.opcode];
        if (failing.count(r.opcode))
            return false;
        const auto given = answers.find(r.opcode);
        if (given == answers.end())
            return false;
        if (r.data)
            std::memcpy(r.data, given->second.data(),
                        std::min<std::size_t>(given->second.size(), r.dataLength));
        return true;
    }
    std::map<std::uint8_t, Bytes> answers;
    std::map<std::uint8_t, int> sent;
    std::set<std::uint8_t> failing;
};

// A drive answering VPD pages, REPORT SUPPORTED OPERATION CODES by service
// action, REQUEST SENSE, READ LOG EXT by (log, page), IDENTIFY DEVICE and
// SANITIZE STATUS EXT; every other command fails. It records the SCSI
// operation codes and ATA commands (with their count register) it got.
class SanitizeStubDrive : public Schema::PhysicalDrive {
public:
    SanitizeStubDrive() : Schema::PhysicalDrive("d", 3, 0, 0) {}
    bool Send(ScsiCommand& command) override {
        auto& r = command.GetRequest();
        scsiOps.push_back(r.cdb[0]);
        const Bytes* answer = nullptr;
        if (r.cdb[0] == 0x12 && vpd.count(r.cdb[2]))
            answer = &vpd[r.cdb[2]];
        else if (r.cdb[0] == 0xA3 && r.cdb[3] == 0x48 && opCodes.count(r.cdb[5]))
            answer = &opCodes[r.cdb[5]];
        else if (r.cdb[0] == 0x03 && !sense.empty())
            answer = &sense;
        if (!answer)
            return false;
        std::memcpy(r.data, answer->data(), std::min<std::size_t>(answer->size(), r.dataLength));
        return true;
    }
    bool Send(ATACommand& command) override {
        auto& r = command.GetRequest();
        const std::uint8_t* tf = r.currentTaskFile;
        ataOps.push_back(tf[6] << 8 | tf[1]);
        if (tf[6] == 0xB4) {
            std::memcpy(r.returnedTaskFile, statusRegisters, sizeof statusRegisters);
            r.senseResponseCode = senseCode;
            return (statusRegisters[0] & 0x04) == 0;
        }
        const Bytes* answer = nullptr;
        if (tf[6] == 0x2F && logs.count({tf[2], tf[3]}))
            answer = &logs[{tf[2], tf[3]}];
        else if (tf[6] == 0xEC && !identify.empty())
            answer = &identify;
        if (!answer)
            return false;
        std::memcpy(r.data, answer->data(), std::min<std::size_t>(answer->size(), r.dataLength));
        return true;
    }
    std::map<std::uint8_t, Bytes> vpd, opCodes;
    std::map<std::pair<std::uint8_t, std::uint8_t>, Bytes> logs;
    Bytes sense, identify;
    std::uint8_t statusRegisters[11] = {};
    std::uint8_t senseCode = 0x72;
    std::vector<int> scsiOps, ataOps;
};

// The switches are library-wide: each test leaves them as it found them.
class SanitizeMasks {
public:
    SanitizeMasks()
        : sanitize(Operations::IsCapabilityMaskOn(Operations::CapabilityMask::SANITIZE_SUPPORT)),
          direct(Operations::IsCapabilityMaskOn(
              Operations::CapabilityMask::DIRECT_ACCESS_SANITIZE_SUPPORT)) {}
    ~SanitizeMasks() {
        Operations::SetCapabilityMask(Operations::CapabilityMask::SANITIZE_SUPPORT, sanitize);
        Operations::SetCapabilityMask(Operations::CapabilityMask::DIRECT_ACCESS_SANITIZE_SUPPORT,
                                      direct);
    }

private:
    bool sanitize, direct;
};

struct SanitizeTree {
    DevicePtr root{new Schema::Server};
    SanitizeStubController* controller = new SanitizeStubController;
    DevicePtr controllerNode{controller};
    SanitizeStubDrive* drive = new SanitizeStubDrive;
    DevicePtr driveNode{drive};
    SanitizeMasks masks;
    SanitizeTree() {
        root->AddDevice(controllerNode);
        controllerNode->AddDevice(driveNode);
    }
    void Set(Core::Device& d, const std::string& name, const std::string& value) {
        Core::AttributeSubscriber::SetStringAttribute(d, name, value);
    }
    // The controller handles sanitize: everything comes from the identify
    // record.
    void ControllerSanitize() {
        Set(*controller, AC::ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED,
            AC::ATTR_VALUE_CONTROLLER_SANITIZE_SUPPORTED_TRUE);
    }
    // Direct access: a family that allows it, the drive's protocol and
    // interface as the identity step published them.
    void Direct(const std::string& protocol, const std::string& interfaceText) {
        Set(*controller, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
            AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA);
        Set(*drive, PD::ATTR_NAME_PROTOCOL, protocol);
        Set(*drive, PD::ATTR_NAME_INTERFACE, interfaceText);
    }
    // One visit of the drive information read.
    Core::OperationReturn Visit() {
        Operations::ReadPhysicalDriveInfo op;
        return op.visit(*drive);
    }
};

} // namespace SanitizeTest
