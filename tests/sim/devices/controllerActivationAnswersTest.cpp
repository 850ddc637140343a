// What the simulated controller refuses of its requery (0x9A), maintenance
// data (0x16) and activation (0xD4) requests, which the library never sends
// that way, and the keys of those models that fail the load.
#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "sim/devices/AdaptersSection.h"
#include "sim/devices/ControllerModules.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

using simdevicestest::ControllerAsc;

// A machine of one CISS controller with the entry given, loaded.
void LoadController(const std::string& name, const std::string& controller) {
    // The name keeps each case's file apart in the temp directory; the controller text is spliced
    // in as raw JSON beside one device.
    const std::string path = ::testing::TempDir() + "controller-activation-" + name + ".json";
    std::ofstream(path) << R"({"adapters":[{"path":"\\\\.\\Scsi0:","interfaces":["ciss"],)"
                        << R"("controller":)" << controller
                        << R"(,"devices":[{"lunAddress":"0000000000000301"}]}]})";
    // A controller entry with a bad key makes this throw sim::MachineError, which the load-failure
    // test relies on.
    sim::Machine::load(path);
}

// Packs the requery data as two 32-bit little-endian words, action then device: Requery(1, 3)
// gives 01 00 00 00 03 00 00 00.
Bytes Requery(std::uint32_t action, std::uint32_t device) {
    Bytes data(8, 0);
    for (int i = 0; i < 4; ++i) {
        data[i] = static_cast<std::uint8_t>(action >> (8 * i));
        data[4 + i] = static_cast<std::uint8_t>(device >> (8 * i));
    }
    return data;
}

// The cast assumes the Scsi0 adapter of the loaded file is a CISS controller.
const std::vector<std::uint32_t>& Requeried() {
    auto& adapters = sim::Machine::instance().model<sim::devices::AdaptersSection>();
    return dynamic_cast<sim::devices::CissController*>(adapters.find("\\\\.\\Scsi0:")->controller())
        ->controllerModules()
        .requeries();
}

struct SimControllerRequests : simdevicestest::MachineTest {};

TEST_F(SimControllerRequests, RequeriesTheControllerCannotTake) {
    // Write CDB with BMIC command 0x9A in byte 6 and the length 8 in bytes 7 and 8.
    const Bytes cdb = {0x27, 0, 0, 0, 0, 0, 0x9A, 0, 8, 0};
    // Feature page 14 subpage 2 decides whether requery is known: with 0000 it is refused with ASC
    // 0x20, and with 0001 it is taken.
    LoadController("no-requery", R"({"featurePages":[{"page":14,"subpage":2,"hex":"0000"}]})");
    Bytes every = Requery(1, 0xFFFFFFFFu);
    EXPECT_EQ(0x20, ControllerAsc(cdb, every, true)); // not reported: not known
    sim::Machine::unload();

    LoadController("requery", R"({"featurePages":[{"page":14,"subpage":2,"hex":"0001"}]})");
    struct Case {
        const char* what;
        Bytes cdb;
        Bytes data;
        std::uint8_t asc;
    };
    // Only the last case is accepted, so only device 3 should be recorded; the refused requests
    // record nothing.
    const Case cases[] = {
        {"another action", cdb, Requery(2, 0xFFFFFFFFu), 0x26},
        {"a number without a device", cdb, Requery(1, 4), 0x26},
        {"a number beyond 16 bits", cdb, Requery(1, 0x10003), 0x26},
        {"short data", {0x27, 0, 0, 0, 0, 0, 0x9A, 0, 4, 0}, Bytes(4, 1), 0x24},
        {"the drive", cdb, Requery(1, 3), 0},
    };
    for (const Case& c : cases) {
        Bytes data = c.data;
        EXPECT_EQ(c.asc, ControllerAsc(c.cdb, data, true)) << c.what;
    }
    EXPECT_EQ(std::vector<std::uint32_t>{3}, Requeried());
}

