// The deferred drive update and its status read against stand-in devices:
// the packet the controller gets (golden bytes with a fixed clock, the
// instructions after the download), its segments and the queue command,
// the arguments refused before anything is sent, and both filters.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/zorid.h"
#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/outputstream.h"
#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/physicaldrivewritedeferredupdate.h"
#include "projects/RUVADEZO/operations/sensedeferredupdate.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/port.h"
#include "tests/projects/COMMANDMOD/core/CommandFakes.h"

namespace {

using DeferredDevice = Common::shared_ptr<Core::Device>;
using DeferredArgs = std::map<std::string, std::string>;
namespace DuQM = Interface::QUORMod;
namespace DuAC = Interface::ZivozudIzo::ArrayController;
namespace DuPD = Interface::ZivozudIzo::PhysicalDrive;
namespace DuPO = Interface::ZivozudIzo::Port;
namespace DuRP = Interface::RuvadEzo::PhysicalDrive;

void DeferredSet(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

std::tm DeferredClock() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 13;
    t.tm_hour = 10;
    t.tm_min = 20;
    t.tm_sec = 30;
    return t;
}

// Records the controller commands; a deferred-status read answers bytes
// 0, 1, 2, ... in its buffer.
class DeferredController : public Schema::ArrayController {
public:
    DeferredController() : Schema::ArrayController("du controller", 32, 128, "K") {
        DeferredSet(*this, DuQM::ATTR_NAME_TYPE, DuAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        DeferredSet(*this, DuQM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK");
        DeferredSet(*this, DuAC::ATTR_NAME_DDFF_VERSION,
                    DuAC::ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA);
    }
    bool Send(BmicCommand& command) override {
        const bool ok = bmic.Send(command);
        auto& r = command.GetRequest();
        if (ok && r.opcode == 0x27 && r.data != nullptr) {
            for (std::uint32_t i = 0; i < r.dataLength; ++i) {
                static_cast<std::uint8_t*>(r.data)[i] = static_cast<std::uint8_t>(i);
            }
        }
        return ok;
    }
    // The opcodes sent, in order.
    std::vector<int> Opcodes() const {
        std::vector<int> out;
        for (const auto& s : bmic.sent) {
            out.push_back(s.request.opcode);
        }
        return out;
    }
    CommandFakes::FakeBmic bmic;
};

// Answers the standard INQUIRY with `version` and the extended INQUIRY
// page with `activation` in byte 4 (-1: the page read fails).
class DeferredDrive : public Schema::PhysicalDrive {
public:
    DeferredDrive() : Schema::PhysicalDrive("du drive", 258, 0, 0) {
        DeferredSet(*this, DuQM::ATTR_NAME_TYPE, DuPD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
        DeferredSet(*this, DuPD::ATTR_NAME_PROTOCOL, DuPD::ATTR_VALUE_PROTOCOL_SAS);
        DeferredSet(*this, DuPD::ATTR_NAME_INTERFACE, "ATTR_VALUE_INTERFACE_SAS");
        DeferredSet(*this, DuPD::ATTR_NAME_DEVICE_NUMBER, "258");
        DeferredSet(*this, DuPD::ATTR_NAME_DRIVE_TYPE, DuPD::ATTR_VALUE_DRIVE_TYPE_DATA);
        DeferredSet(*this, DuPD::ATTR_NAME_DRIVE_MODEL, "QJDISK  QJ-HDD 1200 SAS");
        DeferredSet(*this, DuPD::ATTR_NAME_FIRMWARE_REVISION, " QJ1 ");
        DeferredSet(*this, DuPD::ATTR_NAME_SERIAL_NUMBER, "QJS0001");
    }
    bool Send(ScsiCommand& command) override {
        auto& r = command.GetRequest();
        cdbs.emplace_back(r.cdb, r.cdb + r.cdbLength);
        auto* data = static_cast<std::uint8_t*>(r.data);
        if (r.cdb[0] == 0x12 && (r.cdb[1] & 1) == 0 && r.dataLength > 2) {
            data[2] = version;
        } else if (r.cdb[0] == 0x12 && r.cdb[2] == 0x86 && r.dataLength > 4) {
            if (activation < 0) {
                r.scsiStatus = 2;
                return false;
            }
            data[4] = static_cast<std::uint8_t>(activation << 6);
        }
        return true;
    }
    std::vector<std::vector<std::uint8_t>> cdbs;
    std::uint8_t version = 6;
    int activation = 1;
};

class DeferredLogStream : public Common::OutputStream {
public:
    void WriteData(const char* data, std::size_t& length) override { text.append(data, length); }
    std::string text;
};

// A SAS drive 258 behind an array controller, the clock fixed and the log
// recorded.
struct DeferredTree {
    DeferredTree() {
        previous = Zorid::SetLocalTimeSource(&DeferredClock);
        Common::DebugLog::AddOutputStream(0xFFFF, log);
        root->AddDevice(controller);
        controller->AddDevice(drive);
    }
    ~DeferredTree() {
        Common::DebugLog::RemoveOutputStream(log);
        Zorid::SetLocalTimeSource(previous);
    }
    template <class Op> Core::OperationReturn Run(const DeferredArgs& args) {
        Common::shared_ptr<Core::DeviceOperation> op = DeviceOperationCreator<Op>().Create();
        for (const auto& a : args) {
            op->AddArgument(Core::DeviceOperation::ACTION_VALUE, a.first,
                            Core::AttributeValue(a.second));
        }
        return drive->PerformOperation(op);
    }
    // The write with an image of `size` bytes (0x5A each) and more arguments.
    Core::OperationReturn Write(std::uint32_t size, const DeferredArgs& more = {}) {
        image.assign(size, 0x5A);
        DeferredArgs args = {{DuRP::ATTR_NAME_BUFFER_ADDRESS,
                              std::to_string(reinterpret_cast<std::uintptr_t>(image.data()))},
                             {DuRP::ATTR_NAME_BUFFER_SIZE, std::to_string(size)}};
        for (const auto& a : more) {
            args[a.first] = a.second;
        }
        return Run<Operations::PhysicalDriveWriteDeferredUpdate>(args);
    }
    // The packet the segments carried, without the padding.
    std::vector<std::uint8_t> Packet() const {
        std::vector<std::uint8_t> bytes;
        for (const auto& s : controller->bmic.sent) {
            if (s.request.opcode == 0x36) {
                bytes.insert(bytes.end(), s.data.begin(), s.data.end());
            }
        }
        if (bytes.size() >= 48) {
            std::uint32_t offset = 0, size = 0;
            std::memcpy(&offset, &bytes[36], 4);
            std::memcpy(&size, &bytes[40], 4);
            bytes.resize(offset + size);
        }
        return bytes;
    }

    Zorid::LocalTimeSource previous = nullptr;
    Common::shared_ptr<DeferredLogStream> log{new DeferredLogStream()};
    DeferredDevice root = Schema::ModRoot::Create();
    Common::shared_ptr<DeferredController> controller{new DeferredController()};
    Common::shared_ptr<DeferredDrive> drive{new DeferredDrive()};
    std::vector<std::uint8_t> image;
};

// The instruction records of a packet, named: RS, WB<mode>@<offset>+<length>,
// SLEEP<ms>, BDR, SSU, TUR.
std::vector<std::string> DeferredRecords(const std::vector<std::uint8_t>& p) {
    std::vector<std::string> out;
    std::uint32_t count = 0;
    std::memcpy(&count, &p[92 + 104], 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* r = &p[204 + 40 * i];
        const std::uint8_t* cdb = r + 24;
        if (r[0] == 'C') {
            out.push_back(r[24] == 1 ? "SLEEP" + std::to_string(r[25] | r[26] << 8) : "BDR");
        } else if (cdb[0] == 0x03) {
            out.push_back("RS");
        } else if (cdb[0] == 0x3B) {
            out.push_back("WB" + std::to_string(cdb[1]) + "@" +
                          std::to_string(cdb[3] << 16 | cdb[4] << 8 | cdb[5]) + "+" +
                          std::to_string(cdb[6] << 16 | cdb[7] << 8 | cdb[8]));
        } else {
            out.push_back(cdb[0] == 0x1B ? "SSU" : cdb[0] == 0x00 ? "TUR" : "?");
        }
    }
    return out;
}

void DeferredPutText(std::vector<std::uint8_t>& b, std::size_t at, const std::string& text,
                     std::size_t width, std::uint8_t pad) {
    for (std::size_t i = 0; i < width; ++i) {
        b[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : pad;
    }
}

void DeferredPut32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::string DeferredStatus(const Core::OperationReturn& result) {
    return result.GetAttribute(DuQM::ATTR_NAME_STATUS);
}

} // namespace

// Compares the 156 bytes that follow the first 48 with a head built field by field, then checks
// that the image follows the five records untouched.
TEST(DeferredUpdate, PacketHeadIsGoldenWithAFixedClock) {
    DeferredTree tree;
    ASSERT_EQ(DeferredStatus(tree.Write(1000)), DuQM::ATTR_VALUE_STATUS_SUCCESS);
    const std::vector<std::uint8_t> packet = tree.Packet();
    // Status and request parts, built field by field from the layout.
    std::vector<std::uint8_t> golden(156, 0);
    DeferredPut32(golden, 0, 44);
    DeferredPut32(golden, 8, 1);
    DeferredPut32(golden, 12, 2026u << 16 | 12 << 8 | 13);
    DeferredPut32(golden, 16, 10u << 16 | 20 << 8 | 30);
    DeferredPutText(golden, 28, "QJ1", 4, 0); // trimmed, padded as the builder pads
    DeferredPut32(golden, 44 + 0, 112);
    DeferredPut32(golden, 44 + 4, 0x04);
    DeferredPutText(golden, 44 + 8, Zorid().GetComponentName(), 32, ' ');
    DeferredPutText(golden, 44 + 40, "QJ1", 4, ' ');
    DeferredPutText(golden, 44 + 44, "QJ1", 4, ' ');
    DeferredPutText(golden, 44 + 48, "0101", 4, ' ');
    DeferredPutText(golden, 44 + 52, "QJDISK  ", 8, ' ');
    DeferredPutText(golden, 44 + 60, "QJ-HDD 1200 SAS", 16, ' ');
    DeferredPutText(golden, 44 + 76, "QJ1", 4, ' ');
    DeferredPutText(golden, 44 + 80, "QJS0001", 20, 0);
    DeferredPut32(golden, 44 + 100, 112);
    DeferredPut32(golden, 44 + 104, 5);
    DeferredPut32(golden, 44 + 108, 40);
    ASSERT_GE(packet.size(), 204u + 5 * 40 + 1000);
    EXPECT_EQ(golden, std::vector<std::uint8_t>(packet.begin() + 48, packet.begin() + 204));
    EXPECT_EQ(std::vector<std::uint8_t>(1000, 0x5A),
              std::vector<std::uint8_t>(packet.begin() + 404, packet.end()));
}

TEST(DeferredUpdate, InstructionsAfterTheDownload) {
    struct Row {
        const char* what;
        const char* mode; // null: the default, 7
        const char* protocol;
        bool hasInterface;
        std::uint8_t version;
        int activation;
        std::vector<std::string> records;
        std::size_t inquiries;
    };
    const std::vector<std::string> tail = {"SLEEP2000", "SSU", "TUR"};
    const auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const char* sas = DuPD::ATTR_VALUE_PROTOCOL_SAS;
    const Row rows[] = {
        {"field 1", nullptr, sas, true, 6, 1, with({"RS", "WB7@0+32768", "WB7@32768+7232"}), 2},
        {"field 2", "7", sas, true, 6, 2, with({"RS", "WB7@0+32768", "WB7@32768+7232", "BDR"}), 2},
        {"field 0", "7", sas, true, 6, 0,
         with({"RS", "WB7@0+32768", "WB7@32768+7232", "SLEEP10000", "BDR"}), 2},
        {"page fails", "7", sas, true, 6, -1,
         with({"RS", "WB7@0+32768", "WB7@32768+7232", "SLEEP10000", "BDR"}), 2},
        {"version 5", "7", sas, true, 5, 1, with({"RS", "WB7@0+32768", "WB7@32768+7232"}), 1},
        {"SATA", "7", DuPD::ATTR_VALUE_PROTOCOL_SATA, true, 6, 0,
         with({"RS", "WB7@0+32768", "WB7@32768+7232"}), 1},
        {"no interface", "7", sas, false, 6, 1,
         with({"RS", "WB7@0+32768", "WB7@32768+7232", "SLEEP10000", "BDR"}), 1},
        {"mode 5", "5", sas, true, 6, 2, with({"RS", "WB5@0+40000", "BDR"}), 2},
        {"mode 14", "14", sas, true, 6, 0,
         with({"RS", "WB14@0+32768", "WB14@32768+7232", "WB15@0+0"}), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DeferredTree tree;
        DeferredSet(*tree.drive, DuPD::ATTR_NAME_PROTOCOL, row.protocol);
        if (!row.hasInterface) {
            tree.drive->RemoveAttribute(DuPD::ATTR_NAME_INTERFACE);
        }
        tree.drive->version = row.version;
        tree.drive->activation = row.activation;
        DeferredArgs args;
        if (row.mode != nullptr) {
            args[DuRP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE] = row.mode;
        }
        ASSERT_EQ(DeferredStatus(tree.Write(40000, args)), DuQM::ATTR_VALUE_STATUS_SUCCESS);
        EXPECT_EQ(row.records, DeferredRecords(tree.Packet()));
        EXPECT_EQ(row.inquiries, tree.drive->cdbs.size());
    }
}

TEST(DeferredUpdate, SegmentsAndTheQueueCommand) {
    // Mode 7 with activation field 1: the head and five records take 404
    // bytes, so these images make packets of 32768 and 32769 bytes.
    {
        DeferredTree tree;
        ASSERT_TRUE(tree.Write(32768 - 404).IsSuccess());
        EXPECT_EQ(tree.controller->Opcodes(), (std::vector<int>{0x36, 0x37}));
        EXPECT_NE(tree.log->text.find("size:32768 padded:32768 chunksize:32768 chunks:1"),
                  std::string::npos);
    }
    DeferredTree tree;
    ASSERT_TRUE(tree.Write(32769 - 404).IsSuccess());
    const auto& sent = tree.controller->bmic.sent;
    ASSERT_EQ(tree.controller->Opcodes(), (std::vector<int>{0x36, 0x36, 0x37}));
    EXPECT_NE(tree.log->text.find("size:32769 padded:33280 chunksize:32768 chunks:2"),
              std::string::npos);
    const std::vector<std::uint8_t>& second = sent[1].data;
    ASSERT_EQ(second.size(), 32768u);
    EXPECT_EQ(second[0], 0x5A);
    EXPECT_EQ(std::vector<std::uint8_t>(second.begin() + 1, second.end()),
              std::vector<std::uint8_t>(32767, 0));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sent[i].request.transferKind, 2u);
        EXPECT_EQ(sent[i].request.requestWord, 0x02020000u | std::uint32_t(i + 1) << 8);
        EXPECT_EQ(sent[i].request.requestByte2, 1);
    }
    // Queue: value 2 for drive 258.
    EXPECT_EQ(sent[2].request.requestWord, 0x02000000u);
    EXPECT_EQ(sent[2].request.requestByte2, 1);
    EXPECT_EQ(sent[2].data, (std::vector<std::uint8_t>{2, 0, 0, 0}));
    EXPECT_NE(tree.log->text.find("Queuing update on next reboot"), std::string::npos);

    // Drive 258, segment 2 of 3: word bytes 02 03 02 00, byte 01.
    DeferredTree three;
    ASSERT_TRUE(three.Write(70000).IsSuccess());
    ASSERT_EQ(three.controller->Opcodes(), (std::vector<int>{0x36, 0x36, 0x36, 0x37}));
    EXPECT_EQ(three.controller->bmic.sent[1].request.requestWord, 0x02030200u);
    EXPECT_EQ(three.controller->bmic.sent[1].request.requestByte2, 1);
}

TEST(DeferredUpdate, FailuresStopAndKeepTheirDetails) {
    CommandFakes::ScsiAnswer good;
    CommandFakes::ScsiAnswer refused;
    refused.status = 2;
    refused.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x26, 0};
    // A failing segment: no more segments, no queue, the packet dumped.
    DeferredTree segment;
    segment.controller->bmic.script = {good, refused};
    Core::OperationReturn result = segment.Write(70000);
    EXPECT_EQ(segment.controller->Opcodes(), (std::vector<int>{0x36, 0x36}));
    EXPECT_EQ(result.GetAttribute(DuQM::ATTR_NAME_SCSI_ASC), "38");
    EXPECT_NE(segment.log->text.find("Zorid segment 1/3 transferred"), std::string::npos);
    EXPECT_NE(segment.log->text.find("Zorid segment 2/3 transfer FAILED"), std::string::npos);
    EXPECT_NE(segment.log->text.find("Zorid Header"), std::string::npos);
    EXPECT_NE(segment.log->text.find("Flash failed"), std::string::npos);
    // A failing queue keeps its details.
    DeferredTree queue;
    queue.controller->bmic.script = {good, good, refused};
    result = queue.Write(40000);
    EXPECT_EQ(queue.controller->Opcodes(), (std::vector<int>{0x36, 0x36, 0x37}));
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ(result.GetAttribute(DuQM::ATTR_NAME_SCSI_SENSE_KEY), "5");
    EXPECT_EQ(result.GetAttribute(DuQM::ATTR_NAME_SCSI_ASC), "38");
    EXPECT_EQ(queue.log->text.find("Zorid Header"), std::string::npos);
}

TEST(DeferredUpdate, ArgumentsRefusedBeforeAnythingIsSent) {
    struct Row {
        const char* what;
        DeferredArgs args;
        const char* status;
        const char* named;
    };
    const char* address = DuRP::ATTR_NAME_BUFFER_ADDRESS;
    const char* size = DuRP::ATTR_NAME_BUFFER_SIZE;
    const char* mode = DuRP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE;
    const char* transfer = DuRP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE;
    const char* missing = DuQM::ATTR_VALUE_STATUS_ARGUMENT_MISSING;
    const char* invalid = DuQM::ATTR_VALUE_STATUS_ARGUMENT_INVALID;
    static std::vector<std::uint8_t> image(8355840, 1);
    const std::string at = std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
    const Row rows[] = {
        {"both missing", {}, missing, size},
        {"address missing", {{size, "100"}}, missing, address},
        {"address 0", {{address, "0"}, {size, "100"}}, invalid, address},
        {"size 0", {{address, at}, {size, "0"}}, invalid, size},
        {"size negative", {{address, at}, {size, "-5"}}, invalid, size},
        {"size 16 MiB", {{address, at}, {size, "16777216"}}, invalid, size},
        {"more than 255 segments", {{address, at}, {size, "8355840"}}, invalid, size},
        {"transfer 0", {{address, at}, {size, "100"}, {transfer, "0"}}, invalid, transfer},
        {"transfer too big",
         {{address, at}, {size, "100"}, {transfer, "131073"}},
         invalid,
         transfer},
        {"mode wraps to 7", {{address, at}, {size, "100"}, {mode, "263"}}, invalid, mode},
        {"mode 6", {{address, at}, {size, "100"}, {mode, "6"}}, invalid, mode},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DeferredTree tree;
        const Core::OperationReturn result =
            tree.Run<Operations::PhysicalDriveWriteDeferredUpdate>(row.args);
        EXPECT_EQ(DeferredStatus(result), row.status);
        EXPECT_EQ(result.GetAttribute(DuQM::ATTR_NAME_ARGUMENT_NAME), row.named);
        EXPECT_TRUE(tree.controller->bmic.sent.empty());
        EXPECT_TRUE(tree.drive->cdbs.empty());
        EXPECT_NE(tree.log->text.find("Flash failed"), std::string::npos);
    }
    // The largest transfer is taken; a drive without a readable number is
    // never addressed as drive 0.
    DeferredTree largest;
    EXPECT_TRUE(largest.Write(1000, {{transfer, "131072"}}).IsSuccess());
    for (const char* number : {"", "x7"}) {
        DeferredTree tree;
        if (*number == 0) {
            tree.drive->RemoveAttribute(DuPD::ATTR_NAME_DEVICE_NUMBER);
        } else {
            DeferredSet(*tree.drive, DuPD::ATTR_NAME_DEVICE_NUMBER, number);
        }
        EXPECT_EQ(DeferredStatus(tree.Write(1000)), DuQM::ATTR_VALUE_STATUS_FAILURE);
        EXPECT_TRUE(tree.controller->bmic.sent.empty());
        std::vector<std::uint8_t> record(156, 0xEE);
        const Core::OperationReturn sensed = tree.Run<Operations::SenseDeferredUpdate>(
            {{address, std::to_string(reinterpret_cast<std::uintptr_t>(record.data()))},
             {size, "156"}});
        EXPECT_EQ(DeferredStatus(sensed), DuQM::ATTR_VALUE_STATUS_FAILURE);
        EXPECT_TRUE(tree.controller->bmic.sent.empty());
        EXPECT_EQ(record, std::vector<std::uint8_t>(156, 0xEE));
    }
}

TEST(SenseDeferredUpdate, ReadsTheRecordIntoTheCallersBuffer) {
    const char* address = DuRP::ATTR_NAME_BUFFER_ADDRESS;
    const char* size = DuRP::ATTR_NAME_BUFFER_SIZE;
    struct Row {
        const char* what;
        const char* sizeText; // null: absent
        bool hasAddress;
        bool zeroAddress;
        const char* status;
        const char* named;
    };
    const Row rows[] = {
        {"156", "156", true, false, DuQM::ATTR_VALUE_STATUS_SUCCESS, nullptr},
        {"156 and a blank", "156 ", true, false, DuQM::ATTR_VALUE_STATUS_SUCCESS, nullptr},
        {"hexadecimal", "0x9C", true, false, DuQM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, size},
        {"155", "155", true, false, DuQM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, size},
        {"both missing", nullptr, false, false, DuQM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, size},
        {"address 0", "156", true, true, DuQM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, address},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DeferredTree tree;
        std::vector<std::uint8_t> record(160, 0xEE);
        DeferredArgs args;
        if (row.hasAddress) {
            args[address] = row.zeroAddress
                                ? "0"
                                : std::to_string(reinterpret_cast<std::uintptr_t>(record.data()));
        }
        if (row.sizeText != nullptr) {
            args[size] = row.sizeText;
        }
        const Core::OperationReturn result = tree.Run<Operations::SenseDeferredUpdate>(args);
        EXPECT_EQ(DeferredStatus(result), row.status);
        if (row.named != nullptr) {
            EXPECT_EQ(result.GetAttribute(DuQM::ATTR_NAME_ARGUMENT_NAME), row.named);
            EXPECT_TRUE(tree.controller->bmic.sent.empty());
            continue;
        }
        ASSERT_EQ(tree.controller->bmic.sent.size(), 1u);
        const auto& r = tree.controller->bmic.sent[0].request;
        EXPECT_EQ(r.opcode, 0x27);
        EXPECT_EQ(r.transferKind, 0u);
        EXPECT_EQ(r.requestWord, 0x02000000u);
        EXPECT_EQ(r.requestByte2, 1);
        EXPECT_EQ(r.dataLength, 156u);
        for (int i = 0; i < 156; ++i) {
            EXPECT_EQ(record[i], i) << i;
        }
        EXPECT_EQ(std::vector<std::uint8_t>(record.begin() + 156, record.end()),
                  std::vector<std::uint8_t>(4, 0xEE))
            << "nothing past the record";
    }
    // A refused read leaves the buffer alone.
    DeferredTree tree;
    CommandFakes::ScsiAnswer refused;
    refused.status = 2;
    refused.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0};
    tree.controller->bmic.script = {refused};
    std::vector<std::uint8_t> record(156, 0xEE);
    EXPECT_FALSE(
        tree.Run<Operations::SenseDeferredUpdate>(
                {{address, std::to_string(reinterpret_cast<std::uintptr_t>(record.data()))},
                 {size, "156"}})
            .IsSuccess());
    EXPECT_EQ(record, std::vector<std::uint8_t>(156, 0xEE));
}

TEST(DeferredUpdate, FiltersOfTheWriteAndTheStatusRead) {
    struct Row {
        const char* what;
        std::map<std::string, std::string> controller; // "" removes
        std::map<std::string, std::string> drive;
        const char* portMode; // null: no port
        const char* pendingPortMode;
        const char* write; // null: offered
        const char* sense;
    };
    const char* ddff = DuAC::ATTR_NAME_DDFF_VERSION;
    const char* protocol = DuPD::ATTR_NAME_PROTOCOL;
    const char* type = DuPD::ATTR_NAME_DRIVE_TYPE;
    const char* noDdff = DuQM::ATTR_VALUE_UNAVAILABLE_REASON_DDFF_VERSION_NOT_AVAILABLE;
    const char* notDdff = DuQM::ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_NOT_SUPPORTED_BY_DDFF;
    const char* hba = DuQM::ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA;
    const char* sasOnly = DuAC::ATTR_VALUE_DDFF_VERSION_SAS_ONLY;
    const char* sata = DuPD::ATTR_VALUE_PROTOCOL_SATA;
    const char* nvme = DuPD::ATTR_VALUE_PROTOCOL_NVME;
    const Row rows[] = {
        {"offered", {}, {}, nullptr, nullptr, nullptr, nullptr},
        {"no DDFF version", {{ddff, ""}}, {}, nullptr, nullptr, noDdff, noDdff},
        {"SAS only, SATA drive",
         {{ddff, sasOnly}},
         {{protocol, sata}},
         nullptr,
         nullptr,
         notDdff,
         notDdff},
        {"SAS only, SAS drive", {{ddff, sasOnly}}, {}, nullptr, nullptr, nullptr, nullptr},
        {"SAS and SATA, SATA drive", {}, {{protocol, sata}}, nullptr, nullptr, nullptr, nullptr},
        {"SAS and SATA, NVMe drive", {}, {{protocol, nvme}}, nullptr, nullptr, notDdff, notDdff},
        {"no drive type",
         {},
         {{type, ""}},
         nullptr,
         nullptr,
         DuQM::ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_UNAVAILABLE,
         nullptr},
        {"HBA-mode drive",
         {},
         {{type, DuPD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE}},
         nullptr,
         nullptr,
         hba,
         nullptr},
        {"controller going HBA",
         {{DuAC::ATTR_NAME_PENDING_CONTROLLER_MODE, DuAC::ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA}},
         {},
         nullptr,
         nullptr,
         hba,
         nullptr},
        {"HBA port", {}, {}, DuPO::ATTR_VALUE_PORT_MODE_HBA, nullptr, hba, nullptr},
        {"unassigned on a mixed port",
         {},
         {{type, DuPD::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED}},
         DuPO::ATTR_VALUE_PORT_MODE_RAVELIN,
         DuPO::ATTR_VALUE_PENDING_PORT_MODE_MIXED,
         hba,
         nullptr},
        {"data drive on a mixed port",
         {},
         {},
         DuPO::ATTR_VALUE_PORT_MODE_MIXED,
         nullptr,
         nullptr,
         nullptr},
        {"revision ABCDE",
         {},
         {{DuPD::ATTR_NAME_FIRMWARE_REVISION, "ABCDE"}},
         nullptr,
         nullptr,
         DuQM::ATTR_VALUE_UNAVAILABLE_REASON_FW_REVISION_LENGTH_NOT_SUPPORTED_BY_DDFF,
         nullptr},
        {"revision ABCDE replaces HBA",
         {},
         {{DuPD::ATTR_NAME_FIRMWARE_REVISION, "ABCDE"},
          {type, DuPD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE}},
         nullptr,
         nullptr,
         DuQM::ATTR_VALUE_UNAVAILABLE_REASON_FW_REVISION_LENGTH_NOT_SUPPORTED_BY_DDFF,
         nullptr},
        {"activation pending",
         {{DuAC::ATTR_NAME_OFA_STATUS, DuAC::ATTR_VALUE_OFA_STATUS_INITIATE_PENDING}},
         {},
         nullptr,
         nullptr,
         DuQM::ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE,
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DeferredTree tree;
        DeferredSet(*tree.drive, DuPD::ATTR_NAME_FIRMWARE_REVISION, "QJ01");
        for (const auto& a : row.controller) {
            if (a.second.empty()) {
                tree.controller->RemoveAttribute(a.first);
            } else {
                DeferredSet(*tree.controller, a.first.c_str(), a.second);
            }
        }
        for (const auto& a : row.drive) {
            if (a.second.empty()) {
                tree.drive->RemoveAttribute(a.first);
            } else {
                DeferredSet(*tree.drive, a.first.c_str(), a.second);
            }
        }
        if (row.portMode != nullptr) {
            DeferredDevice port(new Schema::Port("du port", 1));
            DeferredSet(*port, DuPO::ATTR_NAME_PORT_MODE, row.portMode);
            if (row.pendingPortMode != nullptr) {
                DeferredSet(*port, DuPO::ATTR_NAME_PENDING_PORT_MODE, row.pendingPortMode);
            }
            Common::shared_ptr<Core::DeviceAssociation> ports(
                new Core::DeviceAssociation(DuPO::ASSOCIATION_PORT_DEVICE));
            ports->AddDevice(port);
            tree.drive->AddAssociation(ports);
        }
        const struct {
            Common::shared_ptr<Core::DeviceOperation> op;
            const char* reason;
        } checks[] = {
            {DeviceOperationCreator<Operations::PhysicalDriveWriteDeferredUpdate>().Create(),
             row.write},
            {DeviceOperationCreator<Operations::SenseDeferredUpdate>().Create(), row.sense},
        };
        for (const auto& check : checks) {
            const Core::FilterReturn result = check.op->pFilterImpl()->Evaluate(tree.drive);
            EXPECT_EQ(result.IsAvailable(), check.reason == nullptr)
                << check.op->GetOperationName();
            if (check.reason != nullptr) {
                EXPECT_EQ(result.GetAttribute(DuQM::ATTR_NAME_UNAVAILABLE_REASON), check.reason)
                    << check.op->GetOperationName();
            }
        }
    }
    // Behind a host bus adapter there is no controller to keep the update.
    DeferredDevice root = Schema::ModRoot::Create();
    DeferredDevice adapter(new Schema::HostBusAdapter("du hba"));
    Common::shared_ptr<DeferredDrive> drive(new DeferredDrive());
    DeferredSet(*drive, DuPD::ATTR_NAME_FIRMWARE_REVISION, "QJ01");
    root->AddDevice(adapter);
    adapter->AddDevice(drive);
    for (Common::shared_ptr<Core::DeviceOperation> op :
         {DeviceOperationCreator<Operations::PhysicalDriveWriteDeferredUpdate>().Create(),
          DeviceOperationCreator<Operations::SenseDeferredUpdate>().Create()}) {
        EXPECT_EQ(
            op->pFilterImpl()->Evaluate(drive).GetAttribute(DuQM::ATTR_NAME_UNAVAILABLE_REASON),
            noDdff);
    }
}
