// The LED information read and the blink against a controller whose
// maintenance data lives in memory (both builds), and one round trip through
// the simulated machine (native build).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/readdeviceledinfo.h"
#include "projects/ZIVOZUDIZO/operations/writedeviceblink.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/port.h"
#include "tests/projects/ZIVOZUDIZO/operations/settingstestsupport.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "sim/Machine.h"

#include "tests/fixtures/CommandLayerSupport.h"
#include "tests/fixtures/machineFile.h"
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

namespace {

using namespace SettingsTest;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace LedPort = Interface::ZivozudIzo::Port;
namespace QM = Interface::QUORMod;
using LedBytes = std::vector<std::uint8_t>;

// Writes value little-endian into width bytes at at. For example, 3001 (0x0BB9) with width 4 gives
// B9 0B 00 00. at() throws if the field runs past the end.
void Put(LedBytes& bytes, std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Reverses Put by starting at the highest byte and shifting left, so B9 0B 00 00 reads back as
// 3001.
std::uint32_t Get(const LedBytes& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width; i-- > 0;) {
        value = value << 8 | bytes.at(at + i);
    }
    return value;
}

// Maintenance data of `size` bytes reporting that size at 268.
LedBytes LedRecord(std::size_t size, std::uint32_t duration = 0, std::uint32_t elapsed = 0,
                   std::uint16_t extended = 0) {
    // Layout the tests rely on: duration in 4 bytes at 0, elapsed in 4 bytes at 4, identify bytes
    // for up to 128 drives from 8, a 2-byte offset of a second identify area at 264, and the size
    // in 4 bytes at 268. The size must therefore be at least 272.
    LedBytes bytes(size, 0);
    Put(bytes, 0, duration, 4);
    Put(bytes, 4, elapsed, 4);
    Put(bytes, 264, extended, 2);
    Put(bytes, 268, static_cast<std::uint32_t>(size), 4);
    return bytes;
}

// One request as seen by MaintenanceController::Send, kept so tests can check opcode, transfer
// kind, length and both cache flags.
struct Sent {
    std::uint8_t opcode;
    std::uint32_t kind;
    std::uint32_t length;
    bool bypass, noStore;
};

// A controller whose maintenance data is a byte vector: SenseMaintenance
// reads it, SetMaintenance replaces it.
class MaintenanceController : public Schema::ArrayController {
public:
    // drives becomes the controller's drive count, which decides which identify bytes count as
    // drives.
    MaintenanceController(std::uint16_t drives, const LedBytes& data)
        : Schema::ArrayController("c", 32, drives, "K"), maintenance(data) {}
    bool Send(BmicCommand& command) override {
        BmicCommand::Request& r = command.GetRequest();
        // The request is recorded before any failure check, so failed requests count in sent as
        // well.
        sent.push_back({r.opcode, r.transferKind, r.dataLength, command.GetBypassCache(),
                        command.GetNoCacheStore()});
        // A failing request sets low-level status 5 and returns false before any copy, so the
        // stored record stays untouched. The tests expect that 5 as the published low-level
        // status.
        if ((r.opcode == 0x17 && failSense) || (r.opcode == 0x16 && failSet)) {
            r.lowLevelStatus = 5;
            return false;
        }
        auto* data = static_cast<std::uint8_t*>(r.data);
        // Opcode 0x17 copies out at most dataLength bytes. A 512-byte request on a 1024-byte
        // record gets only the first 512, which still holds the size at 268.
        if (r.opcode == 0x17 && data != nullptr) {
            std::memcpy(data, maintenance.data(),
                        std::min<std::size_t>(maintenance.size(), r.dataLength));
        }
        if (r.opcode == 0x16 && data != nullptr) {
            // Opcode 0x16 replaces the whole record with the dataLength bytes sent, so the
            // record's size becomes the write's length. Only these successful replacements
            // increase writes.
            maintenance.assign(data, data + r.dataLength);
            ++writes;
        }
        return true;
    }

