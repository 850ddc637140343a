/*
 * Tests how TessaroInventory lists Tessaro controllers and their drives, and what it logs, when it
 * talks to a scripted client library or to simulated machines. ScriptedLibrary installs itself as
 * the library entry and records every command block before it answers. It then fails the pair if a
 * failure is scripted, or answers from fake controllers by (type, code). Tests run initialize,
 * readDrives, checkControllerHealth or shutdown, then compare the recorded commands, block sizes,
 * the built drive records and the file log. TessaroInventory is a singleton reached through
 * instance() and roadState(), so every fixture calls shutdown before and after each test to keep
 * state from leaking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "os_common/installer/roads/tessaroInventory.h"
#include "os_common/logging/componentLogger.h"
#include "tesslib/tesslib.h"
#include "tests/os_common/installer/tessaroTestFolder.h"

#include "sim/Machine.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The put helpers copy values in host byte order at any offset, so they also serve unaligned reply
// fields; the caller must make sure the reply buffer reaches offset plus width.
void put16(std::uint8_t* p, std::uint16_t v) {
    std::memcpy(p, &v, 2);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}
void put64(std::uint8_t* p, std::uint64_t v) {
    std::memcpy(p, &v, 8);
}
// Copies only the characters, with no terminating zero, so the reply field must already hold
// whatever follows them.
void putText(std::uint8_t* p, const std::string& text) {
    std::memcpy(p, text.data(), text.size());
}

// One command the road sent, as it stood when sent.
struct Sent {
    // type and code form the (cmdType, cmd) pair that commands(), count() and failures key on.
    std::uint8_t type = 0, code = 0, startFlags = 0, target = 0;
    std::uint32_t controllerId = 0, size = 0;
    std::uint16_t deviceId = 0;
    Bytes data; // the request records of the pass-through commands
};

struct FakeDrive {
    std::uint16_t deviceId = 0, enclosureId = 0;
    std::uint8_t slot = 0;
    // answer() puts this into the top four bits of a 16-bit field: 5 becomes 0x5000, and the
    // interfaceText table maps 5 to NVME, which is what sends the drive to the NVMe Identify.
    std::uint16_t interfaceValue = 2;
    std::string model = "M";
};

struct FakeLogicalDrive {
    // The health cases show that state 3 counts as optimal and state 2 does not, so a default
    // logical drive never draws attention on its own.
    std::uint8_t state = 3, cachePolicy = 0, currentCachePolicy = 0;
};

struct FakeController {
    // productName and serial go into the controller information reply; batteryFlags goes into the
    // (5, 0) reply.
    std::string productName = "TSR-1", serial = "SV1";
    std::vector<FakeDrive> drives;
    std::vector<FakeLogicalDrive> logicalDrives;
    std::uint32_t batteryFlags = 0;
};

// The client library as the road sees it: answers from a few scripted
// controllers; any (type, code) can be made to fail.
class ScriptedLibrary {
public:
    // The lambda captures this, so the object must stay in place while installed. A newer instance
    // takes over the entry and hands it back on destruction, so nested instances must be destroyed
    // in reverse order.
    ScriptedLibrary() {
        previous = TessaroInventory::setLibraryEntry(
            [this](SLLibCommandBlock* block) { return answer(*block); });
    }
    ~ScriptedLibrary() { TessaroInventory::setLibraryEntry(previous); }

    // Pairs come out in send order, so a test can compare the whole sequence at once.
    std::vector<std::pair<int, int>> commands() const {
        std::vector<std::pair<int, int>> out;
        for (const Sent& s : sent) {
            out.emplace_back(s.type, s.code);
        }
        return out;
    }
    int count(int type, int code) const {
        int n = 0;
        for (const Sent& s : sent) {
            // The bool adds 1 only when both type and code match.
            n += s.type == type && s.code == code;
        }
        return n;
    }

    // Keyed by controller id; the map order makes the controller list come out in ascending id.
    std::map<std::uint32_t, FakeController> controllers;
    // Checked before any controller lookup, so a scripted status hits system commands and every
    // controller alike.
    std::map<std::pair<int, int>, std::uint32_t> failures;
    // Statuses of (1, 0) by controller id.
    std::map<std::uint32_t, std::uint32_t> controllerInfoFailures;
    // Holds every block, including ones that then fail or name an unknown controller, because the
    // record is pushed before any check.
    std::vector<Sent> sent;

private:
    // The switch key is type * 256 + code, so (1, 4) becomes 260; system commands are answered
    // first, and everything else needs a known controller.
    std::uint32_t answer(SLLibCommandBlock& b) {
        Sent s;
        s.type = b.cmdType;
        s.code = b.cmd;
        s.startFlags = b.startFlags;
        s.controllerId = b.ctrlId;
        s.size = b.dataSize;
        s.deviceId = b.pdRef.deviceId;
        s.target = b.ldRef.targetId;
        // Only pass-through blocks keep their request bytes, capped at the NVMe request size so a
        // shorter block copies only its dataSize.
        if (b.cmdType == SL_PASSTHRU_CMD_TYPE && b.pData != nullptr) {
            const auto* p = static_cast<const std::uint8_t*>(b.pData);
            s.data.assign(p, p + std::min<std::uint32_t>(b.dataSize, sizeof(SLNvmeEncapRequest)));
        }
        sent.push_back(s);
        auto failure = failures.find({b.cmdType, b.cmd});
        if (failure != failures.end()) {
            return failure->second;
        }
        // The reply is written straight into the road's buffer, and offsets are trusted to fit the
        // dataSize the road chose.
        auto* data = static_cast<std::uint8_t*>(b.pData);
        auto found = controllers.find(b.ctrlId);
        const FakeController* c = found == controllers.end() ? nullptr : &found->second;
        switch (b.cmdType * 256 + b.cmd) {
        case 0 * 256 + 0:
        case 0 * 256 + 3: {
            // Both list commands reply with a 16-bit count, then 32-bit ids every four bytes from
            // offset 4; with controllers 1 and 2 that is count 2, then ids at 4 and 8.
            put16(data, static_cast<std::uint16_t>(controllers.size()));
            int k = 0;
            for (const auto& entry : controllers) {
                put32(data + 4 + 4 * k++, entry.first);
            }
            return 0;
        }
        case 0 * 256 + 12:
            // The road joins the two pieces, which shows in the log as "TESSLIB VERSION: 1.02.03".
            putText(data, "1.02");
            putText(data + 4, ".03");
            return 0;
        case 0 * 256 + 9:
            // The stop command succeeds with no reply; tests count it with count(0, 9).
            return 0;
        default:
            break;
        }
        if (c == nullptr) {
            // In OverlongCountsAreCapped the zeroed ids all name controller 0, which exists, so
            // none of those reads take this path.
            return SL_ERR_INVALID_CTRL;
        }
        switch (b.cmdType * 256 + b.cmd) {
        case 1 * 256 + 4: {
            // Count at offset 4, then 24-byte entries from offset 8: entry k starts at 8 + 24k, so
            // the second entry is at 32, with the slot in its byte 5.
            put32(data + 4, static_cast<std::uint32_t>(c->drives.size()));
            int k = 0;
            for (const FakeDrive& d : c->drives) {
                std::uint8_t* e = data + 8 + 24 * k++;
                put16(e, d.deviceId);
                put16(e + 2, d.enclosureId);
                e[5] = d.slot;
            }
            return 0;
        }
        case 1 * 256 + 0: {
            // A per-controller status lets one controller fail its information query while the
            // others answer.
            auto infoFailure = controllerInfoFailures.find(b.ctrlId);
            if (infoFailure != controllerInfoFailures.end()) {
                return infoFailure->second;
            }
            putText(data + 1344, c->productName);
            putText(data + 1424, c->serial);
            return 0;
        }
        case 1 * 256 + 13:
            put32(data, static_cast<std::uint32_t>(c->logicalDrives.size()));
            return 0;
        case 3 * 256 + 0: {
            // The target id indexes the fake logical drives, so a target past the end reports the
            // device as not found.
            if (b.ldRef.targetId >= c->logicalDrives.size()) {
                return TFI_STAT_DEVICE_NOT_FOUND;
            }
            const FakeLogicalDrive& l = c->logicalDrives[b.ldRef.targetId];
            data[20] = l.cachePolicy;
            data[23] = l.currentCachePolicy;
            data[38] = l.state;
            return 0;
        }
        case 5 * 256 + 0:
            put32(data + 8, c->batteryFlags);
            return 0;
        case 1 * 256 + 19:
            putText(data + 40, "tsrdrv");
            putText(data + 60, "1.0");
            return 0;
        case 6 * 256 + 3:
            // The reply goes into the buffer the request points at, not into the request itself;
            // the listing turns this 7 into the drive's controller slot.
            static_cast<std::uint8_t*>(static_cast<SLDcmdRequest*>(b.pData)->pData)[0] = 7;
            return 0;
        case 1 * 256 + 11:
            // These three values become the PCI address "03:01:02" in the listing test.
            put32(data, 3);
            data[4] = 1;
            data[5] = 2;
            return 0;
        case 2 * 256 + 0:
            for (const FakeDrive& d : c->drives) {
                if (d.deviceId == b.pdRef.deviceId) {
                    putText(data + 4 + 16, d.model);
                    // 24 is the online entry in the state table checked below.
                    put16(data + 184, 24);
                    put16(data + 188, static_cast<std::uint16_t>(d.interfaceValue << 12));
                    // 2097152 blocks of 512 bytes is 1024 MiB, the size "1024" the listing test
                    // expects.
                    put64(data + 232, 2097152);
                    put16(data + 404, 512);
                    return 0;
                }
            }
            return TFI_STAT_DEVICE_NOT_FOUND;
        case 6 * 256 + 4: {
            auto* request = static_cast<SLNvmeEncapRequest*>(b.pData);
            for (const FakeDrive& d : c->drives) {
                // Matches on the request's own full 16-bit device id, so drives whose ids share a
                // low byte stay distinct.
                if (d.deviceId == request->deviceId) {
                    std::uint8_t* identify = SLNvmeData(request);
                    putText(identify + 4, "NSER");
                    putText(identify + 24, d.model);
                    putText(identify + 64, "NFW1");
                    // The listing turns this byte into activation without reset 1 in the listing
                    // test.
                    identify[260] = 0x10;
                    return 0;
                }
            }
            return TFI_STAT_DEVICE_NOT_FOUND;
        }
        default:
            return SL_ERR_INVALID_CMD;
        }
    }

    // The entry that was installed before this one; the destructor puts it back.
    TessaroInventory::LibraryEntry previous;
};

// The engineering log with plain line ends.
std::string fileLog(ComponentLogger& logger) {
    std::string text;
    for (const char c : logger.fileLogStream().getBuffer()) {
        if (c != '\r') {
            text += c;
        }
    }
    return text;
}

class TessaroListing : public ::testing::Test {
protected:
    // Shutdown on both sides clears the singleton's lists and state, and stops the library only if
    // it was started.
    void SetUp() override { TessaroInventory::shutdown(); }
    void TearDown() override { TessaroInventory::shutdown(); }

    // Must outlive any later use by the inventory, which keeps the pointer it is given.
    ComponentLogger logger;
};

// Values outside the table come back as undefined with the value in hex; interface values from 6
// up, 15 for example, give NOT_DEFINED.
TEST(TessaroListingTexts, StateAndInterfaceTables) {
    const std::pair<std::uint16_t, const char*> states[] = {
        {0, "ATTR_VALUE_STATE_UNCONFIGURED_GOOD"},
        {1, "ATTR_VALUE_STATE_UNCONFIGURED_BAD"},
        {2, "ATTR_VALUE_STATE_HOT_SPARE"},
        {16, "ATTR_VALUE_STATE_OFFLINE"},
        {17, "ATTR_VALUE_STATE_FAILED"},
        {20, "ATTR_VALUE_STATE_REBUILD"},
        {24, "ATTR_VALUE_STATE_ONLINE"},
        {32, "ATTR_VALUE_STATE_COPYBACK"},
        {64, "ATTR_VALUE_STATE_JBOD"},
        {0x99, "ATTR_VALUE_STATE_UNDEFINED : 0x99"},
    };
    for (const auto& c : states) {
        EXPECT_EQ(c.second, TessaroInventory::driveStateText(c.first)) << c.first;
    }
    const char* const interfaces[] = {
        "ATTR_VALUE_INTERFACE_UNKOWN",      "ATTR_VALUE_INTERFACE_SCSI",
        "ATTR_VALUE_INTERFACE_SAS",         "ATTR_VALUE_INTERFACE_SATA",
        "ATTR_VALUE_INTERFACE_UNKOWN_FC",   "ATTR_VALUE_INTERFACE_NVME",
        "ATTR_VALUE_INTERFACE_NOT_DEFINED",
    };
    for (std::uint32_t k = 0; k < 7; ++k) {
        EXPECT_EQ(interfaces[k], TessaroInventory::interfaceText(k)) << k;
    }
    EXPECT_EQ("ATTR_VALUE_INTERFACE_NOT_DEFINED", TessaroInventory::interfaceText(15));
}

// replyText drops spaces, tabs and newlines, stops at a zero byte, and reads at most size bytes.
TEST(TessaroListingTexts, ReplyTextsAndSizes) {
    const struct {
        const char* bytes;
        std::size_t size;
        const char* text;
    } texts[] = {
        {"AB 12  ", 7, "AB12"},
        {"A\tB\nC D", 7, "ABCD"},
        {"AB\0CD", 5, "AB"},
        {"ABCDEFGH", 4, "ABCD"}, // a full field without a terminator
    };
    for (const auto& c : texts) {
        EXPECT_EQ(c.text, TessaroInventory::replyText(
                              reinterpret_cast<const std::uint8_t*>(c.bytes), c.size));
    }
    EXPECT_EQ("1024", TessaroInventory::sizeMBText(2097152, 512));
    // 2047 * 512 = 1048064 bytes, just under one MiB, so the result rounds down to 0.
    EXPECT_EQ("0", TessaroInventory::sizeMBText(2047, 512));
    // 2^60 blocks of 4096 bytes: 2^72 bytes, far beyond 64 bits.
    EXPECT_EQ("4503599627370496", TessaroInventory::sizeMBText(1ull << 60, 4096));
}

// The command blocks of one listing, in order, and what each carries.
TEST_F(TessaroListing, CommandsOfOneListing) {
    // One controller, id 0x101, with one NVMe drive of device id 0x105 and one logical drive,
    // gives exactly one pass through every step.
    ScriptedLibrary library;
    FakeController c;
    c.drives = {{0x105, 0x20, 4, 5, "NVME A"}};
    c.logicalDrives = {FakeLogicalDrive()};
    library.controllers[0x101] = c;

    TessaroInventory* inventory = TessaroInventory::instance();
    EXPECT_EQ(0u, inventory->initialize(&logger));

    // Start, version, controller list, drive list, controller information, logical drive count,
    // one logical drive query, battery, driver texts, slot pass-through, PCI address, drive
    // information and NVMe Identify.
    const std::vector<std::pair<int, int>> expected = {
        {0, 0}, {0, 12}, {0, 3}, {1, 4},  {1, 0}, {1, 13}, {3, 0},
        {5, 0}, {1, 19}, {6, 3}, {1, 11}, {2, 0}, {6, 4},
    };
    ASSERT_EQ(expected, library.commands());
    const std::uint32_t sizes[] = {260, 28,  260, 6152, 2448, 4104, 384,
                                   64,  112, 36,  112,  512,  4324};
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(sizes[k], library.sent[k].size) << k;
        // The first three blocks are system commands, so only the later ones must name the
        // controller.
        if (k >= 3) {
            EXPECT_EQ(0x101u, library.sent[k].controllerId) << k;
        }
    }
    EXPECT_EQ(1, library.sent[0].startFlags);
    EXPECT_EQ(0x105, library.sent[11].deviceId);

    // The slot query's request header: a zero mailbox and a 64-byte transfer.
    SLDcmdRequest host;
    std::memcpy(&host, library.sent[9].data.data(), sizeof host);
    EXPECT_EQ(64u, host.dataTransferlength);
    EXPECT_EQ(0x010C0700u, host.opcode);
    EXPECT_EQ(2, host.direction);
    EXPECT_EQ(Bytes(12, 0), Bytes(host.mbox, host.mbox + 12));

    // The whole 16-bit device id and controller id reach the Identify.
    SLNvmeEncapRequest identify;
    std::memcpy(&identify, library.sent[12].data.data(), sizeof identify);
    EXPECT_EQ(0x105, identify.deviceId);
    EXPECT_EQ(2, identify.direction);
    EXPECT_EQ(10, identify.timeout);
    EXPECT_EQ(64, identify.encapsulatedCmdLength);
    EXPECT_EQ(0x06, identify.cmd[0]);
    std::uint32_t cdw10;
    // Command dword 10 sits at byte 40 of the encapsulated command.
    std::memcpy(&cdw10, identify.cmd + 40, 4);
    EXPECT_EQ(1u, cdw10);
    EXPECT_EQ(50, identify.frameParam);
    EXPECT_EQ(16, identify.errorResponseAllocationLength);
    EXPECT_EQ(4096u, identify.dataSize);

    ASSERT_EQ(1u, inventory->drives.size());
    const TessaroDriveRecord& drive = inventory->drives.front();
    // The space in "NVME A" is dropped by replyText.
    EXPECT_EQ("NVMEA", drive.getModel());
    EXPECT_EQ("NFW1", drive.getFirmwareVersion());
    EXPECT_EQ("NSER", drive.getSerialNumber());
    EXPECT_EQ(1, drive.getActivationWithoutReset());
    EXPECT_EQ(7, drive.getControllerSlot());
    EXPECT_EQ("03:01:02", drive.getPciAddress());
    EXPECT_EQ("1024", drive.getSizeMB());

    const std::string log = fileLog(logger);
    // Both log lines are matched character for character, exactly as the road writes them.
    EXPECT_NE(std::string::npos, log.find("Successfully initialzied the Tessaro Controllers\n"));
    EXPECT_NE(std::string::npos, log.find("\nTESSLIB VERSION: 1.02.03\n"));

    TessaroInventory::shutdown();
    // Shutdown adds one block, the zero-size library exit, for fourteen in all.
    ASSERT_EQ(14u, library.sent.size());
    EXPECT_EQ(SL_SYSTEM_CMD_TYPE, library.sent.back().type);
    EXPECT_EQ(SL_EXIT_LIB, library.sent.back().code);
    EXPECT_EQ(0u, library.sent.back().size);
}

TEST_F(TessaroListing, HealthOfTheCurrentController) {
    const std::uint32_t battery9 = 1u << 9;
    const struct {
        const char* name;
        std::vector<FakeLogicalDrive> logicalDrives;
        std::uint32_t battery;
        std::int32_t needsAttention;
        bool attentionLine;
    } cases[] = {
        {"all optimal", {{3, 1, 1}, {3, 0, 0}}, battery9, 0, false},
        // Only a check of every logical drive sees the second one.
        {"second degraded", {{3, 0, 0}, {2, 0, 0}}, 0, 1, false},
        {"write-back not in force, battery", {{3, 0x10, 0}}, battery9, 1, true},
        {"write-back not in force, no battery flag", {{3, 1, 0}}, 0, 0, false},
        {"battery flag alone", {{3, 1, 1}}, 1u << 19, 0, false},
    };
    for (const auto& c : cases) {
        // A fresh library, logger and controller each round; the controller id is set on the road
        // state directly instead of through initialize.
        ScriptedLibrary library;
        FakeController controller;
        controller.logicalDrives = c.logicalDrives;
        controller.batteryFlags = c.battery;
        library.controllers[4] = controller;
        ComponentLogger log;
        TessaroInventory* inventory = TessaroInventory::instance();
        inventory->logger = &log;
        TessaroInventory::roadState().currentControllerId = 4;
        // A preset of -7 shows that every case writes the flag.
        std::int32_t needsAttention = -7;
        EXPECT_EQ(0u, inventory->checkControllerHealth(
                          static_cast<std::uint32_t>(c.logicalDrives.size()), needsAttention))
            << c.name;
        EXPECT_EQ(c.needsAttention, needsAttention) << c.name;
        // Only the write-back case with the battery flag writes the attention line; a degraded
        // drive sets the flag silently.
        EXPECT_EQ(c.attentionLine,
                  fileLog(log).find("Controller needs attention!!!!!\n") != std::string::npos)
            << c.name;
        for (const Sent& s : library.sent) {
            // Every query must go to the current controller id, 4 here.
            EXPECT_EQ(4u, s.controllerId);
        }
        TessaroInventory::shutdown();
    }
}

TEST_F(TessaroListing, FailedHealthCheckPrintsUnknown) {
    ScriptedLibrary library;
    FakeController c;
    c.drives = {{8, 252, 0}};
    library.controllers[0] = c;
    // Only the battery query fails: initialize still succeeds, and the drive's controller status
    // falls back to unknown.
    library.failures[{5, 0}] = 0x8009;
    TessaroInventory* inventory = TessaroInventory::instance();
    EXPECT_EQ(0u, inventory->initialize(&logger));
    ASSERT_EQ(1u, inventory->drives.size());
    EXPECT_EQ("ATTR_VALUE_STATUS_UNKNOWN",
              TessaroControllerRecord::statusText(inventory->drives.front().getControllerStatus()));
    EXPECT_NE(std::string::npos,
              fileLog(logger).find("GetCtrlHealthStatus: ProcessLibCommandCall failed!! rval "
                                   "0x8009 and Ctrl Num:0\n"));
}

TEST_F(TessaroListing, StartRefusedStopsBeforeAnyList) {
    ScriptedLibrary library;
    library.controllers[0] = FakeController();
    library.failures[{0, 0}] = SL_ERR_ACCESS_DENIED;
    // A refused start is passed back as initialize's own result, and no further command is sent.
    EXPECT_EQ(SL_ERR_ACCESS_DENIED, TessaroInventory::instance()->initialize(&logger));
    const std::string log = fileLog(logger);
    EXPECT_NE(std::string::npos,
              log.find("User Access level incorrect, administrator privilege required; rval = "
                       "0x802B\n"));
    EXPECT_NE(std::string::npos, log.find("Failed to initialize the Tessaro Controllers\n"));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 0}}), library.commands());
    // The start was sent, so the stop is.
    TessaroInventory::shutdown();
    // Shutdown sends the stop exactly once, even though the start failed.
    EXPECT_EQ(1, library.count(0, 9));
}

TEST_F(TessaroListing, ControllerInformationFailureEndsTheListing) {
    ScriptedLibrary library;
    FakeController first, second;
    first.drives = {{8, 252, 0}};
    second.drives = {{9, 252, 1}};
    library.controllers[1] = first;
    library.controllers[2] = second;
    // Controller 1 comes first in id order, so its failure ends the listing before anything is
    // sent to controller 2, while initialize still returns 0.
    library.controllerInfoFailures[1] = 0x23;
    TessaroInventory* inventory = TessaroInventory::instance();
    EXPECT_EQ(0u, inventory->initialize(&logger));
    EXPECT_TRUE(inventory->drives.empty());
    for (const Sent& s : library.sent) {
        EXPECT_NE(2u, s.controllerId);
    }
    const std::string log = fileLog(logger);
    EXPECT_NE(std::string::npos,
              log.find("GetCtrlInfoFunc: ProcessLibCommandCall failed!! rval 0x23\n"));
    EXPECT_NE(std::string::npos,
              log.find("Failed to inatialize the Drives under Tessaro Controllers\n"));
}

TEST_F(TessaroListing, NoControllersAndEnclosureOnlyLists) {
    {
        ScriptedLibrary library;
        // No controllers makes initialize return 1 and skips the drive lists entirely.
        EXPECT_EQ(1u, TessaroInventory::instance()->initialize(&logger));
        EXPECT_NE(std::string::npos, fileLog(logger).find("No Tessaro Controllers found\n"));
        EXPECT_EQ(0, library.count(1, 4));
        TessaroInventory::shutdown();
    }
    ScriptedLibrary library;
    FakeController c;
    // An entry whose device id equals its enclosure id, 252, is the enclosure itself and yields no
    // drive record.
    c.drives = {{252, 252, 0}};
    library.controllers[0] = c;
    ComponentLogger log;
    TessaroInventory* inventory = TessaroInventory::instance();
    EXPECT_EQ(0u, inventory->initialize(&log));
    EXPECT_TRUE(inventory->drives.empty());
    // The enclosure's entry counts, so the drives did list.
    EXPECT_EQ(std::string::npos,
              fileLog(log).find("Failed to inatialize the Drives under Tessaro Controllers\n"));
    TessaroInventory::shutdown(); // while its logger lives
}

TEST_F(TessaroListing, OverlongCountsAreCapped) {
    ScriptedLibrary library;
    library.controllers[0] = FakeController();
    TessaroInventory* inventory = TessaroInventory::instance();
    // readDrives runs without initialize, so the logger and road state are set by hand.
    inventory->logger = &logger;
    TessaroRoadState& state = TessaroInventory::roadState();
    std::memset(state.controllerList, 0, sizeof state.controllerList);
    state.controllerCount = 300; // its ids beyond the first are zero
    inventory->readDrives();
    // 300 listed controllers are cut to 64 drive-list reads, and the cut is logged.
    EXPECT_EQ(64, library.count(1, 4));

    std::int32_t needsAttention = 0;
    // Installed after library, this one takes over the entry for the health check.
    ScriptedLibrary healthLibrary;
    FakeController many;
    many.logicalDrives.assign(300, FakeLogicalDrive());
    healthLibrary.controllers[0] = many;
    state.currentControllerId = 0;
    EXPECT_EQ(0u, inventory->checkControllerHealth(1000, needsAttention));
    EXPECT_EQ(256, healthLibrary.count(3, 0));
    // The 256 logical drive queries come first, with target k at index k, so index 255 holds
    // target 255.
    EXPECT_EQ(255, healthLibrary.sent[255].target);
    const std::string log = fileLog(logger);
    EXPECT_NE(std::string::npos,
              log.find("Tessaro controller list reports 300 controllers; reading the first 64\n"));
    EXPECT_NE(std::string::npos, log.find("reports 1000 drives; checking the first 256\n"));
}

TEST_F(TessaroListing, ShutdownStopsOnlyAStartedLibrary) {
    ScriptedLibrary library;
    // Shutdown with no library started sends nothing but still empties candidates.
    TessaroInventory::instance()->candidates.push_back(TessaroDriveRecord());
    TessaroInventory::shutdown();
    EXPECT_TRUE(library.sent.empty());
    EXPECT_TRUE(TessaroInventory::instance()->candidates.empty());

    // With no controllers initialize fails, but the library was started, so the first shutdown
    // stops it and the second sends nothing.
    TessaroInventory::instance()->initialize(&logger);
    TessaroInventory::shutdown();
    TessaroInventory::shutdown();
    EXPECT_EQ(1, library.count(0, 9));
}

TEST_F(TessaroListing, SummaryText) {
    TessaroInventory* inventory = TessaroInventory::instance();
    TessaroDriveRecord drive;
    drive.setControllerIdNumber(1);
    drive.setEnclosureId(252);
    drive.setSlotNumber(7);
    drive.setControllerModel("M");
    drive.setControllerSlot(3);
    drive.setFlashStatus(20);
    drive.setMessage("NDU flashing completed successfully\n");
    // toFlash keeps a copy, so later changes to drive touch only the second entry.
    inventory->toFlash.push_back(drive);
    // Empty while candidates is empty, even though toFlash holds an entry.
    EXPECT_EQ("", inventory->summaryText());

    inventory->candidates.push_back(drive);
    drive.setSlotNumber(8);
    drive.setFlashStatus(107);
    drive.setMessage("Flashing Failed");
    inventory->toFlash.push_back(drive);
    // Each entry is "[Drive ctrl:encl:slot(model in Slot n)]: status\n" followed by its message,
    // and entries are joined with nothing added between them.
    EXPECT_EQ("[Drive 1:252:7(M in Slot 3)]: 20\nNDU flashing completed successfully\n"
              "[Drive 1:252:8(M in Slot 3)]: 107\nFlashing Failed",
              inventory->summaryText());
}


// A temporary folder for machine files that a test writes itself.
class ListingFolder : public TessaroTestFolder {
public:
    ListingFolder() : TessaroTestFolder("tessaro-listing-") {}
};

class TessaroListingMachine : public TessaroListing {
protected:
    // The inventory is shut down while the machine is still loaded, and the machine is unloaded
    // afterwards.
    void TearDown() override {
        TessaroListing::TearDown();
        sim::Machine::unload();
    }
    void load(const std::string& name) {
        // Machine descriptions come from the fixtures folder set at build time.
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/" + name);
    }

    ListingFolder folder;
};

TEST_F(TessaroListingMachine, TwoControllers) {
    load("tessaro-two.json");
    TessaroInventory* inventory = TessaroInventory::instance();
    EXPECT_EQ(0u, inventory->initialize(&logger));

    // Controller 1 (the lower PCI bus) is listed first; the enclosure's own
    // entry of controller 0 is no drive.
    std::vector<std::string> ids;
    for (const TessaroDriveRecord& d : inventory->drives) {
        ids.push_back(d.getDeviceId());
    }
    // Drive ids are "MC:" plus the controller serial, then "PD:" plus controller, enclosure and
    // slot.
    EXPECT_EQ((std::vector<std::string>{"MC:SV40B0067890,PD:1:64:3", "MC:SV40B0067890,PD:1:64:4",
                                        "MC:SV40B0067890,PD:1:64:5", "MC:SV41A0012345,PD:0:252:0",
                                        "MC:SV41A0012345,PD:0:252:1"}),
              ids);
    std::vector<TessaroDriveRecord> drives(inventory->drives.begin(), inventory->drives.end());
    ASSERT_EQ(5u, drives.size());

    const TessaroDriveRecord& sata = drives[0];
    EXPECT_EQ("SATA-7DRV", sata.getModel());
    EXPECT_EQ("S100", sata.getFirmwareVersion());
    EXPECT_EQ("SA5501", sata.getSerialNumber());
    EXPECT_EQ("ABCDEFGH", sata.getWwid());
    // An unknown state keeps its hex value in the text, and a size under one MiB prints as 0.
    EXPECT_EQ("ATTR_VALUE_STATE_UNDEFINED : 0x99", sata.getState());
    EXPECT_EQ("0", sata.getSizeMB());
    EXPECT_EQ("32:00:00", sata.getPciAddress());

    // Drives 5 and 0x105 share their low byte: each keeps its own identity.
    EXPECT_EQ("SIMNVMELOW", drives[1].getModel());
    EXPECT_EQ("SIMNVMEHIGH", drives[2].getModel());
    EXPECT_EQ("NV261", drives[2].getSerialNumber());
    EXPECT_EQ("H2", drives[2].getFirmwareVersion());

    const TessaroDriveRecord& nvme = drives[4];
    EXPECT_EQ("SIMNVMEN-300", nvme.getModel());
    EXPECT_EQ("NV1.4.2", nvme.getFirmwareVersion());
    EXPECT_EQ("NV77000123", nvme.getSerialNumber());
    EXPECT_EQ(1, nvme.getActivationWithoutReset());
    EXPECT_EQ("ATTR_VALUE_INTERFACE_NVME", nvme.getInterfaceType());
    EXPECT_EQ("", nvme.getWwid());

    std::string text;
    // The text must match exactly, spacing included.
    TessaroInventory::printController(drives[3], text);
    EXPECT_EQ("\n\t=============================================================\n"
              "\t TSR-9460 RAIDin slot 2\n"
              "\t\tModel:\t\tTSR-9460 RAID\n"
              "\t\tID:\t\t0\n"
              "\t\tSerial:\t\tSV41A0012345\n"
              "\t\tStatus:\t\tATTR_VALUE_STATUS_OPTIMAL\n"
              "\t\tDriver:\t\ttsrsas2(7.716.3.0)\n"
              "\t\tDrive 0:252:0(TSR-9460 RAID in Slot 2)\n"
              "\t\t\tID:\t\t\t\t\tMC:SV41A0012345,PD:0:252:0\n"
              "\t\t\tWWID:\t\t\t\t\tZ\x1b,=N_`qZ\x1b,=N_`r\n"
              "\t\t\tModel:\t\t\t\t\tSD-900SAS\n"
              "\t\t\tType:\t\t\t\t\tATTR_VALUE_INTERFACE_SAS\n"
              "\t\t\tFirmware:\t\t\t\tA1B2\n"
              "\t\t\tSerial:\t\t\t\t\tSD9X0001\n"
              "\t\t\tPending Firmware:\t\t\tN/A\n"
              "\t\t\tVendor:\t\t\t\t\tQJX\n"
              "\t\t\tDrive Size:\t\t\t\t1024(MB)\n"
              "\t\t\tStatus:\t\t\t\t\tATTR_VALUE_STATE_ONLINE\n"
              "\t\t\tEID:\t\t\t\t\t252\n"
              "\t\t\tEID slot:\t\t\t\t0\n"
              "\t\t\tDrive ID:\t\t\t\t8\n"
              "\t\t\tController:\t\t\t\tTSR-9460 RAID in slot 2 \n"
              "\t=============================================================\n",
              text);
    text.clear();
    TessaroInventory::printDrive(nvme, text);
    // NVMe drives get a FRMW line right after the firmware line.
    EXPECT_NE(std::string::npos, text.find("\t\t\tFirmware:\t\t\t\tNV1.4.2\n\t\t\tFRMW:\t\t\t\t1\n"
                                           "\t\t\tSerial:\t\t\t\t\tNV77000123\n"));
}

TEST_F(TessaroListingMachine, DeniedStart) {
    load("tessaro-denied.json");
    EXPECT_EQ(SL_ERR_ACCESS_DENIED, TessaroInventory::instance()->initialize(&logger));
    EXPECT_NE(std::string::npos,
              fileLog(logger).find("User Access level incorrect, administrator privilege "
                                   "required; rval = 0x802B\n"));
}

// An answer that claims 1000 drive entries and texts without an end: the
// listing reads no further than its buffers.
TEST_F(TessaroListingMachine, OverrunningAnswers) {
    // The machine is written inline; its fault switch makes the simulated controller over-report
    // its entries and leave its texts without an end.
    std::string machine = R"({"name": "overrun", "adapters": [{"path": "\\\\.\\Scsi0:",
        "interfaces": ["tessaro"], "faults": {"overrunAnswers": true},
        "tessaro": {"controller": {"productName": "TSR-OVER", "serialNumber": "SV0123456789ABCD"},
          "driver": {"name": "drvname", "version": "v"},
          "drives": [{"deviceId": 3, "enclosureId": 9, "slot": 1, "serialNumber": "S"}]}}]})";
    std::ofstream(folder.path / "overrun.json") << machine;
    sim::Machine::load((folder.path / "overrun.json").string());
    TessaroInventory* inventory = TessaroInventory::instance();
    inventory->initialize(&logger);
    // The drive list is cut to 256 entries, and the cut is logged with the reported count.
    EXPECT_LE(inventory->drives.size(), 256u);
    EXPECT_EQ(256u, TessaroInventory::roadState().physicalDriveTotal);
    EXPECT_NE(std::string::npos,
              fileLog(logger).find("Physical drive list of controller 0 reports 1000 entries; "
                                   "reading the first 256\n"));
    for (const TessaroDriveRecord& d : inventory->drives) {
        // Controller serial, model and driver name stay within 16, 80 and 20 characters even when
        // the reply gives no end.
        EXPECT_LE(d.getControllerSerial().size(), 16u);
        EXPECT_LE(d.getControllerModel().size(), 80u);
        EXPECT_LE(d.getDriverName().size(), 20u);
    }
}


} // namespace