TEST_F(SimControllerRequests, MaintenanceWritesOfAnotherSizeChangeNothing) {
    LoadController("maintenance", R"({"maintenance":{"identifyDuration":7,"identifying":[3]}})");
    // Read CDB for command 0x17 with length 0x0200, so 512 bytes.
    const Bytes read = {0x26, 0, 0, 0, 0, 0, 0x17, 0x02, 0x00, 0};
    Bytes before(512, 0);
    ASSERT_EQ(0, ControllerAsc(read, before, false));
    EXPECT_EQ(7, before[0]);
    // Per-drive identify bytes start at offset 8, so drive 3 is byte 11.
    EXPECT_EQ(1, before[8 + 3]);
    EXPECT_EQ(2, before[269]); // 512 at 268

    // A 256-byte write (length 0x0100) is refused, and the reread must equal the first read byte
    // for byte.
    Bytes shorter(256, 0xFF);
    EXPECT_EQ(0x24, ControllerAsc({0x27, 0, 0, 0, 0, 0, 0x16, 0x01, 0x00, 0}, shorter, true));
    Bytes after(512, 0);
    ASSERT_EQ(0, ControllerAsc(read, after, false));
    EXPECT_EQ(before, after);

    // A whole write: the durations and identify bytes are taken, the
    // layout fields stay the controller's.
    Bytes written(512, 0);
    written[0] = 9;
    written[8 + 5] = 1;
    // Byte 264 is a layout field; the written 0x44 must not stick.
    written[264] = 0x44;
    ASSERT_EQ(0, ControllerAsc({0x27, 0, 0, 0, 0, 0, 0x16, 0x02, 0x00, 0}, written, true));
    ASSERT_EQ(0, ControllerAsc(read, after, false));
    EXPECT_EQ(9, after[0]);
    // Drive 3 was identifying before, but the whole write carries 0 there, so the identify bytes
    // are replaced, not merged.
    EXPECT_EQ(0, after[8 + 3]);
    EXPECT_EQ(1, after[8 + 5]);
    EXPECT_EQ(0, after[264]);
    // The value at 268 survives the write unchanged.
    EXPECT_EQ(2, after[269]);
}

TEST_F(SimControllerRequests, ActivationRequestsThatAreNoneAreRefused) {
    // Page 14 subpage 6 and an empty ofa object give the controller its activation model.
    LoadController("ofa", R"({"featurePages":[{"page":14,"subpage":6,"hex":"000701"}],"ofa":{}})");
    Bytes answer(16, 0);
    // A read of a write's request word, an unknown word, a write too short.
    EXPECT_EQ(0x24, ControllerAsc({0x26, 0, 0, 0, 0, 2, 0xD4, 0, 16, 0}, answer, false));
    EXPECT_EQ(0x24, ControllerAsc({0x26, 0, 0, 0, 0, 9, 0xD4, 0, 16, 0}, answer, false));
    Bytes one(1, 0);
    EXPECT_EQ(0x26, ControllerAsc({0x27, 0, 0, 0, 0, 2, 0xD4, 0, 1, 0}, one, true));
    // The status is still idle.
    ASSERT_EQ(0, ControllerAsc({0x26, 0, 0, 0, 0, 3, 0xD4, 0, 16, 0}, answer, false));
    // After the refusals the status byte still reads 255.
    EXPECT_EQ(255, answer[0]);
}

// Each entry must fail the load with a message that contains the offending key path.
TEST_F(SimControllerRequests, BadKeysFailTheLoadNamingThem) {
    const struct {
        const char* name;
        std::string controller;
        const char* named;
    } cases[] = {
        {"image", R"({"flash":{"activeImage":"C"}})", "flash.activeImage"},
        {"other", R"({"flash":{"otherImage":")" + std::string(33, 'x') + R"("}})",
         "flash.otherImage"},
        {"status", R"({"ofa":{"status":256}})", "ofa.status"},
        {"drive", R"({"maintenance":{"identifying":[128]}})", "maintenance.identifying"},
        {"offset", R"({"maintenance":{"extendedOffset":100}})", "maintenance.extendedOffset"},
        {"wide", R"({"identify":{"maxPhysicalDrives":256},"maintenance":{"extendedOffset":0}})",
         "maintenance.extendedOffset"},
        {"size", R"({"identify":{"maxPhysicalDrives":256},"maintenance":{"size":600}})",
         "maintenance.size"},
    };
    for (const auto& c : cases) {
        try {
            LoadController(c.name, c.controller);
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const sim::MachineError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.named))
                << c.name << ": " << e.what();
        }
        // Unloading after every case, whether or not the load threw, lets the next case start
        // without a machine.
        sim::Machine::unload();
    }
}

} // namespace