    LedBytes maintenance;
    std::vector<Sent> sent;
    int writes = 0;
    bool failSense = false;
    bool failSet = false;
};

using ControllerPtr = Common::shared_ptr<MaintenanceController>;

void SetLedText(Core::Device& device, const char* name, const std::string& value) {
    device.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// A controller attached below a root, so that the devices below it reach
// it through their parents.
struct LedTree {
    // The controller is attached under a fresh root, so devices added below it can reach it
    // through their parents.
    LedTree(std::uint16_t drives, const LedBytes& data)
        : root(Schema::ModRoot::Create()), controller(new MaintenanceController(drives, data)) {
        root->AddDevice(controller);
    }
    DevicePtr Drive(std::uint32_t number, const DevicePtr& parent = DevicePtr()) {
        DevicePtr drive(new Schema::PhysicalDrive("d" + std::to_string(number), number, 0, 0));
        (parent ? parent : DevicePtr(controller))->AddDevice(drive);
        return drive;
    }
    DevicePtr root;
    ControllerPtr controller;
};

// The four LED attributes of a result, "-" for an absent one.
std::vector<std::string> LedAttributes(const Core::OperationReturn& result) {
    // The order is fixed: original duration, elapsed duration, number identifying, drive numbers.
    // An absent attribute appears as "-".
    std::vector<std::string> out;
    for (const char* name :
         {AC::ATTR_NAME_IDENTIFY_ORIGINAL_DURATION, AC::ATTR_NAME_IDENTIFY_ELAPSED_DURATION,
          AC::ATTR_NAME_NUM_DEVICES_IDENTIFYING, AC::ATTR_NAME_IDENTIFYING_DEVICE_NUMBERS}) {
        out.push_back(result.HasAttribute(name) ? result.GetAttribute(name) : "-");
    }
    return out;
}

// ---- LED information --------------------------------------------------------

TEST(DeviceLedInfo, PublishesTheDurationsAndTheDrivesIdentifying) {
    struct Row {
        const char* what;
        std::uint16_t drives;
        LedBytes data;
        std::vector<std::size_t> identifying; // offsets of non-zero identify bytes
        std::vector<std::string> expected;
    };
    // In these rows elapsed is "-" whenever the duration is 0, and drive numbers are joined with
    // commas. Bytes at or past the drive count are ignored: 8+40 on 32 drives, and 8+5 on 256
    // drives, where only the area at the offset in 264 counts.
    const std::vector<Row> rows = {
        {"no drive identifying", 128, LedRecord(512), {}, {"0", "-", "0", "-"}},
        {"drives 3 and 17",
         128,
         LedRecord(512, 3001, 250),
         {8 + 3, 8 + 17},
         {"3001", "250", "2", "3,17"}},
        // LedBytes beyond the controller's drive count are not drives.
        {"a 32-drive controller",
         32,
         LedRecord(512, 11, 0),
         {8 + 31, 8 + 40},
         {"11", "0", "1", "31"}},
        // Above 128 drives the bytes at 8 mean nothing; those at the offset
        // held at 264 do, one per drive.
        {"256 drives from the offset at 264",
         256,
         LedRecord(1024, 601, 7, 600),
         {8 + 5, 600 + 3, 600 + 255},
         {"601", "7", "2", "3,255"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row copies its record and sets the identifying bytes to 1 before the tree is built.
        LedBytes data = row.data;
        for (std::size_t at : row.identifying) {
            data[at] = 0x01;
        }
        LedTree tree(row.drives, data);
        Core::OperationReturn result =
            tree.controller->PerformOperation(Make<Operations::ReadDeviceLEDInfo>());
        EXPECT_TRUE(result.IsSuccess());
        EXPECT_EQ(LedAttributes(result), row.expected);
        // The first request must be the read opcode 0x17 of kind 0, with both bypass and no-store
        // set, so it neither uses nor fills the command cache.
        ASSERT_FALSE(tree.controller->sent.empty());
        const Sent& first = tree.controller->sent[0];
        EXPECT_EQ(first.opcode, 0x17);
        EXPECT_EQ(first.kind, 0u);
        EXPECT_TRUE(first.bypass);
        EXPECT_TRUE(first.noStore);
    }
}

TEST(DeviceLedInfo, ASecondRunSendsOnceWithTheRememberedSize) {
    // A 1024-byte record for a 256-drive controller, with its identify area at 600 and drive 200's
    // byte set.
    LedBytes data = LedRecord(1024, 3001, 0, 600);
    data[600 + 200] = 1;
    LedTree tree(256, data);
    for (int run = 0; run < 2; ++run) {
        tree.controller->sent.clear();
        Core::OperationReturn result =
            tree.controller->PerformOperation(Make<Operations::ReadDeviceLEDInfo>());
        EXPECT_EQ(LedAttributes(result), (std::vector<std::string>{"3001", "0", "1", "200"}));
        std::vector<std::uint32_t> lengths;
        for (const Sent& s : tree.controller->sent) {
            lengths.push_back(s.length);
        }
        // The first run learns the size from a 512-byte read.
        EXPECT_EQ(lengths, run == 0 ? (std::vector<std::uint32_t>{512, 1024})
                                    : (std::vector<std::uint32_t>{1024}));
    }
}

TEST(DeviceLedInfo, FailuresPublishNoLedAttribute) {
    struct Row {
        const char* what;
        std::uint16_t drives;
        LedBytes data;
        bool failSense;
        const char* lowLevel; // null: none published
        const char* status;
    };
    const char* const failure = QM::ATTR_VALUE_STATUS_FAILURE;
    // Row expectations: a failing read gives a communication error with low-level status 5. An
    // area at 900 for 256 drives would need bytes up to 1155 of a 1024-byte record. An offset of 0
    // above 128 drives is refused. These last two publish no low-level status.
    const std::vector<Row> rows = {
        {"the read fails", 128, LedRecord(512), true, "5", "ATTR_VALUE_STATUS_COMMUNICATION_ERROR"},
        {"identify bytes past the answer's end", 256, LedRecord(1024, 1, 0, 900), false, nullptr,
         failure},
        {"no offset at 264 above 128 drives", 256, LedRecord(1024, 1, 0, 0), false, nullptr,
         failure},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LedTree tree(row.drives, row.data);
        tree.controller->failSense = row.failSense;
        Core::OperationReturn result =
            tree.controller->PerformOperation(Make<Operations::ReadDeviceLEDInfo>());
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        EXPECT_EQ(LedAttributes(result), (std::vector<std::string>{"-", "-", "-", "-"}));
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_LOW_LEVEL_STATUS),
                  row.lowLevel == nullptr ? "" : row.lowLevel);
    }
}

TEST(DeviceLedInfo, FrameAndActivationFilter) {
    OperationPtr op = Make<Operations::ReadDeviceLEDInfo>();
    EXPECT_EQ(op->GetOperationName(), "OPERATION_READ_DEVICE_LED_INFO");
    EXPECT_EQ(op->GetCategory(), 1);
    EXPECT_EQ(op->GetPassMask(), 7);
    struct Row {
        const char* status; // null: none
        bool available;
    };
    // Only the flushing activation status makes the operation unavailable, with the OFA_ACTIVE
    // reason. No status, not running and initiate pending all leave it available.
    const Row rows[] = {
        {nullptr, true},
        {AC::ATTR_VALUE_OFA_STATUS_NOT_RUNNING, true},
        {AC::ATTR_VALUE_OFA_STATUS_INITIATE_PENDING, true},
        {AC::ATTR_VALUE_OFA_STATUS_FLUSHING, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status == nullptr ? "(none)" : row.status);
        LedTree tree(128, LedRecord(512));
        if (row.status != nullptr) {
            SetLedText(*tree.controller, AC::ATTR_NAME_OFA_STATUS, row.status);
        }
        Core::FilterReturn verdict = Core::EvaluateOperationFilter(*op, tree.controller);
        EXPECT_EQ(verdict.IsAvailable(), row.available);
        if (!row.available) {
            EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
                      QM::ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE);
        }
    }
}

// ---- Blink ------------------------------------------------------------------

Core::OperationReturn Blink(const DevicePtr& device, const std::string& interval,
                            const char* concatenate = nullptr) {
    // Concatenate is added only when given; otherwise the operation's default applies.
    Arguments arguments = {{AC::ATTR_NAME_BLINK_INTERVAL, interval}};
    if (concatenate != nullptr) {
        arguments.push_back({AC::ATTR_NAME_CONCATENATE, concatenate});
    }
    return Perform(device, Make<Operations::WriteDeviceBlink>(), arguments);
}

// The non-zero identify bytes of 128 drives at 8, by drive number.
std::map<int, int> IdentifyBytes(const LedBytes& data, std::size_t at = 8, int drives = 128) {
    // Maps drive number to identify byte for drives 0 to drives − 1, starting at at, and skips
    // zero bytes.
    std::map<int, int> out;
    for (int n = 0; n < drives; ++n) {
        if (data.at(at + n) != 0) {
            out[n] = data[at + n];
        }
    }
    return out;
}

TEST(DeviceBlinkChange, DurationsAndIdentifyBytesWritten) {
    const char* const kTrue = AC::ATTR_VALUE_CONCATENATE_TRUE;
    struct Row {
        const char* what;
        std::uint32_t duration, elapsed;
        std::map<int, int> before; // identify bytes by drive
        int drive;                 // the physical drive visited
        const char* interval;
        const char* concatenate;
        std::uint32_t durationAfter, elapsedAfter;
        std::map<int, int> after;
    };
    // Each duration written is interval × 10 + 1: 300 gives 3001, 60 gives 601, 86400 gives
    // 864001, and 0 or an empty interval gives 1. Elapsed is reset to 0. Without concatenate only
    // the visited drive stays identifying; with it, the drive joins the others, and a concatenated
    // 0 clears just that drive and keeps both durations. Above 864001, a stop keeps the durations
    // and lowers the visited drive's byte from 3 to 2.
    const std::vector<Row> rows = {
        {"300 without concatenate", 0, 0, {{5, 1}}, 3, "300", nullptr, 3001, 0, {{3, 1}}},
        {"0 without concatenate after 3001",
         3001,
         77,
         {{3, 1}, {5, 1}},
         3,
         "0",
         nullptr,
         1,
         0,
         {{3, 1}}},
        // A duration beyond a day: stopping clears only the visited drive.
        {"0 without concatenate after 900000",
         900000,
         77,
         {{3, 3}, {5, 3}},
         3,
         "0",
         nullptr,
         900000,
         77,
         {{3, 2}, {5, 3}}},
        {"concatenate 60 on a second drive",
         3001,
         100,
         {{3, 1}},
         5,
         "60",
         kTrue,
         601,
         0,
         {{3, 1}, {5, 1}}},
        {"concatenate 0 stops one drive",
         601,
         20,
         {{3, 1}, {5, 1}},
         5,
         "0",
         kTrue,
         601,
         20,
         {{3, 1}}},
        {"the longest interval", 0, 0, {}, 3, "86400", nullptr, 864001, 0, {{3, 1}}},
        {"no interval given stops", 3001, 5, {{5, 1}}, 3, "", nullptr, 1, 0, {{3, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LedBytes data = LedRecord(512, row.duration, row.elapsed);
        for (const auto& b : row.before) {
            data[8 + b.first] = static_cast<std::uint8_t>(b.second);
        }
        LedTree tree(128, data);
        // Drive 3 is the controller's first child, so the visit below reaches it through
        // ChildrenBegin when the row names drive 3.
        tree.Drive(3);
        DevicePtr drive = tree.Drive(5);
        Core::OperationReturn result =
            Blink(row.drive == 5 ? drive : *tree.controller->ChildrenBegin(), row.interval,
                  row.concatenate);
        EXPECT_TRUE(result.IsSuccess()) << result.GetAttribute(QM::ATTR_NAME_STATUS);
        // Exactly one read and then one write. The write is opcode 0x16, kind 2, covering all 512
        // bytes and bypassing the cache.
        ASSERT_EQ(tree.controller->sent.size(), 2u);
        const Sent& write = tree.controller->sent[1];
        EXPECT_EQ(write.opcode, 0x16);
        EXPECT_EQ(write.kind, 2u);
        EXPECT_EQ(write.length, 512u);
        EXPECT_TRUE(write.bypass);
        const LedBytes& written = tree.controller->maintenance;
        EXPECT_EQ(Get(written, 0, 4), row.durationAfter);
        EXPECT_EQ(Get(written, 4, 4), row.elapsedAfter);
        EXPECT_EQ(IdentifyBytes(written), row.after);
        // Byte 268 still holding 512 shows that everything outside durations and identify bytes is
        // written back as read.
        EXPECT_EQ(Get(written, 268, 4), 512u); // the rest of the data goes back as read
    }
}

TEST(DeviceBlinkChange, EveryIdentifyAreaInUseIsWrittenAndTheOtherCleared) {
    struct Row {
        const char* what;
        std::uint16_t drives;
        std::uint16_t extended;                   // the offset held at 264
        std::uint32_t drive;                      // the physical drive visited
        std::map<std::size_t, int> before, after; // bytes by offset
    };
    // With 128 drives and an extended area at 300, both areas are updated together. With 256
    // drives the whole fixed area from 8 is cleared and only the area at 600 is set. Drive 40 of
    // 32 has no byte, so the 0xEE bytes past the count survive, while drive 3's byte is cleared
    // because the blink does not concatenate.
    const std::vector<Row> rows = {
        // Up to 128 drives with an extended area too: both are kept in step.
        {"128 drives and an area at 300",
         128,
         300,
         3,
         {{8 + 3, 0}, {8 + 9, 1}, {300 + 9, 1}},
         {{8 + 3, 1}, {8 + 9, 0}, {300 + 3, 1}, {300 + 9, 0}}},
        // Above 128 drives the fixed area is cleared whole.
        {"256 drives at 600",
         256,
         600,
         3,
         {{8 + 4, 1}, {8 + 255, 1}, {600 + 5, 1}},
         {{8 + 4, 0}, {8 + 255, 0}, {600 + 3, 1}, {600 + 5, 0}}},
        // A drive at or beyond the count has no byte of its own.
        {"drive 40 of 32",
         32,
         0,
         40,
         {{8 + 3, 1}, {8 + 40, 0xEE}, {8 + 50, 0xEE}},
         {{8 + 3, 0}, {8 + 40, 0xEE}, {8 + 50, 0xEE}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LedBytes data = LedRecord(1024, 0, 0, row.extended);
        for (const auto& b : row.before) {
            data[b.first] = static_cast<std::uint8_t>(b.second);
        }
        LedTree tree(row.drives, data);
        Core::OperationReturn result = Blink(tree.Drive(row.drive), "30");
        ASSERT_TRUE(result.IsSuccess());
        ASSERT_EQ(tree.controller->writes, 1);
        const LedBytes& written = tree.controller->maintenance;
        for (const auto& b : row.after) {
            EXPECT_EQ(written[b.first], b.second) << b.first;
        }
        // Interval 30 gives 30 × 10 + 1 = 301 in every row.
        EXPECT_EQ(Get(written, 0, 4), 301u);
    }
}

TEST(DeviceBlinkChange, RefusalsAndFailuresWriteNothing) {
    struct Row {
        const char* what;
        std::uint16_t drives;
        LedBytes data;
        const char* interval;
        bool failSense, failSet;
        const char* status;
        std::size_t sends;
        const char* argument; // ATTR_NAME_ARGUMENT_NAME, "" for none
    };
    const char* const invalid = QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID;
    const char* const failure = QM::ATTR_VALUE_STATUS_FAILURE;
    // A low-level status names its own outcome.
    const char* const lost = "ATTR_VALUE_STATUS_COMMUNICATION_ERROR";
    const char* const interval = AC::ATTR_NAME_BLINK_INTERVAL;
    // Out-of-range intervals are refused before any request and name the interval argument. The
    // 256-drive rows fail after the probe and the full read (2 sends). The 128-drive area at 400
    // needs bytes up to 527 of a 512-byte record, so that row fails after one read. A failing read
    // makes 1 send; a failing write makes 2.
    const std::vector<Row> rows = {
        // A negative or huge interval would wrap the 32-bit duration.
        {"a negative interval", 128, LedRecord(512), "-5", false, false, invalid, 0, interval},
        {"one second more than a day", 128, LedRecord(512), "86401", false, false, invalid, 0,
         interval},
        {"digits beyond any number", 128, LedRecord(512), "99999999999999999999999", false, false,
         invalid, 0, interval},
        // The 1024-byte data is read after a 512-byte probe.
        {"no offset at 264 above 128 drives", 256, LedRecord(1024), "5", false, false, failure, 2,
         ""},
        {"the area at 264 runs past the end", 256, LedRecord(1024, 0, 0, 800), "5", false, false,
         failure, 2, ""},
        {"a small controller's area at 264 runs past the end", 128, LedRecord(512, 0, 0, 400), "5",
         false, false, failure, 1, ""},
        {"the read fails", 128, LedRecord(512), "5", true, false, lost, 1, ""},
        {"the write fails", 128, LedRecord(512), "5", false, true, lost, 2, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LedTree tree(row.drives, row.data);
        tree.controller->failSense = row.failSense;
        tree.controller->failSet = row.failSet;
        DevicePtr drive = tree.Drive(3);
        Core::OperationReturn result = Blink(drive, row.interval);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), row.argument);
        EXPECT_EQ(tree.controller->sent.size(), row.sends);
        // No row changes the stored record: refusals send nothing, the layout failures stop before
        // writing, and a failing write returns before replacing the record.
        EXPECT_EQ(tree.controller->writes, 0);
        EXPECT_EQ(tree.controller->maintenance, row.data);
        if (row.failSense || row.failSet) {
            EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_LOW_LEVEL_STATUS), "5");
        }
    }
}

// Expected rule: skip leading whitespace, take one optional sign, then the run of digits up to the
// first other character. With no digits the value is 0, so "--3" and "x12" give 0.
TEST(DeviceBlinkInterval, LeadingDigitsRule) {
    struct Row {
        const char* text;
        std::int64_t value;
    };
    const Row rows[] = {
        {"  +45x", 45}, {"", 0},          {"abc", 0},   {"+", 0},   {"-5", -5},
        {"\t 7 8", 7},  {"86401", 86401}, {"0030", 30}, {"--3", 0}, {"x12", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Operations::DeviceBlinkDetail::ParseInterval(row.text), row.value);
    }
    // Forty nines must still compare above 86400, so an overlong number can never come back small
    // enough to pass the range check.
    EXPECT_GT(Operations::DeviceBlinkDetail::ParseInterval(std::string(40, '9')), 86400);
}

// ---- Selection --------------------------------------------------------------

std::vector<int> Bits(const PhysicalDriveMap& map) {
    std::vector<int> out;
    // Walks every bit of GetSize() bytes, low bit first within each byte. For example, byte 0
    // equal to 0x06 lists drives 1 and 2.
    for (std::uint64_t n = 0; n < map.GetSize() * 8; ++n) {
        if (map.GetData()[n / 8] & (1u << (n % 8))) {
            out.push_back(static_cast<int>(n));
        }
    }
    return out;
}

PhysicalDriveMap Map(std::initializer_list<int> drives) {
    PhysicalDriveMap map;
    for (int n : drives) {
        // Sets bit n % 8 of byte n / 8, so drive 9 sets bit 1 of byte 1.
        map.GetData()[n / 8] |= static_cast<unsigned char>(1u << (n % 8));
    }
    return map;
}

DevicePtr Port(const DevicePtr& parent, const char* name, const char* mode, unsigned short number) {
    DevicePtr port(new Schema::Port(name, number));
    // The port mode is stored as text on the port; the selection and filter tests set it to
    // RAVELIN, HBA or MIXED.
    SetLedText(*port, LedPort::ATTR_NAME_PORT_MODE, mode);
    parent->AddDevice(port);
    return port;
}

void Connect(const DevicePtr& device, const DevicePtr& port) {
    // An association of the port-device kind links the device to this port. The selection tests
    // show a drive linked this way to the HBA-mode port being left out.
    Common::shared_ptr<Core::DeviceAssociation> ports(
        new Core::DeviceAssociation(LedPort::ASSOCIATION_PORT_DEVICE));
    ports->AddDevice(port);
    device->AddAssociation(ports);
}

// A mixed-mode controller: drives 1, 2, 4 and 7 (7 on the HBA-mode port),
// an array of data drives 1 and 2 with spare 4, its logical drives, and an
// enclosure of two cages; the first cage also holds drive 9, which the
// controller does not list.
struct SelectionTree : LedTree {
    // Mixed mode is on and HBA-mode LED support is off, so drive 7 on the HBA port is left out
    // until PerVisitedKind turns the support on.
    SelectionTree() : LedTree(128, LedRecord(512)) {
        SetLedText(*controller, AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED,
                   AC::ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
        SetLedText(*controller, AC::ATTR_NAME_HBA_MODE_LED_SUPPORT,
                   AC::ATTR_VALUE_HBA_MODE_LED_SUPPORT_FALSE);
        raidPort = Port(controller, "P1", LedPort::ATTR_VALUE_PORT_MODE_RAVELIN, 1);
        hbaPort = Port(controller, "P2", LedPort::ATTR_VALUE_PORT_MODE_HBA, 2);
        for (int n : {1, 2, 4}) {
            Connect(Drive(n), raidPort);
        }
        hbaDrive = Drive(7);
        Connect(hbaDrive, hbaPort);
        enclosure = DevicePtr(new Schema::StorageEnclosure(1, "SN", "QJ ENCL"));
        controller->AddDevice(enclosure);
        // The first cage lists drives 1, 7 and 9. Drive 9 is never added under the controller.
        cage = DevicePtr(new Schema::DriveCage(1, 0, "P1", Map({1, 7, 9})));
        enclosure->AddDevice(cage);
        enclosure->AddDevice(DevicePtr(new Schema::DriveCage(1, 1, "P1", Map({2}))));
        array = DevicePtr(new Schema::Array(0, LogicalDriveMap(), Map({1, 2}), Map({}), Map({4}),
                                            Map({}), Map({}), {}, 0, false));
        controller->AddDevice(array);
        // Three logical drives numbered 0, 1 and 2: RAID 0, RAID 5, and one left without a RAID
        // attribute because the empty string skips SetLedText.
        for (const char* raid : {LD::ATTR_VALUE_RAID_0, LD::ATTR_VALUE_RAID_5, ""}) {
            DevicePtr logical(
                new Schema::LogicalDrive(static_cast<std::uint16_t>(logicals.size()), "l"));
            if (*raid != '\0') {
                SetLedText(*logical, LD::ATTR_NAME_RAID, raid);
            }
            array->AddDevice(logical);
            logicals.push_back(logical);
        }
    }
    DevicePtr raidPort, hbaPort, hbaDrive, enclosure, cage, array;
    std::vector<DevicePtr> logicals;
};

template <class T> T& As(const DevicePtr& device) {
    // A reference dynamic_cast throws std::bad_cast when the device is not a T, so a wrong tree
    // member fails loudly.
    return dynamic_cast<T&>(*device);
}

TEST(DeviceBlinkSelection, PerVisitedKind) {
    namespace D = Operations::DeviceBlinkDetail;
    SelectionTree tree;
    Schema::ArrayController& controller = *tree.controller;
    EXPECT_EQ(Bits(D::SelectArrayDrives(As<Schema::Array>(tree.array))),
              (std::vector<int>{1, 2, 4}));
    // RAID 0 selects only the data drives, RAID 5 adds spare 4, and the drive with no published
    // level gives the same result as RAID 0.
    EXPECT_EQ(Bits(D::SelectLogicalDriveDrives(As<Schema::LogicalDrive>(tree.logicals[0]))),
              (std::vector<int>{1, 2})); // RAID 0: data drives only
    EXPECT_EQ(Bits(D::SelectLogicalDriveDrives(As<Schema::LogicalDrive>(tree.logicals[1]))),
              (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(Bits(D::SelectLogicalDriveDrives(As<Schema::LogicalDrive>(tree.logicals[2]))),
              (std::vector<int>{1, 2})); // no level published
    // Drive 7 sits on the HBA-mode port; drive 9 is not listed and stays.
    EXPECT_EQ(Bits(D::SelectCageDrives(As<Schema::DriveCage>(tree.cage))),
              (std::vector<int>{1, 9}));
    // The enclosure combines its cages: {1, 9} from the first and {2} from the second. Drive 7 is
    // still left out.
    EXPECT_EQ(Bits(D::SelectEnclosureDrives(As<Schema::StorageEnclosure>(tree.enclosure))),
              (std::vector<int>{1, 2, 9}));
    // The drive on the HBA-mode port selects nothing, not even itself.
    EXPECT_EQ(Bits(D::SelectPhysicalDrive(As<Schema::PhysicalDrive>(tree.hbaDrive))),
              (std::vector<int>{}));
    EXPECT_EQ(Bits(D::SelectControllerDrives(controller)), (std::vector<int>{1, 2, 4}));
    SetLedText(controller, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
               AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TEMBRIL);
    // Under the TEMBRIL firmware family, the controller's selection also sets bit 0.
    EXPECT_EQ(Bits(D::SelectControllerDrives(controller)), (std::vector<int>{0, 1, 2, 4}));

    // With HBA-mode LED support nothing is left out.
    SetLedText(controller, AC::ATTR_NAME_HBA_MODE_LED_SUPPORT,
               AC::ATTR_VALUE_HBA_MODE_LED_SUPPORT_TRUE);
    EXPECT_EQ(Bits(D::SelectCageDrives(As<Schema::DriveCage>(tree.cage))),
              (std::vector<int>{1, 7, 9}));
    // Once HBA-mode LED support is on, drive 7 joins both the cage and the controller selections.
    EXPECT_EQ(Bits(D::SelectControllerDrives(controller)), (std::vector<int>{0, 1, 2, 4, 7}));
}

TEST(DeviceBlinkSelection, ACageBlinksThroughItsController) {
    SelectionTree tree;
    Core::OperationReturn result = Blink(tree.cage, "10");
    ASSERT_TRUE(result.IsSuccess());
    // A blink on the cage writes identify bytes through the controller: drives 1 and 9 are set,
    // and 7 is not because of its HBA-mode port.
    EXPECT_EQ(IdentifyBytes(tree.controller->maintenance), (std::map<int, int>{{1, 1}, {9, 1}}));
}

// ---- Filter and schema ------------------------------------------------------

TEST(DeviceBlinkFilter, ReasonsInStepOrder) {
    struct Row {
        const char* what;
        std::vector<std::pair<const char*, const char*>> controller;
        std::vector<const char*> portModes;
        const char* visited; // "drive", "connected drive", "hba drive", "array", "orphan"
        const char* reason;  // null: available
        const char* comment;
    };
    const char* const mixed = AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED;
    const char* const mixedTrue = AC::ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE;
    const char* const led = AC::ATTR_NAME_HBA_MODE_LED_SUPPORT;
    const char* const ledTrue = AC::ATTR_VALUE_HBA_MODE_LED_SUPPORT_TRUE;
    const char* const adapter = AC::ATTR_NAME_ADAPTER_TYPE;
    const char* const ravelin = AC::ATTR_VALUE_ADAPTER_TYPE_RAVELIN;
    const char* const hbaMode = AC::ATTR_VALUE_CONTROLLER_MODE_HBA;
    const char* const raidPort = LedPort::ATTR_VALUE_PORT_MODE_RAVELIN;
    const char* const hbaPort = LedPort::ATTR_VALUE_PORT_MODE_HBA;
    const char* const notApplicable = QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE;
    // Rows follow the filter's steps in order. No controller, then activation, then LED support,
    // which skips the mode checks. Then adapter type, HBA mode, pending HBA mode, and finally the
    // mixed-mode port checks. Each row passes the earlier steps, so its reason and comment come
    // from the step it targets.
    const std::vector<Row> rows = {
        {"no array controller above",
         {},
         {},
         "orphan",
         notApplicable,
         "Parent controller not found - probably an HBA."},
        {"activation running",
         {{led, ledTrue}, {AC::ATTR_NAME_OFA_STATUS, AC::ATTR_VALUE_OFA_STATUS_FLUSHING}},
         {},
         "drive",
         QM::ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE,
         "The controller is performing Online Firmware Activation or delay <= 1 minute, config "
         "changes are disabled."},
        {"activation only pending",
         {{led, ledTrue}, {AC::ATTR_NAME_OFA_STATUS, AC::ATTR_VALUE_OFA_STATUS_INITIATE_PENDING}},
         {},
         "drive",
         nullptr,
         nullptr},
        {"LED support skips the mode checks",
         {{led, ledTrue}, {AC::ATTR_NAME_CONTROLLER_MODE, hbaMode}, {mixed, mixedTrue}},
         {hbaPort},
         "hba drive",
         nullptr,
         nullptr},
        {"another adapter type",
         {{adapter, AC::ATTR_VALUE_ADAPTER_TYPE_GENERIC_ARRAY_CONTROLLER}},
         {},
         "drive",
         notApplicable,
         "Top level device must be a Tarvo RAID/HBA controller or support HBA mode blinking."},
        {"HBA mode",
         {{adapter, ravelin}, {AC::ATTR_NAME_CONTROLLER_MODE, hbaMode}},
         {},
         "drive",
         QM::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE,
         "Cannot blink LEDs in HBA mode"},
        {"HBA mode after the next reboot",
         {{adapter, AC::ATTR_VALUE_ADAPTER_TYPE_TARVO_HBA},
          {AC::ATTR_NAME_PENDING_CONTROLLER_MODE, AC::ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA}},
         {},
         "drive",
         QM::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_PENDING_HBA_MODE,
         "Cannot blink LEDs if the controller is scheduled to be in HBA mode after the next "
         "reboot"},
        {"without mixed mode the ports are not looked at",
         {{adapter, ravelin}},
         {},
         "drive",
         nullptr,
         nullptr},
        {"mixed mode without ports",
         {{adapter, ravelin}, {mixed, mixedTrue}},
         {},
         "array",
         QM::ATTR_VALUE_UNAVAILABLE_REASON_ALL_PORTS_IN_HBA_MODE,
         "Cannot blink LEDs if all ports are in HBA mode"},
        {"mixed mode, every port HBA",
         {{adapter, ravelin}, {mixed, mixedTrue}},
         {hbaPort, hbaPort},
         "array",
         QM::ATTR_VALUE_UNAVAILABLE_REASON_ALL_PORTS_IN_HBA_MODE,
         "Cannot blink LEDs if all ports are in HBA mode"},
        {"mixed mode, a drive on an HBA-mode port",
         {{adapter, ravelin}, {mixed, mixedTrue}},
         {LedPort::ATTR_VALUE_PORT_MODE_MIXED, hbaPort},
         "hba drive",
         QM::ATTR_VALUE_UNAVAILABLE_REASON_PORT_IN_HBA_MODE,
         "Device is connected to HBA mode port"},
        {"mixed mode, a drive without ports",
         {{adapter, ravelin}, {mixed, mixedTrue}},
         {raidPort, hbaPort},
         "drive",
         QM::ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN_PORT_MODE,
         "Cannot determine mode for associated port."},
        {"mixed mode, a drive on a RAID port",
         {{adapter, ravelin}, {mixed, mixedTrue}},
         {raidPort, hbaPort},
         "connected drive",
         nullptr,
         nullptr},
        {"mixed mode, an array has no ports of its own",
         {{adapter, ravelin}, {mixed, mixedTrue}},
         {raidPort},
         "array",
         nullptr,
         nullptr},
    };
    OperationPtr op = Make<Operations::WriteDeviceBlink>();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LedTree tree(128, LedRecord(512));
        for (const auto& attribute : row.controller) {
            SetLedText(*tree.controller, attribute.first, attribute.second);
        }
        std::vector<DevicePtr> ports;
        for (const char* mode : row.portModes) {
            // Ports are named P0, P1 and so on, numbered by position. A connected drive uses the
            // first port, an HBA drive the last.
            ports.push_back(Port(tree.controller, ("P" + std::to_string(ports.size())).c_str(),
                                 mode, static_cast<unsigned short>(ports.size())));
        }
        DevicePtr visited;
        const std::string kind = row.visited;
        if (kind == "orphan") {
            // The orphan's drive sits under a cage typed HBA attached straight to the root, so no
            // array controller lies above it.
            DevicePtr hba(new Schema::DriveCage(0, 0, "H", PhysicalDriveMap()));
            SetLedText(*hba, QM::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_HBA");
            tree.root->AddDevice(hba);
            visited = tree.Drive(3, hba);
        } else if (kind == "array") {
            // The array has data drive 3 and no port association of its own, so the port checks
            // see only the controller's ports.
            visited = DevicePtr(new Schema::Array(0, LogicalDriveMap(), Map({3}), Map({}), Map({}),
                                                  Map({}), Map({}), {}, 0, false));
            tree.controller->AddDevice(visited);
        } else {
            visited = tree.Drive(3);
            if (kind == "connected drive") {
                Connect(visited, ports.front());
            } else if (kind == "hba drive") {
                Connect(visited, ports.back());
            }
        }
        Core::FilterReturn verdict = Core::EvaluateOperationFilter(*op, visited);
        EXPECT_EQ(verdict.IsAvailable(), row.reason == nullptr);
        // An absent reason or comment reads as "", which is what available rows expect.
        EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
                  row.reason == nullptr ? "" : row.reason);
        EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON_COMMENT),
                  row.comment == nullptr ? "" : row.comment);
    }
}

TEST(DeviceBlinkFilter, FrameAndArgumentSchema) {
    OperationPtr op = Make<Operations::WriteDeviceBlink>();
    EXPECT_EQ(op->GetOperationName(), "OPERATION_WRITE_DEVICE_BLINK");
    EXPECT_EQ(op->GetCategory(), 1);
    EXPECT_EQ(op->GetPassMask(), 7);
    // Capabilities are built without a device and must hold exactly two argument classes: the
    // interval first, then concatenate.
    Common::shared_ptr<Core::Capability> root = op->GetCapabilities(DevicePtr());
    std::vector<Common::shared_ptr<Core::Capability>> classes;
    for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
        classes.push_back(*it);
    }
    ASSERT_EQ(classes.size(), 2u);
    const auto& interval = classes[0];
    EXPECT_EQ(interval->GetAttribute(QM::ATTR_NAME_ATTRIBUTE_NAME), AC::ATTR_NAME_BLINK_INTERVAL);
    EXPECT_EQ(interval->GetAttribute(QM::ATTR_NAME_INSTANCE_TYPE),
              QM::ATTR_VALUE_INSTANCE_TYPE_TIME);
    EXPECT_EQ(interval->GetAttribute(QM::ATTR_NAME_CARDINALITY), QM::ATTR_VALUE_CARDINALITY_SINGLE);
    EXPECT_EQ(interval->GetAttribute(QM::ATTR_NAME_ACTION), QM::ATTR_VALUE_ACTION_ABSOLUTE);
    EXPECT_EQ(interval->GetAttribute(QM::ATTR_NAME_INSTANCE_RANGE),
              QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
    EXPECT_EQ(interval->GetAttribute(QM::ATTR_NAME_MAXIMUM_VALUE), "86400");
    EXPECT_EQ(interval->GetAttribute(QM::ATTR_NAME_MINIMUM_VALUE), "0");
    // The interval offers one value, 0, marked as the default. Concatenate's default is FALSE.
    EXPECT_EQ(Values(interval), (std::vector<std::string>{"0 default"}));
    const auto& concatenate = classes[1];
    EXPECT_EQ(concatenate->GetAttribute(QM::ATTR_NAME_ATTRIBUTE_NAME), AC::ATTR_NAME_CONCATENATE);
    EXPECT_EQ(concatenate->GetAttribute(QM::ATTR_NAME_INSTANCE_TYPE),
              QM::ATTR_VALUE_INSTANCE_TYPE_STRING);
    EXPECT_EQ(concatenate->GetAttribute(QM::ATTR_NAME_INSTANCE_RANGE),
              QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    EXPECT_EQ(Values(concatenate), (std::vector<std::string>{"ATTR_VALUE_CONCATENATE_FALSE default",
                                                             "ATTR_VALUE_CONCATENATE_TRUE"}));
    // Without arguments the defaults apply: a stop without concatenation.
    EXPECT_EQ(op->ResolveArguments(DevicePtr()), 0);
    EXPECT_EQ(op->GetArgument(AC::ATTR_NAME_BLINK_INTERVAL), "0");
    EXPECT_EQ(op->GetArgument(AC::ATTR_NAME_CONCATENATE), AC::ATTR_VALUE_CONCATENATE_FALSE);
}

// The controller of maintenance.json keeps its maintenance data in an
// answer that a SetMaintenance replaces.
class DeviceBlinkRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        // The machine is loaded and the cache cleared before each test. TearDown clears the cache
        // and then unloads the machine.
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/maintenance.json");
        CommandCache::ResetForTesting();
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    CommandLayerTest::RecordedSleeps sleeps;
};

TEST_F(DeviceBlinkRoundTrip, TheLedInformationShowsTheDriveBlinked) {
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr controller(new Schema::ArrayController(
        CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "maint0"), 32, 128, "K"));
    root->AddDevice(controller);
    DevicePtr drive(new Schema::PhysicalDrive("d3", 3, 0, 0));
    controller->AddDevice(drive);

    Core::OperationReturn before =
        controller->PerformOperation(Make<Operations::ReadDeviceLEDInfo>());
    // The machine's record starts with duration 0, so elapsed is absent, and drive 9 is
    // identifying.
    EXPECT_EQ(LedAttributes(before), (std::vector<std::string>{"0", "-", "1", "9"}));

    Core::OperationReturn blinked = Blink(drive, "120");
    ASSERT_TRUE(blinked.IsSuccess()) << blinked.GetAttribute(QM::ATTR_NAME_STATUS);

    Core::OperationReturn after =
        controller->PerformOperation(Make<Operations::ReadDeviceLEDInfo>());
    EXPECT_TRUE(after.IsSuccess());
    // 120 × 10 + 1 = 1201. Without concatenate, drive 3 replaces drive 9 as the only drive
    // identifying.
    EXPECT_EQ(LedAttributes(after), (std::vector<std::string>{"1201", "0", "1", "3"}));
}

// The controllers of maintenance.json that keep their maintenance data by
// its fields: Scsi1 of 128 drives with drives 3 and 17 identifying, Scsi2 of
// 256 drives whose 1024-byte record holds the identify bytes at 512.
class MaintenanceOnMachine : public machinefiletest::MachineFile {
protected:
    MaintenanceOnMachine() : MachineFile("maintenance.json", "maintenance-fields") {}
    DevicePtr Controller(int port, std::uint16_t drives) {
        // Each controller gets its own root, held in roots so it stays alive for the whole test.
        roots.push_back(Schema::ModRoot::Create());
        DevicePtr controller(new Schema::ArrayController(
            CommandLayerTest::ControllerAddress("\\\\.\\Scsi" + std::to_string(port) + ":",
                                                "led" + std::to_string(port)),
            32, drives, "K"));
        roots.back()->AddDevice(controller);
        return controller;
    }
    static DevicePtr Drive(const DevicePtr& controller, std::uint32_t number) {
        DevicePtr drive(new Schema::PhysicalDrive("d" + std::to_string(number), number, 0, 0));
        controller->AddDevice(drive);
        return drive;
    }
    static std::vector<std::string> LedInfo(const DevicePtr& controller) {
        Core::OperationReturn result =
            controller->PerformOperation(Make<Operations::ReadDeviceLEDInfo>());
        EXPECT_TRUE(result.IsSuccess()) << result.GetAttribute(QM::ATTR_NAME_STATUS);
        return LedAttributes(result);
    }
    std::vector<DevicePtr> roots;
};

TEST_F(MaintenanceOnMachine, BlinksChangeWhatTheLedInformationShows) {
    DevicePtr controller = Controller(1, 128);
    DevicePtr drive5 = Drive(controller, 5);
    // Scsi1 starts at duration 1201 and elapsed 50, with drives 3 and 17 identifying.
    EXPECT_EQ(LedInfo(controller), (std::vector<std::string>{"1201", "50", "2", "3,17"}));
    // Added to those identifying, then on its own, then stopped.
    ASSERT_TRUE(Blink(drive5, "30", AC::ATTR_VALUE_CONCATENATE_TRUE).IsSuccess());
    // A concatenated 30 gives 301 with elapsed reset, and drive 5 joins 3 and 17.
    EXPECT_EQ(LedInfo(controller), (std::vector<std::string>{"301", "0", "3", "3,5,17"}));
    ASSERT_TRUE(Blink(drive5, "60").IsSuccess());
    // 60 without concatenate gives 601, with drive 5 alone.
    EXPECT_EQ(LedInfo(controller), (std::vector<std::string>{"601", "0", "1", "5"}));
    ASSERT_TRUE(Blink(drive5, "0", AC::ATTR_VALUE_CONCATENATE_TRUE).IsSuccess());
    // A concatenated 0 clears drive 5 and keeps 601. With no drive left identifying, the drive
    // list is "-".
    EXPECT_EQ(LedInfo(controller), (std::vector<std::string>{"601", "0", "0", "-"}));
}

TEST_F(MaintenanceOnMachine, AboveOneHundredTwentyEightDrivesTheLargerRecordIsReadTwiceThenOnce) {
    DevicePtr controller = Controller(2, 256);
    DevicePtr drive250 = Drive(controller, 250);
    // io counts the commands sent from here on.
    CommandLayerTest::CountingDeviceIo io;
    EXPECT_EQ(LedInfo(controller), (std::vector<std::string>{"0", "-", "1", "200"}));
    // The first read learns the size the record reports at 268.
    ASSERT_EQ(io.sent.size(), 2u);
    // Bytes 7 and 8 of each command block, read high byte first, give the lengths: the 512-byte
    // probe, then the 1024 bytes the record reports at 268.
    EXPECT_EQ(io.sent[0].cdb[7] << 8 | io.sent[0].cdb[8], 512);
    EXPECT_EQ(io.sent[1].cdb[7] << 8 | io.sent[1].cdb[8], 1024);

    ASSERT_TRUE(Blink(drive250, "5", AC::ATTR_VALUE_CONCATENATE_TRUE).IsSuccess());
    io.sent.clear();
    // 5 × 10 + 1 = 51, and drive 250 joins 200. Only one command is sent because the 1024-byte
    // size is remembered.
    EXPECT_EQ(LedInfo(controller), (std::vector<std::string>{"51", "0", "2", "200,250"}));
    EXPECT_EQ(io.sent.size(), 1u);

    // A save keeps what the blink changed.
    const nlohmann::json saved = Saved();
    // The saved machine file carries the blink's changes: duration 51 and drives 200 and 250
    // identifying.
    const nlohmann::json& maintenance = saved["adapters"][2]["controller"]["maintenance"];
    EXPECT_EQ(maintenance["identifyDuration"], 51);
    EXPECT_EQ(maintenance["identifying"], nlohmann::json::array({200, 250}));
}

} // namespace
