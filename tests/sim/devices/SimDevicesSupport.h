#pragma once

#include "tests/fixtures/recordedSleeps.h"

#include "projects/SYSMOD/core/devicenode.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "sim/Machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace simdevicestest {

using ::RecordedSleeps;

// Loads a machine file of tests/fixtures/machines for one test and forgets it
// afterwards, so that faults the test uses up come back for the next one.
class MachineTest : public ::testing::Test {
protected:
    void Load(const std::string& name) {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/" + name);
    }
    void TearDown() override { sim::Machine::unload(); }
};

inline Interface::SysMod::DeviceAddressLines AdapterLines(const std::string& path,
                                                          const std::string& protocol) {
    Interface::SysMod::DeviceAddressLines lines;
    lines[Interface::SysMod::kLineNodePath] = path;
    lines[Interface::SysMod::kLineProtocol] = protocol;
    return lines;
}

// The CISS controller behind \\.\Scsi<adapter>:.
inline Interface::SysMod::DeviceAddress ControllerAddress(int adapter = 0) {
    namespace S = Interface::SysMod;
    S::DeviceAddressLines lines = AdapterLines("\\\\.\\Scsi" + std::to_string(adapter) + ":", "0");
    lines[S::kLineProtocolAddress] = "CISS:0000000000000000";
    lines[S::kLineDeviceKind] = "ARRAY_CONTROLLER";
    lines[S::kLineParentProtocolAddress] = "CISS:0000000000000000";
    return S::JoinAddress(lines);
}

// One SCSI command to a simulated device: the data goes out for a write and
// comes back for a read; `status` gets the SCSI status and `asc` the ASC of
// a CHECK CONDITION (0 for GOOD). True when the command went out.
inline bool SendScsi(const Interface::SysMod::DeviceAddress& address,
                     const std::vector<std::uint8_t>& cdb, std::vector<std::uint8_t>& data,
                     bool write, std::uint8_t& status, std::uint8_t& asc) {
    namespace S = Interface::SysMod;
    std::uint8_t sense[32] = {};
    S::Command::ScsiRequest r{};
    r.transferKind = write ? S::kTransferOut : S::kTransferIn;
    r.timeout = 30;
    r.cdb = cdb.data();
    r.cdbLength = static_cast<std::uint8_t>(cdb.size());
    r.data = data.data();
    r.dataLength = static_cast<std::uint32_t>(data.size());
    r.sense = sense;
    r.senseLength = sizeof sense;
    const bool sent = S::SendSCSICommand(address, &r);
    status = r.scsiStatus;
    asc = r.scsiStatus == 0 ? 0 : sense[12];
    return sent;
}

// The same to the controller behind \\.\Scsi<adapter>:.
inline bool SendToController(int adapter, const std::vector<std::uint8_t>& cdb,
                             std::vector<std::uint8_t>& data, bool write, std::uint8_t& asc) {
    std::uint8_t status = 0;
    return SendScsi(ControllerAddress(adapter), cdb, data, write, status, asc);
}

// The same to the controller of \\.\Scsi0:, which must take it: the ASC of
// a CHECK CONDITION, 0 for GOOD.
inline std::uint8_t ControllerAsc(const std::vector<std::uint8_t>& cdb,
                                  std::vector<std::uint8_t>& data, bool write) {
    std::uint8_t asc = 0xFF;
    EXPECT_TRUE(SendToController(0, cdb, data, write, asc));
    return asc;
}

inline std::string Text(const std::uint8_t* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The product revision of a device's standard INQUIRY (bytes 32 to 35).
// `sent` gets whether the command went out and `lowLevel` the status the road
// reported; without `sent` the command must go out.
inline std::string InquiryRevision(const Interface::SysMod::DeviceAddress& address,
                                   bool* sent = nullptr, std::uint32_t* lowLevel = nullptr) {
    namespace S = Interface::SysMod;
    const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    std::uint8_t data[36] = {};
    S::Command::ScsiRequest r{};
    r.transferKind = S::kTransferIn;
    r.timeout = 10;
    r.cdb = cdb;
    r.cdbLength = sizeof cdb;
    r.data = data;
    r.dataLength = sizeof data;
    const bool out = S::SendSCSICommand(address, &r);
    if (sent != nullptr) {
        *sent = out;
    } else {
        EXPECT_TRUE(out);
    }
    if (lowLevel != nullptr) {
        *lowLevel = r.lowLevelStatus;
    }
    return Text(data + 32, 4);
}

} // namespace simdevicestest
