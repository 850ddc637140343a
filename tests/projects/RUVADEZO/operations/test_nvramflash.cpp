/*
 * Exercises the NVRAM write and read, cache module flash and drive carrier flash operations
 * against a scripted array controller placed in a small device tree. NvramScriptedController
 * overrides Send to record every command, answer probe opcode 0x65 with per-bus bay counts, and
 * keep a 256-byte memory per I2C id for opcode 0x46 writes and reads. Filter tests build a tree,
 * set attributes and compare the verdict and the ids the capability schema offers. Visit tests
 * call PerformOperation with arguments built by MakeNvramOperation and check the result status,
 * the argument the result names and the recorded commands. Images are passed by their in-process
 * address as text, so each image vector must stay alive until PerformOperation returns.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/readnvram.h"
#include "projects/RUVADEZO/operations/writeflashdrivevexlan.h"
#include "projects/RUVADEZO/operations/writeflashfbwc.h"
#include "projects/RUVADEZO/operations/writeflashnvram.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;
using NvramArgs = std::map<std::string, std::string>;
namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

// Used as argument keys for MakeNvramOperation and as the names the operations' schemas give their
// classes; kNvramId also names the value carried by each offered id.
const char* const kNvramAddress = "ATTR_NAME_BUFFER_ADDRESS";
const char* const kNvramSize = "ATTR_NAME_BUFFER_SIZE";
const char* const kNvramId = "ATTR_NAME_BMIC_I2C_ID";
const char* const kNvramFile = "ATTR_NAME_OUTPUT_FILE_NAME";
// Status values compared against ATTR_NAME_STATUS; the missing and invalid results also name the
// offending argument in ATTR_NAME_ARGUMENT_NAME.
const char* const kNvramSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kNvramMissing = "ATTR_VALUE_STATUS_ARGUMENT_MISSING";
const char* const kNvramInvalid = "ATTR_VALUE_STATUS_ARGUMENT_INVALID";
const char* const kNvramFailure = "ATTR_VALUE_STATUS_FAILURE";

// Tests call this after construction to replace values such as the status the controller's
// constructor sets.
void SetNvramText(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

// Builds the full family value from the short name, e.g. "FENMARO" gives
// "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO".
std::string NvramFamily(const char* family) {
    return std::string("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_") + family;
}

// One controller command as the operation handed it over.
struct NvramSent {
    std::uint8_t opcode = 0;
    std::uint32_t word = 0;
    std::uint8_t byte = 0;
    // Copied from transferKind; only kind 2 has its outgoing buffer copied into data, so data
    // stays empty for probes and reads.
    std::uint32_t kind = 0;
    // Copied from transferLengthOverride; tests compare it to the size argument, e.g. 16 or 256
    // for an NVRAM write and 256 for a full read.
    std::uint32_t length = 0;
    std::vector<std::uint8_t> data;
};

// A controller that answers the bus probes with its bays, keeps NVRAM
// memories by I2C id and records every command; opcodes in `failing` fail
// at the transport.
class NvramScriptedController : public Schema::ArrayController {
public:
    // Starts as a healthy controller of the given family (type, status OK, family); rows then
    // override status, firmware version or OFA status as needed.
    explicit NvramScriptedController(const char* family)
        : Schema::ArrayController("nv controller", 32, 128, "K") {
        SetNvramText(*this, QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        SetNvramText(*this, QM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK");
        SetNvramText(*this, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, NvramFamily(family));
    }
    bool Send(BmicCommand& command) override {
        auto& r = command.GetRequest();
        NvramSent s;
        s.opcode = r.opcode;
        s.word = r.requestWord;
        s.byte = r.requestByte2;
        s.kind = r.transferKind;
        s.length = r.transferLengthOverride;
        // The request's buffer viewed as bytes; when it is null no data is captured and neither
        // the probe nor the memory paths touch it.
        auto* bytes = static_cast<std::uint8_t*>(r.data);
        if (r.transferKind == 2 && bytes != nullptr) {
            s.data.assign(bytes, bytes + r.dataLength);
        }
        // Recorded before the failure check, so a command that fails at the transport still
        // appears in sent and in Opcodes.
        sent.push_back(s);
        r.commandStatus = 0;
        r.scsiStatus = 0;
        // Only the low level status marks a failure, with value 5, which the failed-write test
        // expects echoed back as ATTR_NAME_LOW_LEVEL_STATUS.
        r.lowLevelStatus = failing.count(r.opcode) ? 5 : 0;
        if (r.lowLevelStatus != 0) {
            return false;
        }
        // The id travels in the top byte of the request word, e.g. 0x05010000 gives id 5.
        const std::uint8_t id = static_cast<std::uint8_t>(r.requestWord >> 24);
        // Probe answer: requestWord 0 or 1 selects bays[0] or bays[1] and the count is placed at
        // offset 266, so the buffer must be longer than 266 bytes; a word of 2 or more leaves the
        // buffer untouched.
        if (r.opcode == 0x65 && bytes != nullptr && r.dataLength > 266 && r.requestWord < 2) {
            bytes[266] = bays[r.requestWord];
        } else if (r.opcode == 0x46 && r.transferKind == 2) {
            std::vector<std::uint8_t>& memory = memories[id];
            memory.resize(256, 0);
            for (std::size_t i = 0; i < s.data.size() && i < 256; ++i) {
                memory[i] = static_cast<std::uint8_t>(s.data[i] ^ (corrupt ? 0x5A : 0));
            }
        } else if (r.opcode == 0x46 && bytes != nullptr) {
            std::vector<std::uint8_t>& memory = memories[id];
            memory.resize(256, 0);
            for (std::uint32_t i = 0; i < r.dataLength && i < 256; ++i) {
                bytes[i] = memory[i];
            }
        }
        return true;
    }
    // Opcodes of every recorded command in send order, failed ones included.
    std::vector<int> Opcodes() const {
        std::vector<int> out;
        for (const NvramSent& s : sent) {
            out.push_back(s.opcode);
        }
        return out;
    }

    // Counts answered to the probe whose request word is 0 and 1 respectively.
    std::uint8_t bays[2] = {0, 0};
    // One memory per id, created on first 0x46 access; tests may seed it directly, as the read
    // test does for id 8.
    std::map<std::uint8_t, std::vector<std::uint8_t>> memories;
    // Opcodes listed here are still recorded, then fail with low level status 5.
    std::set<std::uint8_t> failing;
    bool corrupt = false;
    std::vector<NvramSent> sent;
};

// A root whose only child is the scripted controller; root is declared first, so it already exists
// when the constructor body attaches the controller.
struct NvramTree {
    explicit NvramTree(const char* family) : controller(new NvramScriptedController(family)) {
        root->AddDevice(controller);
    }
    DevicePtr root = Schema::ModRoot::Create();
    Common::shared_ptr<NvramScriptedController> controller;
};

// Creates the operation through its registered creator and adds each pair as an action value; the
// map holds one value per name and hands them over in key order, and an empty map gives an
// operation with no arguments for the missing-argument rows.
template <class Op> OperationPtr MakeNvramOperation(const NvramArgs& args = {}) {
    OperationPtr op = DeviceOperationCreator<Op>().Create();
    for (const auto& a : args) {
        op->AddArgument(Core::DeviceOperation::ACTION_VALUE, a.first,
                        Core::AttributeValue(a.second));
    }
    return op;
}

// The operations read an image from its in-process address written as decimal text, so the vector
// must outlive the PerformOperation call that uses it.
std::string NvramAddressOf(const std::vector<std::uint8_t>& image) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
}

// The I2C ids a schema offers; "none" when it attaches no id class.
std::string NvramOfferedIds(Core::Capability& root) {
    // Only the first class named kNvramId is read and its value children are joined with single
    // spaces, so a class with no values yields an empty string rather than "none".
    std::string ids;
    for (auto c = root.ChildrenBegin(); c != root.ChildrenEnd(); ++c) {
        if ((*c)->GetAttribute(QM::ATTR_NAME_ATTRIBUTE_NAME) != kNvramId) {
            continue;
        }
        for (auto v = (*c)->ChildrenBegin(); v != (*c)->ChildrenEnd(); ++v) {
            ids += (ids.empty() ? "" : " ") + (*v)->GetAttribute(kNvramId);
        }
        return ids;
    }
    return "none";
}

// Collapses a filter result to one string so rows can expect either "available" or the exact
// unavailable reason.
std::string NvramVerdict(const Core::FilterReturn& verdict) {
    return verdict.IsAvailable() ? "available"
                                 : verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON);
}

// Byte i is seed + 3i truncated to 8 bits, e.g. seed 7 gives 7, 10, 13, … and wraps to 0 at i =
// 83.
std::vector<std::uint8_t> NvramImage(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) {
        image[i] = static_cast<std::uint8_t>(seed + i * 3);
    }
    return image;
}

// ---- NVRAM write and read -------------------------------------------------

TEST(NvramFlashFilter, FamilyBaysVersionAndActivationDecideTheIds) {
    struct Row {
        const char* family;
        std::uint8_t bays0, bays1;
        const char* version;  // null: absent
        const char* ofa;      // null: absent
        const char* status;   // controller status
        const char* write;    // verdict
        const char* writeIds; // schema
        const char* read;
        const char* readIds;
    };
    const char* const kOk = "ATTR_VALUE_STATUS_OK";
    const char* const kNotFound = "ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND";
    const char* const kNotSupported = "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED";
    // Family and bays together pick the ids: FENMARO with no bays offers 1 and gains 5 when bus 1
    // reports 2 bays; MELDRA with one bay per bus offers 1 4 5 to the read and adds 8 for the
    // write. Version rows change only the read verdict, the OFA row only the write verdict, and
    // TORVIK still offers ids while both filters refuse it.
    const Row rows[] = {
        {"BRELLAN", 0, 0, nullptr, nullptr, kOk, "available", "8", kNotFound, "none"},
        {"PASKOVANE", 0, 0, nullptr, nullptr, kOk, kNotFound, "none", kNotFound, "none"},
        {"BRIXELLA", 3, 0, nullptr, nullptr, kOk, "available", "4", "available", "4"},
        {"FENMARO", 0, 2, nullptr, nullptr, kOk, "available", "1 5", "available", "1 5"},
        {"MELDRA", 1, 1, nullptr, nullptr, kOk, "available", "1 4 5 8", "available", "1 4 5"},
        {"OEM1", 0, 0, nullptr, nullptr, kOk, "available", "1 8", "available", "1"},
        {"TORVIK", 1, 1, nullptr, nullptr, kOk, kNotSupported, "4 5", kNotSupported, "4 5"},
        {"FENMARO", 0, 0, "0.01", nullptr, kOk, "available", "1",
         "ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE", "1"},
        {"FENMARO", 0, 0, "0.02", nullptr, kOk, "available", "1", "available", "1"},
        {"FENMARO", 0, 0, "0.020", nullptr, kOk, "available", "1", "available", "1"},
        // Just below the edge: a single-precision value would round it up.
        {"FENMARO", 0, 0, "0.0199999999", nullptr, kOk, "available", "1",
         "ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE", "1"},
        {"FENMARO", 0, 0, "none", nullptr, kOk, "available", "1",
         "ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE", "1"},
        {"FENMARO", 0, 0, "12.5", nullptr, kOk, "available", "1", "available", "1"},
        {"FENMARO", 0, 0, nullptr, "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING", kOk,
         "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE", "1", "available", "1"},
        {"FENMARO", 0, 0, nullptr, nullptr, "ATTR_VALUE_STATUS_FAILED",
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK", "1",
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK", "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.family) + " " + (row.version ? row.version : "") + " " +
                     (row.ofa ? row.ofa : "") + " " + row.status);
        // A fresh tree per row, so bays, attributes and the command log never carry over between
        // rows.
        NvramTree tree(row.family);
        tree.controller->bays[0] = row.bays0;
        tree.controller->bays[1] = row.bays1;
        SetNvramText(*tree.controller, QM::ATTR_NAME_STATUS, row.status);
        if (row.version != nullptr) {
            SetNvramText(*tree.controller, AC::ATTR_NAME_FIRMWARE_VERSION, row.version);
        }
        if (row.ofa != nullptr) {
            SetNvramText(*tree.controller, AC::ATTR_NAME_OFA_STATUS, row.ofa);
        }
        Operations::WriteFlashNVRAM write;
        Operations::ReadNVRAM read;
        EXPECT_EQ(NvramVerdict(Core::EvaluateOperationFilter(write, tree.controller)), row.write);
        EXPECT_EQ(NvramVerdict(Core::EvaluateOperationFilter(read, tree.controller)), row.read);
        EXPECT_EQ(NvramOfferedIds(*write.GetCapabilities(tree.controller)), row.writeIds);
        EXPECT_EQ(NvramOfferedIds(*read.GetCapabilities(tree.controller)), row.readIds);
    }
}

// MELDRA with two bays on bus 1, and both probes failing for the write schema.
TEST(NvramFlashFilter, SchemaClassesBusProbesAndRefusals) {
    NvramTree tree("MELDRA");
    tree.controller->bays[1] = 2;
    // A failed probe only leaves its id out.
    tree.controller->failing.insert(0x65);
    Operations::WriteFlashNVRAM write;
    Common::shared_ptr<Core::Capability> root = write.GetCapabilities(tree.controller);
    std::vector<std::string> classes;
    for (auto c = root->ChildrenBegin(); c != root->ChildrenEnd(); ++c) {
        classes.push_back((*c)->GetAttribute(QM::ATTR_NAME_ATTRIBUTE_NAME));
    }
    EXPECT_EQ(classes, (std::vector<std::string>{kNvramAddress, kNvramSize, kNvramId}));
    // Both probes failed, so the ids a probe would add are left out and MELDRA offers only 1 and
    // 8.
    EXPECT_EQ(NvramOfferedIds(*root), "1 8");
    // Exactly two probes go out, bus 0 then bus 1, the second without an outgoing buffer (kind 0),
    // and both are recorded though they failed.
    ASSERT_EQ(tree.controller->sent.size(), 2u);
    EXPECT_EQ(tree.controller->sent[0].word, 0u);
    EXPECT_EQ(tree.controller->sent[1].word, 1u);
    EXPECT_EQ(tree.controller->sent[1].kind, 0u);

    // With probes answering again, bus 1's two bays add id 5 to the read schema, whose first class
    // is the output file name.
    tree.controller->failing.clear();
    Operations::ReadNVRAM read;
    root = read.GetCapabilities(tree.controller);
    auto file = root->ChildrenBegin();
    ASSERT_NE(file, root->ChildrenEnd());
    EXPECT_EQ((*file)->GetAttribute(QM::ATTR_NAME_ATTRIBUTE_NAME), kNvramFile);
    EXPECT_EQ(NvramOfferedIds(*root), "1 5");

    // No device: every filter here refuses.
    for (OperationPtr op : {MakeNvramOperation<Operations::WriteFlashNVRAM>(),
                            MakeNvramOperation<Operations::ReadNVRAM>(),
                            MakeNvramOperation<Operations::WriteFlashFBWC>(),
                            MakeNvramOperation<Operations::WriteFlashDriveVexlan>()}) {
        // A null device pointer is refused as not applicable; the operation name is printed when
        // an expectation fails.
        EXPECT_EQ(NvramVerdict(Core::EvaluateOperationFilter(*op, DevicePtr())),
                  "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE")
            << op->GetOperationName();
    }
}

TEST(NvramFlashVisit, ArgumentsAreCheckedBeforeAnythingIsSent) {
    const std::vector<std::uint8_t> image = NvramImage(64, 1);
    const std::string address = NvramAddressOf(image);
    struct Row {
        const char* family;
        NvramArgs args;
        const char* status;
        const char* argument; // "" : none published
    };
    // Rows trace the check order: id first, then size, then address. An empty set reports the id
    // missing, an id alone reports the size missing, and an id the family does not offer is
    // invalid, 1 on BRELLAN naming the id and 8 on FENMARO naming no argument. 261 is 256 + 5 and
    // -4 as a byte is 252, so both must be refused, not truncated.
    const Row rows[] = {
        {"FENMARO", {}, kNvramMissing, kNvramId},
        {"FENMARO", {{kNvramId, "4"}}, kNvramMissing, kNvramSize},
        {"BRELLAN",
         {{kNvramAddress, address}, {kNvramSize, "64"}, {kNvramId, "1"}},
         kNvramInvalid,
         kNvramId},
        // The id test runs even when an argument is missing.
        {"BRELLAN", {{kNvramId, "1"}}, kNvramInvalid, kNvramId},
        {"FENMARO",
         {{kNvramAddress, address}, {kNvramSize, "64"}, {kNvramId, "8"}},
         kNvramInvalid,
         ""},
        // Ids that would wrap to another device, or are no number at all.
        {"MELDRA",
         {{kNvramAddress, address}, {kNvramSize, "64"}, {kNvramId, "261"}},
         kNvramInvalid,
         kNvramId},
        {"MELDRA",
         {{kNvramAddress, address}, {kNvramSize, "64"}, {kNvramId, "-4"}},
         kNvramInvalid,
         kNvramId},
        {"MELDRA",
         {{kNvramAddress, address}, {kNvramSize, "64"}, {kNvramId, "four"}},
         kNvramInvalid,
         kNvramId},
        {"MELDRA",
         {{kNvramAddress, address}, {kNvramSize, "0"}, {kNvramId, "4"}},
         kNvramInvalid,
         kNvramSize},
        {"MELDRA",
         {{kNvramAddress, address}, {kNvramSize, "65536"}, {kNvramId, "4"}},
         kNvramInvalid,
         kNvramSize},
        // More than the 256 bytes the memory holds.
        {"MELDRA",
         {{kNvramAddress, address}, {kNvramSize, "257"}, {kNvramId, "4"}},
         kNvramInvalid,
         kNvramSize},
        {"MELDRA",
         {{kNvramAddress, "0"}, {kNvramSize, "64"}, {kNvramId, "4"}},
         kNvramInvalid,
         kNvramAddress},
    };
    // Every refusal happens before any command, so no command at all, probes included, may be
    // recorded.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.family) + " " + row.status + " " + row.argument);
        NvramTree tree(row.family);
        Core::OperationReturn result = tree.controller->PerformOperation(
            MakeNvramOperation<Operations::WriteFlashNVRAM>(row.args));
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), row.argument);
        EXPECT_TRUE(tree.controller->sent.empty());
    }
    // The read: the same id tests, but 8 is any family's.
    const struct {
        const char* family;
        NvramArgs args;
        const char* status;
        const char* argument;
        std::size_t sends;
    } reads[] = {
        {"FENMARO", {}, kNvramMissing, kNvramId, 0},
        {"BRELLAN", {{kNvramFile, "unused"}, {kNvramId, "1"}}, kNvramInvalid, kNvramId, 0},
        {"FENMARO", {{kNvramFile, "unused"}, {kNvramId, "300"}}, kNvramInvalid, kNvramId, 0},
        {"FENMARO",
         {{kNvramFile, ::testing::TempDir() + "/nvram-fenmaro-8.bin"}, {kNvramId, "8"}},
         kNvramSuccess,
         "",
         1},
    };
    // 300 does not fit in a byte and is refused unsent; the successful read of id 8 sends exactly
    // one command.
    for (const auto& row : reads) {
        NvramTree tree(row.family);
        Core::OperationReturn result =
            tree.controller->PerformOperation(MakeNvramOperation<Operations::ReadNVRAM>(row.args));
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), row.argument);
        EXPECT_EQ(tree.controller->sent.size(), row.sends);
    }
}

TEST(NvramFlashVisit, WriteReadsBackAndComparesWhatTheMemoryHolds) {
    struct Row {
        std::size_t size;
        bool corrupt;
        const char* status;
    };
    // An image is compared over its own length; a differing read-back is a
    // failure.
    const Row rows[] = {
        {16, false, kNvramSuccess},
        {256, false, kNvramSuccess},
        {16, true, kNvramFailure},
        {256, true, kNvramFailure},
    };
    // Four rows: a short and a full-size image, each with and without corrupt.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.size) + (row.corrupt ? " corrupt" : ""));
        NvramTree tree("FENMARO");
        // With corrupt set the mock stores altered bytes, so only the compare step can notice;
        // both paths still send exactly two commands.
        tree.controller->corrupt = row.corrupt;
        const std::vector<std::uint8_t> image = NvramImage(row.size, 7);
        Core::OperationReturn result = tree.controller->PerformOperation(
            MakeNvramOperation<Operations::WriteFlashNVRAM>({{kNvramAddress, NvramAddressOf(image)},
                                                             {kNvramSize, std::to_string(row.size)},
                                                             {kNvramId, "5"}}));
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        ASSERT_EQ(tree.controller->sent.size(), 2u);
        const NvramSent& write = tree.controller->sent[0];
        EXPECT_EQ(write.opcode, 0x46);
        // Id 5 in the top byte and 0x01 in the next marks the write; the read-back below carries
        // 0x00 there and sends no buffer.
        EXPECT_EQ(write.word, 0x05010000u);
        EXPECT_EQ(write.kind, 2u);
        EXPECT_EQ(write.length, row.size);
        EXPECT_EQ(write.data, image);
        const NvramSent& readBack = tree.controller->sent[1];
        EXPECT_EQ(readBack.word, 0x05000000u);
        EXPECT_EQ(readBack.kind, 0u);
        // The read-back asks for the image's length, so a 16-byte write compares only 16 bytes
        // although the memory holds 256.
        EXPECT_EQ(readBack.length, row.size);
    }
    // A failed write is not read back.
    NvramTree tree("FENMARO");
    // The write itself fails at the transport.
    tree.controller->failing.insert(0x46);
    const std::vector<std::uint8_t> image = NvramImage(16, 7);
    Core::OperationReturn result =
        tree.controller->PerformOperation(MakeNvramOperation<Operations::WriteFlashNVRAM>(
            {{kNvramAddress, NvramAddressOf(image)}, {kNvramSize, "16"}, {kNvramId, "1"}}));
    // The transport failure is reported as a communication error with the low level status 5 as
    // text, and no read-back is attempted, so one command is recorded.
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_COMMUNICATION_ERROR");
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_LOW_LEVEL_STATUS), "5");
    EXPECT_EQ(tree.controller->sent.size(), 1u);
}

TEST(NvramFlashVisit, ReadStoresTheMemoryOrSaysWhyItCouldNot) {
    const std::string folder = ::testing::TempDir();
    NvramTree tree("BRELLAN");
    // Seeds id 8's memory directly; the read must return all 256 bytes of it.
    tree.controller->memories[8] = NvramImage(256, 9);
    const std::string path = folder + "/nvram-8.bin";
    Core::OperationReturn result = tree.controller->PerformOperation(
        MakeNvramOperation<Operations::ReadNVRAM>({{kNvramFile, path}, {kNvramId, "8"}}));
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), kNvramSuccess);
    ASSERT_EQ(tree.controller->sent.size(), 1u);
    // Id 8 in the top byte with a zero second byte, as for a read-back, and the full 256-byte
    // length.
    EXPECT_EQ(tree.controller->sent[0].word, 0x08000000u);
    EXPECT_EQ(tree.controller->sent[0].length, 256u);
    // Reads the stored file back as raw bytes to compare with the seeded memory.
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> stored((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, NvramImage(256, 9));
    in.close();
    // Removing the file lets the last check prove that a failed read creates nothing at the same
    // path.
    std::remove(path.c_str());

    // A file that cannot be created is a failure with the reason's number.
    result = tree.controller->PerformOperation(MakeNvramOperation<Operations::ReadNVRAM>(
        {{kNvramFile, folder + "/no-such-folder/nvram.bin"}, {kNvramId, "8"}}));
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), kNvramFailure);
    // Together these require a real, nonzero errno value in the result.
    EXPECT_NE(result.GetAttribute(QM::ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO), "");
    EXPECT_NE(result.GetAttribute(QM::ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO), "0");

    // A failed read writes no file.
    tree.controller->failing.insert(0x46);
    // Same id and path as the successful read, but opcode 0x46 now fails at the transport.
    result = tree.controller->PerformOperation(
        MakeNvramOperation<Operations::ReadNVRAM>({{kNvramFile, path}, {kNvramId, "8"}}));
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_COMMUNICATION_ERROR");
    EXPECT_FALSE(std::ifstream(path).good());
}

// ---- cache module ---------------------------------------------------------

TEST(CacheModuleFlashFilter, FamilyAndCacheModuleDecide) {
    struct Row {
        const char* family;
        const char* supported; // null: absent
        const char* installed;
        const char* ofa;
        const char* verdict;
    };
    const char* const kYes = "TRUE";
    // MELDRA is refused as not supported even with the cache supported and installed. For QUENDAL
    // and TORVIK an absent supported attribute counts as not supported, an installed value of
    // FALSE as not installed, and a pending OFA makes the operation unavailable.
    const Row rows[] = {
        {"MELDRA", kYes, kYes, nullptr, "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED"},
        {"QUENDAL", nullptr, kYes, nullptr,
         "ATTR_VALUE_UNAVAILABLE_REASON_WRITE_CACHE_NOT_SUPPORTED"},
        {"QUENDAL", kYes, "FALSE", nullptr,
         "ATTR_VALUE_UNAVAILABLE_REASON_WRITE_CACHE_NOT_INSTALLED"},
        {"QUENDAL", kYes, kYes, nullptr, "available"},
        {"TORVIK", kYes, kYes, nullptr, "available"},
        {"TORVIK", kYes, kYes, "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING",
         "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.family) + " " + row.verdict);
        NvramTree tree(row.family);
        if (row.supported != nullptr) {
            SetNvramText(*tree.controller, AC::ATTR_NAME_QUENDAL_CACHE_SUPPORTED,
                         std::string("ATTR_VALUE_QUENDAL_CACHE_SUPPORTED_") + row.supported);
        }
        // The installed attribute is set on every row; the supported one only when the row gives
        // it.
        SetNvramText(*tree.controller, AC::ATTR_NAME_QUENDAL_CACHE_INSTALLED,
                     std::string("ATTR_VALUE_QUENDAL_CACHE_INSTALLED_") + row.installed);
        if (row.ofa != nullptr) {
            SetNvramText(*tree.controller, AC::ATTR_NAME_OFA_STATUS, row.ofa);
        }
        Operations::WriteFlashFBWC op;
        EXPECT_EQ(NvramVerdict(Core::EvaluateOperationFilter(op, tree.controller)), row.verdict);
    }
    // The schema announces one image file.
    Operations::WriteFlashFBWC op;
    NvramTree tree("QUENDAL");
    // The schema's first class must be the firmware file name, typed as a file.
    Common::shared_ptr<Core::Capability> root = op.GetCapabilities(tree.controller);
    auto file = root->ChildrenBegin();
    ASSERT_NE(file, root->ChildrenEnd());
    EXPECT_EQ((*file)->GetAttribute(QM::ATTR_NAME_ATTRIBUTE_NAME), "ATTR_NAME_FIRMWARE_FILE_NAME");
    EXPECT_EQ((*file)->GetAttribute(QM::ATTR_NAME_INSTANCE_TYPE), "ATTR_VALUE_INSTANCE_TYPE_FILE");
}

TEST(CacheModuleFlashVisit, OneWriteCarriesTheWholeImage) {
    const std::vector<std::uint8_t> image = NvramImage(3000, 4);
    const std::string address = NvramAddressOf(image);
    const struct {
        NvramArgs args;
        const char* status;
        const char* argument;
    } refused[] = {
        {{}, kNvramMissing, kNvramSize},
        {{{kNvramSize, "3000"}}, kNvramMissing, kNvramAddress},
        // The transfer length field is 16 bits wide: larger images and
        // empty ones are refused, not cut.
        {{{kNvramAddress, address}, {kNvramSize, "0"}}, kNvramInvalid, kNvramSize},
        {{{kNvramAddress, address}, {kNvramSize, "70000"}}, kNvramInvalid, kNvramSize},
        {{{kNvramAddress, "0"}, {kNvramSize, "3000"}}, kNvramInvalid, kNvramAddress},
    };
    // Refused rows must send nothing; with an empty set the size is reported before the address.
    for (const auto& row : refused) {
        NvramTree tree("QUENDAL");
        Core::OperationReturn result = tree.controller->PerformOperation(
            MakeNvramOperation<Operations::WriteFlashFBWC>(row.args));
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), row.argument);
        EXPECT_TRUE(tree.controller->sent.empty());
    }
    // A valid 3000-byte image goes out in one 0x6C command with zero word and byte, kind 2 and the
    // full length, and the recorded data must equal the image byte for byte.
    NvramTree tree("QUENDAL");
    Core::OperationReturn result =
        tree.controller->PerformOperation(MakeNvramOperation<Operations::WriteFlashFBWC>(
            {{kNvramAddress, address}, {kNvramSize, "3000"}}));
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), kNvramSuccess);
    ASSERT_EQ(tree.controller->sent.size(), 1u);
    const NvramSent& sent = tree.controller->sent[0];
    EXPECT_EQ(sent.opcode, 0x6C);
    EXPECT_EQ(sent.word, 0u);
    EXPECT_EQ(sent.byte, 0u);
    EXPECT_EQ(sent.kind, 2u);
    EXPECT_EQ(sent.length, 3000u);
    EXPECT_EQ(sent.data, image);
}

// ---- drive carrier --------------------------------------------------------

// A drive below an array controller, or below a host bus adapter with or
// without an array controller further down.
struct CarrierTree {
    // Without the adapter the drive sits under the controller. Behind the adapter the drive is
    // attached first and the controller only when controllerBelowAdapter is set; otherwise the
    // controller stays outside the tree, so no array controller is reachable from the drive. The
    // adapter object is always created but attached only in the adapter case.
    explicit CarrierTree(const char* family, bool behindAdapter = false,
                         bool controllerBelowAdapter = false)
        : controller(new NvramScriptedController(family)),
          drive(new Schema::PhysicalDrive("carrier drive", 300, 0, 0)) {
        if (!behindAdapter) {
            root->AddDevice(controller);
            controller->AddDevice(drive);
            return;
        }
        root->AddDevice(adapter);
        // The adapter's type is set explicitly here.
        SetNvramText(*adapter, QM::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_HBA");
        adapter->AddDevice(drive);
        if (controllerBelowAdapter) {
            adapter->AddDevice(controller);
        }
    }
    DevicePtr root = Schema::ModRoot::Create();
    Common::shared_ptr<Schema::HostBusAdapter> adapter{new Schema::HostBusAdapter("carrier hba")};
    Common::shared_ptr<NvramScriptedController> controller;
    Common::shared_ptr<Schema::PhysicalDrive> drive;
};

TEST(CarrierFlashFilter, ControllerFamilyAndAuthenticationWithTheirComments) {
    // Comments are compared character for character, so these strings must match what the filter
    // writes exactly.
    const char* const kFamilyComment =
        "The operation is only supported for FW families QUENDAL and TORVIK";
    const char* const kAuthenticationComment =
        "The carrier authentication status is not OK - pPhysicalDriveStatus->bDriveAuthenticati";
    struct Row {
        const char* family;
        bool behindAdapter, controllerBelow;
        const char* authentication; // null: absent
        const char* ofa;
        const char* verdict;
        const char* comment;
    };
    const char* const kOk = "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK";
    const char* const kNotSupported = "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED";
    const char* const kNotOk = "ATTR_VALUE_UNAVAILABLE_REASON_CARRIER_AUTHENTICATION_STATUS_NOT_OK";
    // Family wins over authentication: MELDRA is refused with the family comment though
    // authentication is OK, and an absent authentication status counts as not OK. Behind an
    // adapter with no array controller below, QUENDAL is refused as not supported, and it is
    // available once a controller sits below the adapter; available rows expect an empty comment.
    const Row rows[] = {
        {"MELDRA", false, false, kOk, nullptr, kNotSupported, kFamilyComment},
        {"TORVIK", false, false, nullptr, nullptr, kNotOk, kAuthenticationComment},
        {"TORVIK", false, false, "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_FAIL", nullptr, kNotOk,
         kAuthenticationComment},
        {"QUENDAL", false, false, kOk, nullptr, "available", ""},
        {"QUENDAL", false, false, kOk, "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING",
         "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE",
         "The controller is performing Online Firmware Activation or delay <= 1 minute, config "
         "changes are disabled."},
        {"QUENDAL", true, false, kOk, nullptr, kNotSupported, kFamilyComment},
        {"QUENDAL", true, true, kOk, nullptr, "available", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.family) + " " + row.verdict);
        CarrierTree tree(row.family, row.behindAdapter, row.controllerBelow);
        if (row.authentication != nullptr) {
            SetNvramText(*tree.drive, PD::ATTR_NAME_CARRIER_AUTHENTICATION_STATUS,
                         row.authentication);
        }
        if (row.ofa != nullptr) {
            SetNvramText(*tree.controller, AC::ATTR_NAME_OFA_STATUS, row.ofa);
        }
        // The controller's own state is no concern of this filter.
        SetNvramText(*tree.controller, QM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_FAILED");
        Operations::WriteFlashDriveVexlan op;
        // The filter is evaluated on the drive, not on the controller.
        Core::FilterReturn verdict = Core::EvaluateOperationFilter(op, tree.drive);
        EXPECT_EQ(NvramVerdict(verdict), row.verdict);
        EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON_COMMENT), row.comment);
    }
}

TEST(CarrierFlashVisit, TheDriveNumberTravelsInBytesTwoThreeAndNine) {
    const std::vector<std::uint8_t> image = NvramImage(1024, 2);
    const NvramArgs args = {{kNvramAddress, NvramAddressOf(image)}, {kNvramSize, "1024"}};
    {
        // 300 is 0x012C: its low byte 0x2C and high byte 0x01 fill the top two bytes of the
        // request word, and the high byte also goes into requestByte2.
        CarrierTree tree("TORVIK");
        Core::OperationReturn result = tree.drive->PerformOperation(
            MakeNvramOperation<Operations::WriteFlashDriveVexlan>(args));
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), kNvramSuccess);
        // A single command reaches the controller above the drive and carries the whole 1024-byte
        // image.
        ASSERT_EQ(tree.controller->sent.size(), 1u);
        const NvramSent& sent = tree.controller->sent[0];
        EXPECT_EQ(sent.opcode, 0x6C);
        EXPECT_EQ(sent.word, 0x2C010000u);
        EXPECT_EQ(sent.byte, 0x01);
        EXPECT_EQ(sent.length, 1024u);
        EXPECT_EQ(sent.data, image);
    }
    {
        // The drive's controller is an adapter; the array controller below it flashes.
        CarrierTree tree("TORVIK", true, true);
        EXPECT_EQ(
            tree.drive
                ->PerformOperation(MakeNvramOperation<Operations::WriteFlashDriveVexlan>(args))
                .GetAttribute(QM::ATTR_NAME_STATUS),
            kNvramSuccess);
        // The command lands on the controller below the adapter, not on the adapter.
        EXPECT_EQ(tree.controller->sent.size(), 1u);
    }
    struct Row {
        const char* number;
        bool behindAdapter;
        NvramArgs args;
        const char* status;
        const char* argument;
    };
    // Size is checked before address, and 65536 does not fit a 16-bit length. An empty number, one
    // above 16 bits such as 70000, and a drive with no reachable array controller end as not
    // reachable, with no argument named.
    const Row rows[] = {
        {"300", false, {}, kNvramMissing, kNvramSize},
        {"300", false, {{kNvramSize, "1024"}}, kNvramMissing, kNvramAddress},
        {"300",
         false,
         {{kNvramAddress, NvramAddressOf(image)}, {kNvramSize, "65536"}},
         kNvramInvalid,
         kNvramSize},
        // Never device 0 for a drive whose number cannot be read.
        {"", false, args, "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE", ""},
        {"70000", false, args, "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE", ""},
        {"300", true, args, "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.number) + " " + row.status);
        CarrierTree tree("TORVIK", row.behindAdapter);
        // The number is set on every row, the empty string included; in the adapter row the
        // controller is not attached, so its empty log shows nothing went to it.
        SetNvramText(*tree.drive, PD::ATTR_NAME_DEVICE_NUMBER, row.number);
        Core::OperationReturn result = tree.drive->PerformOperation(
            MakeNvramOperation<Operations::WriteFlashDriveVexlan>(row.args));
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), row.status);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_ARGUMENT_NAME), row.argument);
        EXPECT_TRUE(tree.controller->sent.empty());
    }
}

} // namespace
