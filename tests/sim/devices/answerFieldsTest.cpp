/*
 * Checks that a controller's JSON "fields" list overwrites bytes of the computed BMIC answers, and
 * that feature pages fill the every-page read. MachineWith writes a one-adapter machine file,
 * sim::Machine::load reads it, and Read sends one CISS pass-through to that adapter's controller
 * and returns the answer bytes. Each test loads, reads and then unloads, so the next load starts
 * from a new machine. Bad fields must make the load throw sim::MachineError whose message names
 * the item's JSON path.
 */
#include "projects/SYSMOD/core/cisscommandhandler.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <fstream>

namespace {

using namespace Interface::SysMod;
using simdevicestest::AdapterLines;
using simdevicestest::Text;

const std::uint8_t kControllerLun[8] = {};

// Writes a one-adapter machine whose controller holds `controller` (JSON).
std::string MachineWith(const std::string& name, const std::string& controller) {
    // The name goes into the file name, so each case of the bad-fields loop writes its own file in
    // the test temp folder.
    const std::string path = ::testing::TempDir() + "answer-fields-" + name + ".json";
    // Inside the raw string the JSON escapes in \\\\.\\Scsi0: decode to the same path the C++
    // literal in Read opens, so the adapter written here is the one Read reaches.
    std::ofstream(path) << R"({"adapters":[{"path":"\\\\.\\Scsi0:","interfaces":["ciss"],)"
                        << R"("controller":)" << controller << "}]}";
    return path;
}

std::vector<std::uint8_t> Read(const std::uint8_t (&cdb)[10], std::size_t size) {
    MiniportContext context;
    DeviceNode node(AdapterLines("\\\\.\\Scsi0:", "0"), false);
    // Filled with 0xEE so any byte the answer leaves untouched stands out; the status outputs
    // below are preset the same way, so a call that never sets them fails the checks.
    std::vector<std::uint8_t> data(size, 0xEE);
    std::uint8_t sense[32] = {};
    std::uint8_t scsiStatus = 0xEE;
    std::uint16_t commandStatus = 0xEEEE;
    EXPECT_TRUE(SendCISSPassThrough(context, node, kControllerLun, kTransferIn, cdb, 10,
                                    data.data(), static_cast<std::uint32_t>(data.size()), sense,
                                    sizeof sense, scsiStatus, commandStatus));
    EXPECT_EQ(0, scsiStatus);
    return data;
}

TEST(SimAnswerFields, EachKindIsWrittenLittleEndianOverTheComputedAnswer) {
    sim::Machine::load(MachineWith("good", R"({
        "identify": { "vendorId": "SIMSTOR", "fields": [
            { "at": 200, "text": "FIELDS", "width": 8 },
            { "at": 300, "u16": 4660 },
            { "at": 1020, "u32": 305419896 },
            { "at": 500, "hex": "a1b2c3" } ] },
        "bmic": [ { "opcode": 212, "requestWord": 3, "size": 16, "data": "ffffffff",
            "fields": [ { "at": 0, "u8": 7 }, { "at": 8, "u64": 1311768467463790320 } ] } ] })"));
    // Bytes 7 and 8 give the transfer length high byte first: 0x04, 0x00 is 1024, the whole area
    // the fields are placed in.
    const std::uint8_t identify[10] = {0x26, 0, 0, 0, 0, 0, 0x11, 0x04, 0x00, 0};
    const std::vector<std::uint8_t> id = Read(identify, 1024);
    // The text replaces the computed vendor and NUL-fills its width.
    EXPECT_EQ(std::string("FIELDS\0\0", 8), Text(&id[200], 8));
    // 4660 is 0x1234, so the low byte 0x34 lands at 300 and 0x12 at 301.
    EXPECT_EQ(0x34, id[300]);
    EXPECT_EQ(0x12, id[301]);
    // 305419896 is 0x12345678; at 1020 its four bytes end exactly at the 1024-byte end, the last
    // offset a u32 may take.
    EXPECT_EQ((std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12}),
              std::vector<std::uint8_t>(id.begin() + 1020, id.end()));
    // A hex field copies its bytes in string order, with no reversal.
    EXPECT_EQ((std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3}),
              std::vector<std::uint8_t>(id.begin() + 500, id.begin() + 503));
    // Computed values the fields leave alone stay.
    EXPECT_EQ(0x04, id[197]) << "identify size 1024 at 196";

    // Byte 5 is request word 3 and byte 6 the opcode 0xD4 (212), matching the bmic entry; bytes 7
    // and 8 ask for its 16 bytes.
    const std::uint8_t ofa[10] = {0x26, 0, 0, 0, 0, 3, 0xD4, 0, 16, 0};
    const std::vector<std::uint8_t> answer = Read(ofa, 16);
    // The data "ffffffff" fills bytes 0 to 3, the u8 7 then overwrites byte 0, bytes 4 to 7 stay
    // zero, and the u64 0x123456789ABCDEF0 goes in low byte first from byte 8.
    EXPECT_EQ((std::vector<std::uint8_t>{7, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xF0, 0xDE, 0xBC, 0x9A,
                                         0x78, 0x56, 0x34, 0x12}),
              answer);
    sim::Machine::unload();
}

