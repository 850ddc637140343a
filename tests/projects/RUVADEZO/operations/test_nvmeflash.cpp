/*
 * Tests WriteFlashPhysicalDrive on an NVMe drive, both through visit and through GetCapabilities.
 * NvmeFlashTree places a RecordingNvmeDrive under a host bus adapter whose extraction method
 * selects the native or Windows route. The drive overrides Send to log each admin command's
 * opcode, dwords 10 and 11, data length and timeout instead of reaching hardware, and answers
 * commits with a status the test chooses. Tests pass the image as the decimal text of a vector's
 * address, then check the returned status, the reset-required attribute and the logged commands. A
 * helper walks the capability tree to read the offered slot and action values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/writeflashphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace HB = Interface::ZivozudIzo::HostBusAdapter;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace NR = Interface::ZivozudIzo::NonRavelinPhysicalDrive;
namespace QM = Interface::QUORMod;
namespace RP = Interface::RuvadEzo::PhysicalDrive;

// One logged admin command: the fields the tests compare, copied from the submission entry and the
// request.
struct NvmeFlashEntry {
    std::uint8_t opcode = 0;
    std::uint32_t cdw10 = 0;
    std::uint32_t cdw11 = 0;
    std::uint32_t length = 0;
    std::uint32_t timeout = 0;
};

// Reads four bytes little-endian: the bytes 01 02 00 00 give 0x201, which is 513.
std::uint32_t NvmeFlashGet32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// An NVMe drive that records its admin commands; a commit (opcode 0x10)
// completes with `commitStatus`.
class RecordingNvmeDrive : public Schema::NonRavelinPhysicalDrive {
public:
    RecordingNvmeDrive() : Schema::NonRavelinPhysicalDrive("NVME0", "NVME0") {}
    // Returns true for every command, so the transport never fails. Only commits (0x10) get a
    // status written; downloads keep whatever status the request already held.
    bool Send(NVMECommand& command) override {
        Interface::SysMod::Command::NvmeRequest& r = command.GetRequest();
        NvmeFlashEntry e;
        e.opcode = r.submissionEntry[NvmeEntry::kOpcode];
        e.cdw10 = NvmeFlashGet32(r.submissionEntry + NvmeEntry::kCdw10);
        e.cdw11 = NvmeFlashGet32(r.submissionEntry + NvmeEntry::kCdw11);
        e.length = r.dataLength;
        e.timeout = r.timeout;
        entries.push_back(e);
        if (e.opcode == 0x10) {
            r.nvmeStatus = commitStatus;
        }
        return true;
    }
    std::vector<NvmeFlashEntry> entries;
    // Zero unless a test sets it before visit to make the commit answer with that status.
    std::uint16_t commitStatus = 0;
};

void NvmeFlashSet(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

struct NvmeFlashTree {
    // The route defaults to native; the method text is set on the adapter, and the drive is then
    // attached beneath it.
    explicit NvmeFlashTree(const char* method = HB::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_NATIVE)
        : root(Schema::ModRoot::Create()), hba(new Schema::HostBusAdapter("HBA0")),
          drive(new RecordingNvmeDrive()) {
        NvmeFlashSet(*hba, HB::ATTR_NAME_NVME_DATA_EXTRACTION_METHOD, method);
        NvmeFlashSet(*drive, PD::ATTR_NAME_PROTOCOL, PD::ATTR_VALUE_PROTOCOL_NVME);
        root->AddDevice(hba);
        hba->AddDevice(drive);
    }
    DevicePtr root;
    Common::shared_ptr<Schema::HostBusAdapter> hba;
    Common::shared_ptr<RecordingNvmeDrive> drive;
};

// Every argument is added with a default-constructed action and its value as text, so numbers
// reach the operation unparsed.
void NvmeFlashArg(Core::DeviceOperation& op, const char* name, const std::string& text) {
    op.AddArgument(Core::DeviceOperation::EnAction(), name, Core::AttributeValue(text));
}

// The vector's data pointer as decimal text; the vector must outlive the operation's visit.
std::string NvmeFlashAddress(const std::vector<std::uint8_t>& image) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
}

TEST(NvmeFlashDirect, DownloadPiecesThenCommitWithActionAndSlot) {
    NvmeFlashTree tree;
    // 10000 bytes is 2500 dwords, sent as pieces of at most 1024 dwords: 1024, 1024 and 452.
    std::vector<std::uint8_t> image(10000, 7);
    Operations::WriteFlashPhysicalDrive op;
    NvmeFlashArg(op, RP::ATTR_NAME_BUFFER_ADDRESS, NvmeFlashAddress(image));
    NvmeFlashArg(op, RP::ATTR_NAME_BUFFER_SIZE, "10000");
    Core::OperationReturn result = op.visit(*tree.drive);
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_FALSE(result.HasAttribute(RP::ATTR_NAME_NVME_RESET_REQUIRED_TO_ACTIVATE_FW));
    EXPECT_FALSE(result.GetAttribute(QM::ATTR_NAME_UNIQUE_ID).empty());
    const auto& e = tree.drive->entries;
    ASSERT_EQ(e.size(), 4u);
    // cdw10 holds each piece's dword count minus one (1024 becomes 1023, 452 becomes 451) and
    // cdw11 its starting offset in dwords. The data length is (count + 1) * 4 bytes, so the last
    // piece is 452 * 4 = 1808.
    const std::uint32_t counts[] = {1023, 1023, 451};
    const std::uint32_t offsets[] = {0, 1024, 2048};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e[i].opcode, 0x11);
        EXPECT_EQ(e[i].cdw10, counts[i]);
        EXPECT_EQ(e[i].cdw11, offsets[i]);
        EXPECT_EQ(e[i].length, (counts[i] + 1) * 4);
    }
    // No slot argument, no resolving: slot 0, action 0.
    EXPECT_EQ(e[3].opcode, 0x10);
    EXPECT_EQ(e[3].cdw10, 0u);
    EXPECT_EQ(e[3].timeout, 60u);
}

TEST(NvmeFlashDirect, ActionsSlotsAndTheirRefusals) {
    struct Row {
        std::vector<std::pair<const char*, std::string>> args; // "@": a 512-byte image
        const char* activationSupport;                         // null: absent
        std::size_t downloads;
        int commitCdw10; // -1: no commit
        const char* status;
        const char* reset; // null: none published
    };
    const char* action = RP::ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION;
    const char* slot = RP::ATTR_NAME_NVME_FIRMWARE_SLOT;
    const std::vector<std::pair<const char*, std::string>> buffer = {
        {RP::ATTR_NAME_BUFFER_ADDRESS, "@"}, {RP::ATTR_NAME_BUFFER_SIZE, "512"}};
    // Prepends the 512-byte buffer arguments to a row's own arguments, so rows that need a
    // download do not repeat them.
    const auto with = [&buffer](std::vector<std::pair<const char*, std::string>> more) {
        more.insert(more.begin(), buffer.begin(), buffer.end());
        return more;
    };
    // Commit dword 10 holds the slot in bits 0–2 and the action from bit 3 up: slot 3 with action
    // 2 is 3 | 16 = 19, slot 7 with action 1 is 15, and action 3 with no slot is 24. Slot 8 does
    // not fit in 3 bits, and 257 would read as 1 if masked to them. A size of 4098 is 1024.5
    // dwords.
    const Row rows[] = {
        // Action 2 needs no buffer.
        {{{action, RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_ON_RESET}, {slot, "3"}},
         nullptr,
         0,
         3 | (2 << 3),
         QM::ATTR_VALUE_STATUS_SUCCESS,
         RP::ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_RESET},
        {with({{action, RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_ACTIVATE_ON_RESET},
               {slot, "7"}}),
         nullptr, 1, 7 | (1 << 3), QM::ATTR_VALUE_STATUS_SUCCESS,
         RP::ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_RESET},
        // Action 3: only an explicit "no support" refuses.
        {{{action, RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_WITHOUT_RESET}},
         nullptr,
         0,
         3 << 3,
         QM::ATTR_VALUE_STATUS_SUCCESS,
         RP::ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_NONE},
        {{{action, RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_WITHOUT_RESET}},
         NR::ATTR_VALUE_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT_FALSE,
         0,
         -1,
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         nullptr},
        // The Windows route's actions on the direct route.
        {with({{action, RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_ACTIVATE}}), nullptr, 0,
         -1, QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, nullptr},
        {with({{action, "ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_SOMETIME"}}), nullptr, 0, -1,
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, nullptr},
        // Slots travel in 3 bits: no wrap.
        {with({{slot, "8"}}), nullptr, 0, -1, QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, nullptr},
        {with({{slot, "257"}}), nullptr, 0, -1, QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, nullptr},
        {with({{slot, "one"}}), nullptr, 0, -1, QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, nullptr},
        // Sizes: whole dwords, not 0; an address.
        {{{RP::ATTR_NAME_BUFFER_ADDRESS, "@"}, {RP::ATTR_NAME_BUFFER_SIZE, "4098"}},
         nullptr,
         0,
         -1,
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         nullptr},
        {{{RP::ATTR_NAME_BUFFER_ADDRESS, "@"}, {RP::ATTR_NAME_BUFFER_SIZE, "0"}},
         nullptr,
         0,
         -1,
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         nullptr},
        {{{RP::ATTR_NAME_BUFFER_ADDRESS, "0"}, {RP::ATTR_NAME_BUFFER_SIZE, "512"}},
         nullptr,
         0,
         -1,
         QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         nullptr},
        {{{RP::ATTR_NAME_BUFFER_SIZE, "512"}},
         nullptr,
         0,
         -1,
         QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
         nullptr},
    };
    // One 512-byte image serves every row; "@" in a row is replaced by its address text. A zero
    // address is refused as invalid, while a missing one is reported as missing.
    std::vector<std::uint8_t> image(512, 1);
    for (const Row& row : rows) {
        // A fresh tree per row keeps the drive's log to that row's commands.
        NvmeFlashTree tree;
        if (row.activationSupport != nullptr) {
            NvmeFlashSet(*tree.drive, NR::ATTR_NAME_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT,
                         row.activationSupport);
        }
        Operations::WriteFlashPhysicalDrive op;
        std::string trace;
        for (const auto& arg : row.args) {
            NvmeFlashArg(op, arg.first, arg.second == "@" ? NvmeFlashAddress(image) : arg.second);
            trace += std::string(" ") + arg.first + "=" + arg.second;
        }
        SCOPED_TRACE(trace);
        Core::OperationReturn result = op.visit(*tree.drive);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        const auto& e = tree.drive->entries;
        // A 512-byte image takes one download, and a successful row adds one commit. Refused rows
        // expect zero entries, so each refusal must be caught before anything is sent.
        ASSERT_EQ(e.size(), row.downloads + (row.commitCdw10 >= 0 ? 1 : 0));
        if (row.commitCdw10 >= 0) {
            EXPECT_EQ(e.back().opcode, 0x10);
            EXPECT_EQ(e.back().cdw10, static_cast<std::uint32_t>(row.commitCdw10));
        }
        // An unpublished reset attribute compares as empty text.
        EXPECT_EQ(result.GetAttribute(RP::ATTR_NAME_NVME_RESET_REQUIRED_TO_ACTIVATE_FW),
                  row.reset ? row.reset : "");
    }
}

TEST(NvmeFlashDirect, ACommitThatOnlyNeedsAResetSucceeds) {
    struct Row {
        std::uint16_t status;
        const char* result;
        const char* reset;
    };
    // Each commit status is reported back as its decimal text. The first three statuses still
    // count as success, and each names the kind of reset that activates the image.
    const Row rows[] = {
        {0x10B, QM::ATTR_VALUE_STATUS_SUCCESS,
         RP::ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_CONVENTIONAL},
        {0x110, QM::ATTR_VALUE_STATUS_SUCCESS,
         RP::ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_NVM_SUBSYSTEM},
        {0x111, QM::ATTR_VALUE_STATUS_SUCCESS,
         RP::ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_RESET},
        // Not command specific, or another code: a failed commit.
        {0x4111, QM::ATTR_VALUE_STATUS_FAILURE, nullptr},
        {0x106, QM::ATTR_VALUE_STATUS_FAILURE, nullptr},
    };
    // 4096 bytes is 1024 dwords, which fits one download, so each run logs one download and one
    // commit.
    std::vector<std::uint8_t> image(4096, 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        NvmeFlashTree tree;
        tree.drive->commitStatus = row.status;
        Operations::WriteFlashPhysicalDrive op;
        NvmeFlashArg(op, RP::ATTR_NAME_BUFFER_ADDRESS, NvmeFlashAddress(image));
        NvmeFlashArg(op, RP::ATTR_NAME_BUFFER_SIZE, "4096");
        Core::OperationReturn result = op.visit(*tree.drive);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.result);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_NVME_COMMAND_STATUS),
                  std::to_string(row.status));
        EXPECT_EQ(result.GetAttribute(RP::ATTR_NAME_NVME_RESET_REQUIRED_TO_ACTIVATE_FW),
                  row.reset ? row.reset : "");
        // A failed NVMe commit carries no SCSI sense key.
        EXPECT_FALSE(result.HasAttribute(QM::ATTR_NAME_SCSI_SENSE_KEY));
    }
}

TEST(NvmeFlashRoutes, WindowsRouteRefusalsBeforeAnythingIsSent) {
    {
        // Windows route with no device node name on the drive: the operation reports the drive as
        // unreachable.
        NvmeFlashTree tree(HB::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_WIND10SDK);
        Operations::WriteFlashPhysicalDrive op;
        Core::OperationReturn result = op.visit(*tree.drive);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS),
                  QM::ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    }
    {
        NvmeFlashTree tree(HB::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_WIND10SDK);
        // With a node name set, an action the Windows route does not offer is refused as invalid.
        NvmeFlashSet(*tree.drive, HB::ATTR_NAME_DEVICE_NODE_NAME, "\\\\.\\Scsi9:");
        Operations::WriteFlashPhysicalDrive op;
        NvmeFlashArg(op, RP::ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION,
                     RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_NO_ACTIVATE);
        Core::OperationReturn result = op.visit(*tree.drive);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS),
                  QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID);
    }
    {
        // No controller above the drive.
        DevicePtr root = Schema::ModRoot::Create();
        // A drive placed directly under the root with no adapter: the operation fails and logs no
        // command.
        Common::shared_ptr<RecordingNvmeDrive> lone(new RecordingNvmeDrive());
        NvmeFlashSet(*lone, PD::ATTR_NAME_PROTOCOL, PD::ATTR_VALUE_PROTOCOL_NVME);
        root->AddDevice(lone);
        Operations::WriteFlashPhysicalDrive op;
        EXPECT_EQ(op.visit(*lone).GetAttribute(QM::ATTR_NAME_STATUS),
                  QM::ATTR_VALUE_STATUS_FAILURE);
        EXPECT_TRUE(lone->entries.empty());
    }
}

// Finds the capability child whose attribute name matches, collects each of its value children in
// order, and stores in marked the last one flagged as default; marked is left untouched if none is
// flagged.
std::vector<std::string> NvmeFlashValues(Core::Capability& root, const char* name,
                                         std::string& marked) {
    std::vector<std::string> values;
    for (auto it = root.ChildrenBegin(); it != root.ChildrenEnd(); ++it) {
        if ((*it)->GetAttribute(QM::ATTR_NAME_ATTRIBUTE_NAME) != name) {
            continue;
        }
        for (auto in = (*it)->ChildrenBegin(); in != (*it)->ChildrenEnd(); ++in) {
            values.push_back((*in)->GetAttribute(name));
            if ((*in)->HasAttribute(QM::ATTR_NAME_DEFAULT_VALUE)) {
                marked = values.back();
            }
        }
    }
    return values;
}

TEST(NvmeFlashCapabilities, SlotsAndActionsPerDriveAndRoute) {
    struct Row {
        const char* count;    // null: absent
        const char* readOnly; // null: absent
        std::vector<std::string> slots;
        std::string defaultSlot;
    };
    // A read-only slot 1 drops out when other slots exist (count 4 gives slots 2–4, default 2),
    // yet with count 1 slot 1 stays the only choice. An absent count offers slot 1 alone.
    const Row rows[] = {
        {"4", NR::ATTR_VALUE_NVME_FW_SLOT_1_READ_ONLY_TRUE, {"2", "3", "4"}, "2"},
        {"1", NR::ATTR_VALUE_NVME_FW_SLOT_1_READ_ONLY_TRUE, {"1"}, "1"},
        {nullptr, nullptr, {"1"}, "1"},
        // The count is device data: at most the 7 slots a commit can name.
        {"200", nullptr, {"1", "2", "3", "4", "5", "6", "7"}, "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count ? row.count : "none");
        NvmeFlashTree tree;
        if (row.count) {
            NvmeFlashSet(*tree.drive, NR::ATTR_NAME_NVME_FW_SLOT_COUNT, row.count);
        }
        if (row.readOnly) {
            NvmeFlashSet(*tree.drive, NR::ATTR_NAME_NVME_FW_SLOT_1_READ_ONLY, row.readOnly);
        }
        Operations::WriteFlashPhysicalDrive op;
        auto root = op.GetCapabilities(tree.drive);
        std::string marked;
        EXPECT_EQ(NvmeFlashValues(*root, RP::ATTR_NAME_NVME_FIRMWARE_SLOT, marked), row.slots);
        EXPECT_EQ(marked, row.defaultSlot);
    }
    // With activation-without-reset marked unsupported, the native route offers three actions
    // defaulting to replace-no-activate, and the Windows route offers two defaulting to
    // replace-activate.
    for (bool windows : {false, true}) {
        NvmeFlashTree tree(windows ? HB::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_WIND10SDK
                                   : HB::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_NATIVE);
        NvmeFlashSet(*tree.drive, NR::ATTR_NAME_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT,
                     NR::ATTR_VALUE_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT_FALSE);
        Operations::WriteFlashPhysicalDrive op;
        auto root = op.GetCapabilities(tree.drive);
        std::string marked;
        const auto actions =
            NvmeFlashValues(*root, RP::ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION, marked);
        if (windows) {
            EXPECT_EQ(actions, (std::vector<std::string>{
                                   RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE,
                                   RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_ACTIVATE}));
            EXPECT_EQ(marked, RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_ACTIVATE);
        } else {
            EXPECT_EQ(actions,
                      (std::vector<std::string>{
                          RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_NO_ACTIVATE,
                          RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_ACTIVATE_ON_RESET,
                          RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_ON_RESET}));
            EXPECT_EQ(marked, RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_NO_ACTIVATE);
        }
    }
}

} // namespace
