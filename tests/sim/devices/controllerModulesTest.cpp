// What a simulated controller reaches beside its drives: backplane NVRAM by
// I2C id (BMIC 0x46), the cache module and the drives' carriers (0x6C by CDB
// byte 3). Everything that does not fit is refused and changes nothing.

#include "sim/devices/ControllerModules.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "sim/devices/AdaptersSection.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

using ModuleBytes = std::vector<std::uint8_t>;

// The ASC of a CHECK CONDITION, 0 for GOOD.
std::uint8_t ModulesSend(const ModuleBytes& cdb, ModuleBytes data, bool write) {
    // The data vector is taken by value, so whatever the send writes into it never reaches the
    // caller.
    return simdevicestest::ControllerAsc(cdb, data, write);
}

const sim::devices::ControllerModules& LoadedModules() {
    auto& adapters = sim::Machine::instance().model<sim::devices::AdaptersSection>();
    return dynamic_cast<sim::devices::CissController*>(adapters.find("\\\\.\\Scsi0:")->controller())
        ->controllerModules();
}

struct SimControllerModules : simdevicestest::MachineTest {};

TEST_F(SimControllerModules, WhatDoesNotFitIsRefusedAndChangesNothing) {
    // The NVRAM of I2C id 4 is snapshotted so the refused writes can be shown to change nothing.
    Load("flash-nvram.json");
    const ModuleBytes before = *LoadedModules().nvram(4);
    const struct {
        const char* what;
        ModuleBytes cdb;
        std::size_t dataLength;
        bool write;
        std::uint8_t asc;
    } rows[] = {
        {"nvram of an unknown id", {0x26, 0, 0x06, 0, 0, 0, 0x46, 0x01, 0x00, 0}, 256, false, 0x24},
        {"nvram read with the write flag",
         {0x26, 0, 0x04, 1, 0, 0, 0x46, 0x01, 0x00, 0},
         256,
         false,
         0x24},
        {"nvram write longer than its CDB",
         {0x27, 0, 0x04, 1, 0, 0, 0x46, 0x00, 0x10, 0},
         20,
         true,
         0x24},
        {"cache module image cut", {0x27, 0, 0, 0, 0, 0, 0x6C, 0x0B, 0xB8, 0}, 2000, true, 0x24},
        {"cache module with a drive number",
         {0x27, 0, 0x01, 0, 0, 0, 0x6C, 0x0B, 0xB8, 0},
         3000,
         true,
         0x24},
        {"carrier of a drive without one",
         {0x27, 0, 0x07, 1, 0, 0, 0x6C, 0x04, 0x00, 0},
         1024,
         true,
         0x24},
        {"carrier image of another size",
         {0x27, 0, 0x2C, 1, 0, 0, 0x6C, 0x04, 0x01, 1},
         1025,
         true,
         0x26},
        // Byte 3 = 2 is a backplane PIC's, and this machine has none.
        {"a PIC flash", {0x27, 0, 0x00, 2, 0, 0, 0x6C, 0x04, 0x00, 0}, 1024, true, 0x26},
    };
    // Every row sends bytes filled with 0x77, so a write that slipped through would show in the
    // checks below.
    for (const auto& row : rows) {
        EXPECT_EQ(row.asc, ModulesSend(row.cdb, ModuleBytes(row.dataLength, 0x77), row.write))
            << row.what;
    }
    EXPECT_EQ(before, *LoadedModules().nvram(4));
    // The cache module firmware is still 1.10 after the refused image writes.
    EXPECT_EQ("1.10", LoadedModules().cacheModuleFirmware());
    // A write longer than the memory keeps its first 256 bytes.
    ModuleBytes longer(300, 0x42);
    // CDB length 0x012C gives 300 bytes to id 8; the stored NVRAM holds only the first 256.
    EXPECT_EQ(0, ModulesSend({0x27, 0, 0x08, 1, 0, 0, 0x46, 0x01, 0x2C, 0}, longer, true));
    EXPECT_EQ(ModuleBytes(256, 0x42), *LoadedModules().nvram(8));
}

// The cases are an id that is not hex, a value of 514 hex digits (257 bytes), and a negative image
// size.
TEST_F(SimControllerModules, ABadNvramKeyFailsTheLoadNamingIt) {
    const struct {
        const char* name;
        std::string controller;
        const char* named;
    } cases[] = {
        {"id", R"({"nvram":{"X4":"00"}})", "nvram.X4"},
        {"long", R"({"nvram":{"04":")" + std::string(514, '0') + R"("}})", "nvram.04"},
        {"size", R"({"cacheModule":{"imageSize":-1}})", "cacheModule.imageSize"},
    };
    for (const auto& c : cases) {
        const std::string path = ::testing::TempDir() + "controller-modules-" + c.name + ".json";
        // This entry has no devices list; the controller alone is enough for a load to fail.
        std::ofstream(path) << R"({"adapters":[{"path":"\\\\.\\Scsi0:","interfaces":["ciss"],)"
                            << R"("controller":)" << c.controller << "}]}";
        try {
            sim::Machine::load(path);
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const sim::MachineError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.named))
                << c.name << ": " << e.what();
        }
        sim::Machine::unload();
    }
}

} // namespace
