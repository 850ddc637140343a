// LOG SENSE answers of a simulated drive: pages by page code, and pages that
// answer one parameter pointer only (the informational exceptions page read
// from parameter 4, for instance).

#include "sim/Machine.h"
#include "sim/devices/DriveAnswers.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using LogSenseSimCommand = sim::devices::ScsiCommand;

// LOG SENSE of page control 01b, the given page and parameter pointer;
// -1 when the drive refused it, else the answer's first byte.
int LogSenseFirstByte(sim::devices::DriveAnswers& answers, std::uint8_t page,
                      std::uint16_t pointer) {
    std::uint8_t cdb[10] = {0x4D,
                            0,
                            static_cast<std::uint8_t>(0x40 | page),
                            0,
                            0,
                            static_cast<std::uint8_t>(pointer >> 8),
                            static_cast<std::uint8_t>(pointer),
                            0,
                            16,
                            0};
    std::vector<std::uint8_t> data(16, 0xEE);
    LogSenseSimCommand c{};
    c.cdb = cdb;
    c.cdbLength = 10;
    c.data = data.data();
    c.dataLength = static_cast<std::uint32_t>(data.size());
    c.dataIn = true;
    sim::devices::ScsiOutcome o;
    if (!answers.answer(c, o) || o.status != 0)
        return -1;
    return data[0];
}

sim::devices::DriveAnswers LogSenseDrive(const char* pagesJson, std::uint8_t* inquiry) {
    const nlohmann::json node = nlohmann::json::parse(pagesJson);
    return sim::devices::DriveAnswers(sim::Fields(node, "t.json", "device"), inquiry);
}

TEST(SimLogSensePages, ParameterPointerPicksItsOwnPage) {
    std::uint8_t inquiry[36] = {};
    sim::devices::DriveAnswers answers = LogSenseDrive(
        R"({"pages": {"log": {"00": "01", "2F": "02", "2F/4": "03", "15/0100": "04"}}})", inquiry);
    struct Row {
        std::uint8_t page;
        std::uint16_t pointer;
        int first;
    } rows[] = {
        {0x00, 0, 0x01}, {0x00, 7, 0x01}, // a bare page code answers any pointer
        {0x2F, 0, 0x02}, {0x2F, 4, 0x03}, // the pointer's own page first
        {0x2F, 5, 0x02}, {0x15, 0x100, 0x04},
        {0x15, 0, -1},   {0x11, 0, -1}, // a page keyed by a pointer only answers that one
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.first, LogSenseFirstByte(answers, row.page, row.pointer))
            << int(row.page) << "/" << row.pointer;
}

TEST(SimLogSensePages, BadKeysFailTheLoad) {
    for (const char* bad :
         {R"({"pages": {"log": {"2F/": "00"}}})", R"({"pages": {"log": {"2F/10000": "00"}}})",
          R"({"pages": {"log": {"40": "00"}}})",
          R"({"pages": {"log": {"2F/4": "00", "2F/04": "00"}}})",
          R"({"pages": {"log": {"/4": "00"}}})", R"({"pages": {"log": {"2F/-4": "00"}}})"}) {
        std::uint8_t inquiry[36] = {};
        EXPECT_THROW(LogSenseDrive(bad, inquiry), sim::MachineError) << bad;
    }
}

} // namespace
