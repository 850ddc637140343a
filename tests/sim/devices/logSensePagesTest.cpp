// LOG SENSE answers of a simulated drive: pages by page code, and pages that
// answer one parameter pointer only (the informational exceptions page read
// from parameter 4, for instance).

#include "sim/Machine.h"
#include "sim/devices/DriveAnswers.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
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

// ---- the machine files' pages follow the standards -------------------------

namespace {

std::vector<std::uint8_t> LogPageHexBytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Every log page a machine file gives: a LOG SENSE page names itself in byte
// 0 (page code, bits 5-0) and byte 1 (subpage), its length in bytes 2-3; a
// device statistics page (ATA log 04h) names revision 1 and its page in the
// header, and a page of the IDENTIFY DEVICE data log (30h) also sets bit 63.
void CheckMachineLogPages(const nlohmann::json& node, const std::string& file,
                          std::string& faults) {
    if (node.is_array()) {
        for (const auto& item : node)
            CheckMachineLogPages(item, file, faults);
        return;
    }
    if (!node.is_object())
        return;
    for (auto it = node.begin(); it != node.end(); ++it) {
        if (it.key() == "log" && it->is_object()) {
            for (auto page = it->begin(); page != it->end(); ++page) {
                const std::uint8_t code = static_cast<std::uint8_t>(
                    std::stoul(page.key().substr(0, page.key().find('/')), nullptr, 16));
                const auto b = LogPageHexBytes(page->get<std::string>());
                if (b.size() < 4 || (b[0] & 0x3F) != code || b[1] != 0 ||
                    (std::size_t(b[2]) << 8 | b[3]) > b.size() - 4)
                    faults += file + ": LOG SENSE page " + page.key() + "\n";
            }
        } else if (it.key() == "logs" && it->is_object()) {
            for (auto page = it->begin(); page != it->end(); ++page) {
                const std::string& key = page.key();
                const std::size_t slash = key.find('/');
                if (slash == std::string::npos)
                    continue;
                const unsigned log = std::stoul(key.substr(0, slash), nullptr, 16);
                const unsigned number = std::stoul(key.substr(slash + 1), nullptr, 16);
                if ((log != 0x04 && log != 0x30) || number == 0)
                    continue;
                const auto b = LogPageHexBytes(page->get<std::string>());
                if (b.size() < 8 || b[0] != 1 || b[1] != 0 || b[2] != number ||
                    (log == 0x30 && (b[7] & 0x80) == 0))
                    faults += file + ": ATA log page " + key + "\n";
            }
        } else {
            CheckMachineLogPages(*it, file, faults);
        }
    }
}

TEST(SimLogSensePages, MachineFilePagesCarryStandardHeaders) {
    std::string faults;
    for (const std::string& folder : {std::string(CP_SOURCE_DIR) + "/sim/machines",
                                      std::string(CP_TEST_FIXTURES) + "/machines"}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() != ".json")
                continue;
            // Files made to fail their load are not machines.
            std::ifstream in(entry.path());
            const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
            if (!j.is_discarded())
                CheckMachineLogPages(j, entry.path().filename().string(), faults);
        }
    }
    EXPECT_EQ(faults, "");
}

} // namespace