TEST(SimAnswerFields, BadFieldsFailTheLoadNamingTheItemAndKey) {
    struct Case {
        const char* name;
        const char* controller;
        const char* named;
    };
    // Items are refused when their bytes run past the answer size (a u32 at 14 needs 18 of 16
    // bytes; a u64 at 1020 needs 1028 of 1024), a text is longer than its width, a value exceeds
    // its kind, "at" is missing or a field has two kinds; `named` only has to appear somewhere in
    // the message.
    const Case cases[] = {
        {"bmic-past-size",
         R"({"bmic":[{"opcode":212,"size":16,"fields":[{"at":0,"u8":1},{"at":14,"u32":1}]}]})",
         "controller.bmic[0].fields[1].u32"},
        {"identify-past-size", R"({"identify":{"fields":[{"at":1020,"u64":1}]}})",
         "controller.identify.fields[0].u64"},
        {"text-past-size", R"({"bmic":[{"opcode":1,"size":4,"fields":[{"at":2,"text":"abc"}]}]})",
         "fields[0].text"},
        {"text-wider-than-width",
         R"({"bmic":[{"opcode":1,"size":8,"fields":[{"at":0,"text":"abc","width":2}]}]})",
         "fields[0].text"},
        {"value-too-big", R"({"bmic":[{"opcode":1,"size":8,"fields":[{"at":0,"u8":256}]}]})",
         "fields[0].u8"},
        {"no-at", R"({"bmic":[{"opcode":1,"size":8,"fields":[{"u8":1}]}]})", "fields[0].at"},
        {"two-kinds", R"({"bmic":[{"opcode":1,"size":8,"fields":[{"at":0,"u8":1,"hex":"01"}]}]})",
         "fields[0].at"},
    };
    for (const Case& c : cases) {
        // Only sim::MachineError is caught; any other exception ends the test.
        try {
            sim::Machine::load(MachineWith(c.name, c.controller));
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const sim::MachineError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.named))
                << c.name << ": " << e.what();
        }
        // Unloads after every case, loaded or not, so the next case's load does not meet the
        // previous machine.
        sim::Machine::unload();
    }
}

TEST(SimAnswerFields, FeaturePagesAnswerTheEveryPageRead) {
    sim::Machine::load(MachineWith("pages", R"({
        "identify": {},
        "featurePages": [ { "page": 1, "subpage": 1, "hex": "04" },
                          { "page": 14, "subpage": 4 } ] })"));
    // Bytes 2 and 3 set to 0xFF ask for every page at once.
    const std::uint8_t every[10] = {0x26, 0, 0xFF, 0xFF, 0, 0, 0x61, 0x04, 0x00, 0};
    const std::vector<std::uint8_t> pages = Read(every, 1024);
    // Byte 2 holds 13, the 4 leading bytes plus the two page entries of 5 and 4 bytes; each entry
    // is page, subpage, a length low byte first and its data: 1,1,1,0,0x04 then 14,4,0,0, with
    // byte 13 left zero.
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 13, 0, 1, 1, 1, 0, 0x04, 14, 4, 0, 0, 0}),
              std::vector<std::uint8_t>(pages.begin(), pages.begin() + 14));
    // Identify says that the extended area and feature pages are there.
    const std::uint8_t identify[10] = {0x26, 0, 0, 0, 0, 0, 0x11, 0x04, 0x00, 0};
    const std::vector<std::uint8_t> id = Read(identify, 1024);
    EXPECT_EQ(0x10, id[186]);
    EXPECT_EQ(0x80, id[271]);
    sim::Machine::unload();

    try {
        // 2040 hex digits are 1020 bytes of page data, which the load refuses; the error names
        // that item's hex key.
        sim::Machine::load(MachineWith("pages-too-long", R"({"featurePages": [
            { "page": 1, "subpage": 1, "hex": ")" + std::string(2040, '0') +
                                                             R"(" } ] })"));
        ADD_FAILURE() << "loaded";
    } catch (const sim::MachineError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("featurePages[0].hex")) << e.what();
    }
    sim::Machine::unload();
}

} // namespace
