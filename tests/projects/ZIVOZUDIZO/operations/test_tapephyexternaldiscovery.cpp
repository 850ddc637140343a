// Tape and optical devices behind a controller or cage, the phys of the
// devices behind a controller, and the controllers of external boxes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/discoverexternalarraycontroller.h"
#include "projects/ZIVOZUDIZO/operations/discoverphy.h"
#include "projects/ZIVOZUDIZO/operations/discovertapedrive.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/drivecage.h"
#include "projects/ZIVOZUDIZO/schema/expander.h"
#include "projects/ZIVOZUDIZO/schema/failedarraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/remotevolume.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "projects/ZIVOZUDIZO/schema/server.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"

#include "platform/DeviceIo.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "projects/ZIVOZUDIZO/operations/discoverarraycontroller.h"
#include "projects/ZIVOZUDIZO/operations/registerdeviceoperations.h"
#include "sim/Machine.h"
#include "tests/projects/ZIVOZUDIZO/operations/operationliststestsupport.h"

namespace {

using TpeDevicePtr = Common::shared_ptr<Core::Device>;
namespace TpeQM = Interface::QUORMod;
namespace TpeAC = Interface::ZivozudIzo::ArrayController;
namespace TpeTD = Interface::ZivozudIzo::TapeDrive;
namespace TpePY = Interface::ZivozudIzo::Phy;
namespace TpePD = Interface::ZivozudIzo::PhysicalDrive;
namespace TpeEAC = Interface::ZivozudIzo::ExternalArrayController;

// Gives the raw value without brackets, or "-" when absent, so the expected texts here are exactly
// what discovery set.
std::string TpeAttr(const Core::AttributeSource& d, const std::string& name) {
    return d.HasAttribute(name) ? d.GetAttribute(name) : "-";
}

// Keeps only the children whose type equals the given text, in the device's child order.
std::vector<TpeDevicePtr> TpeChildren(const TpeDevicePtr& device, const char* type) {
    std::vector<TpeDevicePtr> out;
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it)
        if ((*it)->GetAttribute(TpeQM::ATTR_NAME_TYPE) == type)
            out.push_back(*it);
    return out;
}

// Each call builds a new operation through its registered creator, with a fresh context, and runs
// it through the device, so nothing carries over from an earlier run.
template <class Op> Core::OperationReturn TpeRun(const TpeDevicePtr& device) {
    Common::shared_ptr<Core::DeviceOperation> op = DeviceOperationCreator<Op>().Create();
    op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
    return device->PerformOperation(op);
}

// The phy filter wants a working array controller at or above the device:
// none, or only a failed one, refuses with the reason and its comment.
TEST(PhyDiscoveryFilter, RefusesDevicesWithoutAWorkingArrayController) {
    const Common::shared_ptr<Core::DeviceOperation> op =
        DeviceOperationCreator<Operations::DiscoverPhy>().Create();
    // The root holds a failed controller with a drive below it and a working controller with a
    // tape drive below it.
    const TpeDevicePtr root = Schema::ModRoot::Create();
    const TpeDevicePtr failed(new Schema::FailedArrayController("F1"));
    root->AddDevice(failed);
    const TpeDevicePtr drive(new Schema::PhysicalDrive(std::string(), 3, 2, 0));
    // The drive is published below the failed controller, so the filter has to judge that
    // controller as the one above it.
    Core::DevicePublisher::PublishDevice(*failed, drive);
    const TpeDevicePtr working(new Schema::ArrayController(std::string(), 32, 128, "W1"));
    root->AddDevice(working);
    const TpeDevicePtr tape(new Schema::TapeDrive(std::string(), 5));
    Core::DevicePublisher::PublishDevice(*working, tape);

    // The drive below the failed controller and a null device are both refused, with the same
    // reason and comment.
    for (const TpeDevicePtr& refused : {drive, TpeDevicePtr()}) {
        Core::FilterReturn verdict = Core::EvaluateOperationFilter(*op, refused);
        EXPECT_FALSE(verdict.IsAvailable());
        EXPECT_EQ(verdict.GetAttribute(TpeQM::ATTR_NAME_UNAVAILABLE_REASON),
                  TpeQM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        EXPECT_EQ(verdict.GetAttribute(TpeQM::ATTR_NAME_UNAVAILABLE_REASON_COMMENT),
                  "Parent controller not found - probably an HBA.");
    }
    // Below the working controller the tape drive passes.
    EXPECT_TRUE(Core::EvaluateOperationFilter(*op, tape).IsAvailable());
}


// Records the CDB of every CISS pass-through the simulated machine answers.
class TpeRecordingIo : public platform::DeviceIo {
public:
    // Installs itself as the device IO on construction; when none was set before, calls go on to
    // the system IO. The destructor puts the earlier one back, or clears it when that was the
    // system IO, so recording lasts exactly as long as the object.
    TpeRecordingIo() : previous(platform::setDeviceIo(this)) {
        if (previous == nullptr)
            previous = &platform::systemDeviceIo();
    }
    ~TpeRecordingIo() override {
        platform::setDeviceIo(previous == &platform::systemDeviceIo() ? nullptr : previous);
    }
    platform::DeviceHandle createFileA(const std::string& path, std::uint32_t access,
                                       std::uint32_t share, std::uint32_t disposition,
                                       std::uint32_t flags, std::uint32_t& lastError) override {
        return previous->createFileA(path, access, share, disposition, flags, lastError);
    }
    bool deviceIoControl(platform::DeviceHandle handle, std::uint32_t code, void* in,
                         std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t& returned, std::uint32_t& lastError) override {
        using Interface::SysMod::CISS_PASS_THROUGH;
        // Inputs shorter than the pass-through struct are forwarded without being recorded.
        // Copying into a local struct reads the header whatever the buffer's alignment, and a
        // CdbLength larger than the Cdb array is skipped rather than read past the array.
        if (in != nullptr && inLength >= sizeof(CISS_PASS_THROUGH)) {
            CISS_PASS_THROUGH pt;
            std::memcpy(&pt, in, sizeof pt);
            if (pt.CdbLength <= sizeof pt.Cdb)
                cdbs.emplace_back(pt.Cdb, pt.Cdb + pt.CdbLength);
        }
        // Every call is forwarded, so the simulated machine still answers and discovery behaves as
        // it would without the recorder.
        return previous->deviceIoControl(handle, code, in, inLength, out, outLength, returned,
                                         lastError);
    }
    bool closeHandle(platform::DeviceHandle handle) override {
        return previous->closeHandle(handle);
    }
    // The (device number, LUN) of every IDENTIFY PHYSICAL DRIVE sent.
    std::vector<std::pair<unsigned, unsigned>> Identifies() const {
        // Keeps CDBs of at least 10 bytes with 0x26 at byte 0 and 0x15 at byte 6. The device
        // number is byte 2 with byte 9 as its high byte, and the LUN is byte 3, so bytes 2=0x42,
        // 3=1 and 9=0 read as (66, 1).
        std::vector<std::pair<unsigned, unsigned>> out;
        for (const auto& cdb : cdbs)
            if (cdb.size() >= 10 && cdb[0] == 0x26 && cdb[6] == 0x15)
                out.emplace_back(cdb[2] | cdb[9] << 8, cdb[3]);
        return out;
    }

    // Every recorded CDB, in the order sent.
    std::vector<std::vector<std::uint8_t>> cdbs;

private:
    // Never null after construction.
    platform::DeviceIo* previous;
};

// A tape or optical device behind the controller: its number, its own type
// (0x92 byte 280) and the rest of its keys as JSON members.
std::string TpeTape(unsigned number, unsigned ownType, const std::string& more = "") {
    // The LUN address holds the number's low byte at 6 and its high byte + 1 at 7.
    char lun[17];
    // Number 42 gives low byte 0x2A and high byte 0 + 1, so "0000000000002A01"; number 300 gives
    // "0000000000002C02". The masks keep each byte to two hex digits, so the text always fills
    // exactly 16 characters.
    std::snprintf(lun, sizeof lun, "000000000000%02X%02X", number & 0xFFu,
                  ((number >> 8) + 1) & 0xFFu);
    // The members in more, when given, are appended inside the same object after a comma, next to
    // specialInquiry.
    return "{\"lunAddress\": \"" + std::string(lun) + "\", \"tape\": true, \"specialInquiry\": {" +
           "\"deviceType\": " + std::to_string(ownType) + ", \"serial\": \"T" +
           std::to_string(number) + "\"}" + (more.empty() ? "" : ", " + more) + "}";
}

// The fixture's controller with its devices replaced (and, when given, its
// check-condition faults and more identify fields), written into the test's
// own folder; the discovered controller below a new root.
class TapePhyExternal : public ::testing::Test {
protected:
    // There is no SetUp: each test loads its machine through Load, and TearDown empties the
    // command cache before unloading.
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    static std::string FixtureText() {
        std::ifstream in(std::string(CP_TEST_FIXTURES) + "/machines/tapes-phys-external.json");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void Load(const std::vector<std::string>& devices, const std::string& faults = "",
              const std::string& identifyFields = "") {
        std::string text = FixtureText();
        std::string list = "[";
        // The separator goes in only once the list holds more than its opening bracket, so none
        // comes before the first device.
        for (const std::string& d : devices)
            list += (list.size() > 1 ? ", " : "") + d;
        list += "]";
        // Finds the last devices array and the bracket that opens it. The depth count then stops
        // at the matching bracket, so any arrays nested inside the fixture's devices are replaced
        // along with them.
        const std::size_t at = text.find('[', text.rfind("\"devices\": ["));
        std::size_t end = at;
        for (int depth = 0; end < text.size(); ++end) {
            depth += text[end] == '[' ? 1 : text[end] == ']' ? -1 : 0;
            if (depth == 0)
                break;
        }
        text.replace(at, end + 1 - at, list);
        if (!faults.empty()) {
            const std::string anchor = "\"boxes\": [";
            // The faults member is inserted just before the first boxes array, inside the same
            // object.
            text.replace(text.find(anchor), anchor.size(),
                         "\"faults\": {\"checkCondition\": [" + faults + "]}, " + anchor);
        }
        if (!identifyFields.empty()) {
            // In place of the fixture's identify field of bays per box (53).
            const std::size_t field = text.rfind('{', text.find("\"at\": 53,"));
            text.replace(field, text.find('}', field) + 1 - field, identifyFields);
        }
        const char* folder = std::getenv("TMPDIR");
        // One file name per folder, rewritten by each Load.
        const std::string path = std::string(folder ? folder : ".") + "/tpe-machine.json";
        std::ofstream(path) << text;
        sim::Machine::load(path);
        // Cleared after loading, so no answer cached from the previous machine is used.
        CommandCache::ResetForTesting();
        root = Schema::ModRoot::Create();
        // Discovers controllers on a new root; the tests then work on its first child as the
        // controller.
        ASSERT_TRUE(TpeRun<Operations::DiscoverArrayController>(root).IsSuccess());
        ASSERT_NE(root->ChildrenBegin(), root->ChildrenEnd());
        controller = *root->ChildrenBegin();
    }
    // Device number → the tape drive below the device.
    std::map<std::string, TpeDevicePtr> Tapes(const TpeDevicePtr& parent) const {
        // Keyed by the number as text, so iteration runs in string order: "80" comes before "95",
        // but "100" would come before "42".
        std::map<std::string, TpeDevicePtr> out;
        for (const TpeDevicePtr& t : TpeChildren(parent, TpeTD::ATTR_VALUE_TYPE_TAPE_DRIVE))
            out[TpeAttr(*t, TpeTD::ATTR_NAME_DEVICE_NUMBER)] = t;
        return out;
    }
    void SetOnController(const std::string& name, const std::string& value) {
        // Sets a controller capability directly, so the next discovery reads it without a new
        // controller discovery.
        Core::AttributeSubscriber::SetStringAttribute(*controller, name, value);
    }

    TpeDevicePtr root, controller;
};

// Only sequential-access, write-once and optical devices become tape
// drives; the disks among the non-disk devices are left to drive discovery.
TEST_F(TapePhyExternal, TapeDrivesAreTheRemovableMediaTypesOnly) {
    // Own types 0x01, 0x04 and 0x07 (numbers 42 to 44) give tape drives; 0x00, 0x14 and 0x05
    // (numbers 40, 41 and 45) do not.
    Load({TpeTape(40, 0x00), TpeTape(41, 0x14), TpeTape(42, 0x01), TpeTape(43, 0x04),
          TpeTape(44, 0x07), TpeTape(45, 0x05)});
    EXPECT_TRUE(TpeRun<Operations::DiscoverTapeDrive>(controller).IsSuccess());
    std::vector<std::string> numbers;
    for (const auto& t : Tapes(controller))
        numbers.push_back(t.first);
    EXPECT_EQ((std::vector<std::string>{"42", "43", "44"}), numbers);
    // A second discovery keeps the same objects.
    const std::map<std::string, TpeDevicePtr> before = Tapes(controller);
    EXPECT_TRUE(TpeRun<Operations::DiscoverTapeDrive>(controller).IsSuccess());
    // The maps hold shared pointers, so equality means the same objects under the same numbers.
    EXPECT_EQ(before, Tapes(controller));
}

// The boot-recovery mode: only the two vendors' devices with the signature
// have it; presenting a CD/DVD device (type 5) means it is on.
TEST_F(TapePhyExternal, KwovModeAndStatus) {
    const std::string kv = "\"fields\": [{\"at\": 58, \"text\": \"KV-\"}]";
    // Every device has own type 1. The inquiry gives the vendor and the presented type, and when
    // signature is true the field text at byte 58 is added to the special inquiry.
    auto device = [&kv](unsigned n, const char* vendor, unsigned presented, bool signature) {
        std::string text = TpeTape(
            n, 1,
            "\"inquiry\": {\"vendor\": \"" + std::string(vendor) +
                "\", \"product\": \"QJ-LTO\", \"deviceType\": " + std::to_string(presented) + "}");
        // A replace of zero characters inserts the field member just before "serial".
        if (signature)
            text.replace(text.find("\"serial\""), 0, kv + ", ");
        return text;
    };
    // 50 and 51 carry the signature under the two vendors, 50 presenting type 5 and 51 type 1. 52
    // has the signature under another vendor, and 53 lacks it.
    Load({device(50, "QJ", 5, true), device(51, "ZELKON", 1, true), device(52, "SIMTAPE", 5, true),
          device(53, "QJ", 5, false)});
    EXPECT_TRUE(TpeRun<Operations::DiscoverTapeDrive>(controller).IsSuccess());
    struct Row {
        const char* number;
        const char* mode;
        const char* status;
    } rows[] = {
        {"50", TpeTD::ATTR_VALUE_KWOV_MODE_SUPPORTED_ENABLED,
         TpeTD::ATTR_VALUE_STATUS_OK_KWOV_MODE},
        {"51", TpeTD::ATTR_VALUE_KWOV_MODE_SUPPORTED_DISABLED, TpeTD::ATTR_VALUE_STATUS_OK},
        {"52", TpeTD::ATTR_VALUE_KWOV_MODE_NOT_SUPPORTED, TpeTD::ATTR_VALUE_STATUS_OK},
        {"53", TpeTD::ATTR_VALUE_KWOV_MODE_NOT_SUPPORTED, TpeTD::ATTR_VALUE_STATUS_OK},
    };
    const std::map<std::string, TpeDevicePtr> tapes = Tapes(controller);
    ASSERT_EQ(4u, tapes.size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.number);
        const Core::Device& t = *tapes.at(row.number);
        EXPECT_EQ(row.mode, TpeAttr(t, TpeTD::ATTR_NAME_KWOV_MODE));
        EXPECT_EQ(row.status, TpeAttr(t, TpeTD::ATTR_NAME_STATUS));
    }
    // The identity texts come from the special inquiry, blanks kept.
    EXPECT_EQ("QJ      ", TpeAttr(*tapes.at("50"), TpeTD::ATTR_NAME_VENDOR_ID));
    // Both vendor attributes hold the same padded text.
    EXPECT_EQ("QJ      ", TpeAttr(*tapes.at("50"), TpeTD::ATTR_NAME_ZELKON_VENDOR_ID));
    EXPECT_EQ("T50", TpeAttr(*tapes.at("50"), TpeTD::ATTR_NAME_SERIAL_NUMBER));
}

// Port, box and bay texts, the long connector names, and a path index above
// 7, which names no long name (the port falls back to bytes 112 and 113).
TEST_F(TapePhyExternal, LocationTexts) {
    auto id = [](const std::string& members) { return "\"identifyPhysical\": {" + members + "}"; };
    // 60 marks all three unknown, and 61 shows that 0 is a real box and bay. 62 takes the long
    // name for path index 1 at 1951 + 8 × 1 = 1959, trimmed to CN-7. 63 has a blank long name at
    // path index 0 and keeps its connector. 64's index 9 would read 1951 + 72 = 2023 but falls
    // back to 4I. Rows without box and bay read them as unknown.
    Load(
        {TpeTape(60, 1, id("\"connector\": \"??\", \"box\": 255, \"bay\": 255")),
         TpeTape(61, 1, id("\"connector\": \"1I\", \"box\": 0, \"bay\": 0")),
         TpeTape(62, 1,
                 id("\"connector\": \"2I\", \"box\": 1, \"bay\": 3, \"fields\": ["
                    "{\"at\": 1738, \"u8\": 1}, {\"at\": 1959, \"text\": \"  CN-7  \"}]")),
         TpeTape(63, 1,
                 id("\"connector\": \"3I\", \"fields\": [{\"at\": 1951, \"text\": \"        \"}]")),
         TpeTape(
             64, 1,
             id("\"connector\": \"4I\", \"fields\": [{\"at\": 1738, \"u8\": 9}, "
                "{\"at\": 1951, \"text\": \"LONG-0\"}, {\"at\": 2023, \"text\": \"LONG-9\"}]"))});
    // Long connector names are read only when the controller says it supports them.
    SetOnController(TpeAC::ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED,
                    TpeAC::ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE);
    EXPECT_TRUE(TpeRun<Operations::DiscoverTapeDrive>(controller).IsSuccess());
    std::map<std::string, std::vector<std::string>> seen;
    for (const auto& t : Tapes(controller))
        seen[t.first] = {TpeAttr(*t.second, TpeTD::ATTR_NAME_PORT),
                         TpeAttr(*t.second, TpeTD::ATTR_NAME_BOX),
                         TpeAttr(*t.second, TpeTD::ATTR_NAME_BAY)};
    const std::map<std::string, std::vector<std::string>> expected = {
        {"60",
         {TpeTD::ATTR_VALUE_PORT_UNKNOWN, TpeTD::ATTR_VALUE_BOX_UNKNOWN,
          TpeTD::ATTR_VALUE_BAY_UNKNOWN}},
        {"61", {"1I", "0", "0"}},
        {"62", {"CN-7", "1", "3"}},
        {"63", {"3I", TpeTD::ATTR_VALUE_BOX_UNKNOWN, TpeTD::ATTR_VALUE_BAY_UNKNOWN}},
        {"64", {"4I", TpeTD::ATTR_VALUE_BOX_UNKNOWN, TpeTD::ATTR_VALUE_BAY_UNKNOWN}},
    };
    EXPECT_EQ(expected, seen);
}

// Paths only with multi-path support; the multi-domain status whatever it.
TEST_F(TapePhyExternal, PathsNeedMultiPathSupportButTheStatusDoesNot) {
    // Drive 70 has port texts at 1739 and 1741, boxes at 1755 and 1756, bay 4 shared by both paths
    // and byte 1738 at 0; its second path reports failure. Drive 71 sets only byte 1736 and one
    // port text.
    Load({TpeTape(70, 1,
                  "\"identifyPhysical\": {\"bay\": 4, \"fields\": [{\"at\": 1736, \"u8\": 1}, "
                  "{\"at\": 1737, \"u8\": 2}, {\"at\": 1738, \"u8\": 0}, "
                  "{\"at\": 1739, \"text\": \"1E\"}, {\"at\": 1741, \"text\": \"2E\"}, "
                  "{\"at\": 1755, \"u8\": 7}, {\"at\": 1756, \"u8\": 8}]}"),
          TpeTape(71, 1,
                  "\"identifyPhysical\": {\"fields\": [{\"at\": 1736, \"u8\": 1}, "
                  "{\"at\": 1739, \"text\": \"1E\"}]}")});
    EXPECT_TRUE(TpeRun<Operations::DiscoverTapeDrive>(controller).IsSuccess());
    std::map<std::string, TpeDevicePtr> tapes = Tapes(controller);
    // The path failure sets the drive's multi-domain status even without multi-path support, but
    // no path list is made.
    EXPECT_FALSE(tapes.at("70")->HasAttribute(TpeTD::ATTR_NAME_MULTI_DOMAIN_PATHS));
    EXPECT_EQ(TpeTD::ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE,
              TpeAttr(*tapes.at("70"), TpeTD::ATTR_NAME_MULTI_DOMAIN_STATUS));
    EXPECT_EQ(TpeTD::ATTR_VALUE_MULTI_DOMAIN_STATUS_OK,
              TpeAttr(*tapes.at("71"), TpeTD::ATTR_NAME_MULTI_DOMAIN_STATUS));

    SetOnController(TpeAC::ATTR_NAME_MULTI_PATH_SUPPORTED,
                    TpeAC::ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE);
    EXPECT_TRUE(TpeRun<Operations::DiscoverTapeDrive>(controller).IsSuccess());
    // Read again after the second discovery rather than reusing the earlier map.
    tapes = Tapes(controller);
    std::vector<std::string> entries;
    for (const Core::AttributeValue& entry :
         tapes.at("70")->GetAttributeValue(TpeTD::ATTR_NAME_MULTI_DOMAIN_PATHS).ToList()) {
        // Each list entry is a map from attribute name to value, one entry per path, in path
        // order.
        auto m = entry.To<Core::AttributeValue::Map>();
        entries.push_back(m[TpeTD::ATTR_NAME_PORT].ToString() + " " +
                          m[TpeTD::ATTR_NAME_BOX].ToString() + " " +
                          m[TpeTD::ATTR_NAME_BAY].ToString() + " " +
                          m[TpeTD::ATTR_NAME_MULTI_DOMAIN_STATUS].ToString() + " " +
                          m[TpeTD::ATTR_NAME_IS_PATH_ACTIVE].ToString());
    }
    EXPECT_EQ((std::vector<std::string>{
                  std::string("1E 7 4 ") + TpeTD::ATTR_VALUE_MULTI_DOMAIN_STATUS_OK + " " +
                      TpeTD::ATTR_VALUE_IS_PATH_ACTIVE_TRUE,
                  std::string("2E 8 4 ") + TpeTD::ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE +
                      " " + TpeTD::ATTR_VALUE_IS_PATH_ACTIVE_FALSE}),
              entries);
}

// A failed identify still makes the tape drive, with the fields it left zero.
TEST_F(TapePhyExternal, AFailedIdentifyLeavesZeroFields) {
    // The fault matches the identify CDB whose byte 2 is 0x2A = 42, so only device 42's identify
    // fails, with sense key 5.
    Load({TpeTape(42, 1, "\"identifyPhysical\": {\"connector\": \"1I\", \"box\": 3}")},
         "{\"cdb\": \"26002A00000015\", \"senseKey\": 5, \"asc\": 36}");
    EXPECT_TRUE(TpeRun<Operations::DiscoverTapeDrive>(controller).IsSuccess());
    const std::map<std::string, TpeDevicePtr> tapes = Tapes(controller);
    ASSERT_EQ(1u, tapes.size());
    const Core::Device& t = *tapes.begin()->second;
    // The box given as 3 in the device's identify data reads 0, so the fields come from the failed
    // identify and not from that data.
    EXPECT_EQ("0", TpeAttr(t, TpeTD::ATTR_NAME_BOX));
    EXPECT_EQ("0", TpeAttr(t, TpeTD::ATTR_NAME_BAY));
    EXPECT_EQ("0000000000000000", TpeAttr(t, TpeTD::ATTR_NAME_WWID));
    // The port is left unset rather than set to the unknown value.
    EXPECT_EQ("-", TpeAttr(t, TpeTD::ATTR_NAME_PORT));
}

// A cage's devices by bays per box (byte 53): 0x20 on box 2, cage 1 gives
// 80 to 95; a start past 255 wraps (box 8, cage 0: 0 to 15). Without an
// array controller above, a cage visit creates nothing and fails.
TEST_F(TapePhyExternal, CageVisitTakesItsSixteenNumbers) {
    // The numbers fit box × 32 + cage × 16: box 2, cage 1 starts at 80, and box 8, cage 0 starts
    // at 256, which wraps to 0. Devices 79 and 96 sit just outside 80 to 95.
    Load({TpeTape(5, 1), TpeTape(79, 1), TpeTape(80, 1), TpeTape(95, 1), TpeTape(96, 1)}, "",
         "{\"at\": 53, \"u8\": 32}");
    const TpeDevicePtr cage(new Schema::DriveCage(2, 1, "1I", PhysicalDriveMap()));
    const TpeDevicePtr wrapped(new Schema::DriveCage(8, 0, "2I", PhysicalDriveMap()));
    Core::DevicePublisher::PublishDevice(*controller, cage);
    Core::DevicePublisher::PublishDevice(*controller, wrapped);
    // Cage visits publish below the cage, not below the controller.
    EXPECT_TRUE(TpeRun<Operations::DiscoverTapeDrive>(cage).IsSuccess());
    EXPECT_TRUE(TpeRun<Operations::DiscoverTapeDrive>(wrapped).IsSuccess());
    std::vector<std::string> inCage, inWrapped;
    for (const auto& t : Tapes(cage))
        inCage.push_back(t.first);
    for (const auto& t : Tapes(wrapped))
        inWrapped.push_back(t.first);
    EXPECT_EQ((std::vector<std::string>{"80", "95"}), inCage);
    EXPECT_EQ((std::vector<std::string>{"5"}), inWrapped);

    const TpeDevicePtr lone(new Schema::DriveCage(2, 1, "3I", PhysicalDriveMap()));
    Core::DevicePublisher::PublishDevice(*controller, lone);
    // Changing the controller's type after the two visits leaves no array controller above the new
    // cage, while the tape drives already found stay in place.
    Core::AttributeSubscriber::SetStringAttribute(*controller, TpeQM::ATTR_NAME_TYPE, "OTHER");
    const Core::OperationReturn result = TpeRun<Operations::DiscoverTapeDrive>(lone);
    EXPECT_EQ(TpeQM::ATTR_VALUE_STATUS_FAILURE, result.GetAttribute(TpeQM::ATTR_NAME_STATUS));
    EXPECT_TRUE(Tapes(lone).empty());
}

// The phys of one drive: nothing attached gives the status alone; the
// interface byte 9 names the PCIe rates.
TEST_F(TapePhyExternal, PhysOfADrive) {
    // The first phy reports nothing attached (255) and only a maximum rate. The second is attached
    // to type 16 at index 300, with rate codes 10, 11 and 9.
    const std::string phys = "\"phys\": [{\"attachedType\": 255, \"maximumRate\": 10}, "
                             "{\"attachedType\": 16, \"attachedIndex\": 300, "
                             "\"negotiatedRate\": 10, \"maximumRate\": 11, \"physicalRate\": 9}]";
    // Numbers 1 and 2 share the same phys, with 2 also given device type 9. Number 3 has no phy
    // list, and number 9 is not on the controller at all.
    Load({"{\"lunAddress\": \"0000000000000101\", \"identifyPhysical\": {" + phys + "}}",
          "{\"lunAddress\": \"0000000000000201\", \"identifyPhysical\": {\"deviceType\": 9, " +
              phys + "}}",
          "{\"lunAddress\": \"0000000000000301\"}"});
    struct Row {
        unsigned number;
        const char* negotiated;
        const char* maximum;
        const char* physical;
    } rows[] = {
        {1, TpePY::ATTR_VALUE_NEGOTIATED_LINK_RATE_6_0_GBPS,
         TpePY::ATTR_VALUE_MAXIMUM_LINK_RATE_12_0_GBPS,
         TpePY::ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_3_0_GBPS},
        {2, TpePY::ATTR_VALUE_NEGOTIATED_LINK_RATE_PCIE_GEN3,
         TpePY::ATTR_VALUE_MAXIMUM_LINK_RATE_PCIE_GEN4,
         TpePY::ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_PCIE_GEN2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.number);
        const TpeDevicePtr drive(new Schema::PhysicalDrive(std::string(), row.number, 2, 0));
        Core::DevicePublisher::PublishDevice(*controller, drive);
        EXPECT_TRUE(TpeRun<Operations::DiscoverPhy>(drive).IsSuccess());
        const std::vector<TpeDevicePtr> made = TpeChildren(drive, TpePY::ATTR_VALUE_TYPE_PHY);
        ASSERT_EQ(2u, made.size());
        // With nothing attached the phy has no rates (not even the maximum given in the data) and
        // no attachment, only phy number 0 and the status.
        const Core::Device& none = *made[0];
        for (const char* name :
             {TpePY::ATTR_NAME_NEGOTIATED_LINK_RATE, TpePY::ATTR_NAME_MAXIMUM_LINK_RATE,
              TpePY::ATTR_NAME_NEGOTIATED_PHYSICAL_LINK_RATE, TpePY::ATTR_NAME_ATTACHED_DEVICE_TYPE,
              TpePY::ATTR_NAME_ATTACHED_BMIC_INDEX})
            EXPECT_FALSE(none.HasAttribute(name)) << name;
        EXPECT_EQ("0", TpeAttr(none, TpePY::ATTR_NAME_PHY_NUMBER));
        EXPECT_EQ(TpePY::ATTR_VALUE_STATUS_DEVICE_NOT_ATTACHED,
                  TpeAttr(none, TpePY::ATTR_NAME_STATUS));
        const Core::Device& phy = *made[1];
        EXPECT_EQ(TpePY::ATTR_VALUE_STATUS_OK, TpeAttr(phy, TpePY::ATTR_NAME_STATUS));
        // The same codes 10, 11 and 9 give SAS-style names for drive 1 and PCIe generations for
        // drive 2.
        EXPECT_EQ(row.negotiated, TpeAttr(phy, TpePY::ATTR_NAME_NEGOTIATED_LINK_RATE));
        EXPECT_EQ(row.maximum, TpeAttr(phy, TpePY::ATTR_NAME_MAXIMUM_LINK_RATE));
        EXPECT_EQ(row.physical, TpeAttr(phy, TpePY::ATTR_NAME_NEGOTIATED_PHYSICAL_LINK_RATE));
        EXPECT_EQ("16", TpeAttr(phy, TpePY::ATTR_NAME_ATTACHED_DEVICE_TYPE));
        EXPECT_EQ("300", TpeAttr(phy, TpePY::ATTR_NAME_ATTACHED_BMIC_INDEX));
        // Found again, the phys are the same objects.
        EXPECT_TRUE(TpeRun<Operations::DiscoverPhy>(drive).IsSuccess());
        // Vectors of shared pointers compare by pointer, so equality means the same phy objects.
        EXPECT_EQ(made, TpeChildren(drive, TpePY::ATTR_VALUE_TYPE_PHY));
    }
    // No phys, no phy; a device the controller cannot identify gets none
    // and the visit fails.
    const TpeDevicePtr bare(new Schema::PhysicalDrive(std::string(), 3, 2, 0));
    const TpeDevicePtr absent(new Schema::PhysicalDrive(std::string(), 9, 2, 0));
    Core::DevicePublisher::PublishDevice(*controller, bare);
    Core::DevicePublisher::PublishDevice(*controller, absent);
    EXPECT_TRUE(TpeRun<Operations::DiscoverPhy>(bare).IsSuccess());
    EXPECT_TRUE(TpeChildren(bare, TpePY::ATTR_VALUE_TYPE_PHY).empty());
    // Device 9 cannot be identified, so the visit fails and makes no phys.
    EXPECT_FALSE(TpeRun<Operations::DiscoverPhy>(absent).IsSuccess());
    EXPECT_TRUE(TpeChildren(absent, TpePY::ATTR_VALUE_TYPE_PHY).empty());
}

// A phy count beyond the 256-entry tables names no further phy; an actuator
// of a multi-actuator drive is asked as its drive, with its own LUN (drive
// 66, LUN 1, not the low 16 bits of 66501).
TEST_F(TapePhyExternal, PhyCountCapAndActuatorAddressing) {
    // Drive 1 claims 300 phys at byte 194. The second device, number 66 from LUN address byte 6,
    // has two LUNs, and its luns entry claims one phy.
    Load({"{\"lunAddress\": \"0000000000000101\", \"identifyPhysical\": {\"fields\": "
          "[{\"at\": 194, \"u16\": 300}, {\"at\": 196, \"hex\": \"10\"}]}}",
          "{\"lunAddress\": \"0000000000004201\", \"identifyPhysical\": {\"lunCount\": 2, "
          "\"luns\": [{\"fields\": [{\"at\": 194, \"u16\": 1}, {\"at\": 196, \"u8\": 16}]}]}}"});
    const TpeDevicePtr wide(new Schema::PhysicalDrive(std::string(), 1, 2, 0));
    Core::DevicePublisher::PublishDevice(*controller, wide);
    EXPECT_TRUE(TpeRun<Operations::DiscoverPhy>(wide).IsSuccess());
    const std::vector<TpeDevicePtr> phys = TpeChildren(wide, TpePY::ATTR_VALUE_TYPE_PHY);
    ASSERT_EQ(256u, phys.size());
    EXPECT_EQ("255", TpeAttr(*phys.back(), TpePY::ATTR_NAME_PHY_NUMBER));

    const TpeDevicePtr actuator(new Schema::PhysicalDrive(
        std::string(), Schema::PhysicalDrive::MakeActuatorDeviceNumber(66, 1), 7, 1));
    Core::DevicePublisher::PublishDevice(*controller, actuator);
    // Installed only now, so the identifies sent for drive 1 are not recorded.
    TpeRecordingIo recording;
    EXPECT_TRUE(TpeRun<Operations::DiscoverPhy>(actuator).IsSuccess());
    // Exactly one identify is sent, addressed to device 66 with LUN 1.
    EXPECT_EQ((std::vector<std::pair<unsigned, unsigned>>{{66, 1}}), recording.Identifies());
    EXPECT_EQ(1u, TpeChildren(actuator, TpePY::ATTR_VALUE_TYPE_PHY).size());
}

// An external controller: its number is LUN address byte 0, its box index
// byte 3; its page carries the TBM and enclosure addresses.
std::string TpeExternal(unsigned number, const std::string& connector, unsigned mask,
                        unsigned active, const std::string& page) {
    char lun[17];
    // Number 3 gives "0300000300000000": byte 0 is 03 and byte 3 is 3 % 4 = 3. Number 4 gets box
    // index 0 and number 5 gets box index 1.
    std::snprintf(lun, sizeof lun, "%02X00000%1u00000000", number, number % 4);
    // The WWID ends in the number's last digit. Byte 1736 gets mask, byte 1738 gets active, and
    // the port texts 1E and 2E sit at 1739 and 1741. A non-empty page becomes VPD page 83.
    return "{\"lunAddress\": \"" + std::string(lun) +
           "\", \"reportDeviceType\": 7, \"inquiry\": {\"vendor\": \"QJEXTCTL\", \"product\": "
           "\"QJ-EXT-RAID\", \"revision\": \"QJ12\", \"deviceType\": 12}, \"identifyPhysical\": "
           "{\"model\": \"QJEXTCTLQJ-EXT-RAID\", \"connector\": \"" +
           connector + "\", \"wwid\": \"50000C7A10000E0" + std::to_string(number % 10) +
           "\", \"fields\": [{\"at\": 1736, \"u8\": " + std::to_string(mask) +
           "}, {\"at\": 1738, \"u8\": " + std::to_string(active) +
           "}, {\"at\": 1739, \"text\": \"1E\"}, {\"at\": 1741, \"text\": \"2E\"}]}" +
           (page.empty() ? "" : ", \"pages\": {\"vpd\": {\"83\": \"" + page + "\"}}") + "}";
}

// A page of the designators given as hex (each with its 4-byte header).
std::string TpePage(const std::vector<std::string>& designators) {
    std::string body;
    for (const std::string& d : designators)
        body += d;
    char header[9];
    // The length byte counts body bytes, at two hex digits each: a 20-byte vendor designator (24
    // with its header) plus one NAA (12) gives 0x24.
    std::snprintf(header, sizeof header, "008300%02X", static_cast<unsigned>(body.size() / 2));
    return header + body;
}

// Header 02 00 00, then the length. Bytes 0 to 15 are zero and byte i from 16 on is i - 6, so a
// 20-byte designator ends 0A 0B 0C 0D and a 19-byte one stops after 0C.
std::string TpeVendorDesignator(unsigned length) {
    std::string d;
    char h[9];
    std::snprintf(h, sizeof h, "020000%02X", length);
    d = h;
    for (unsigned i = 0; i < length; ++i) {
        char b[3];
        // Bytes 16-19: 10.11.12.13.
        std::snprintf(b, sizeof b, "%02X", (i >= 16 ? i - 6 : 0) & 0xFFu);
        d += b;
    }
    return d;
}

std::string TpeNaa(unsigned last) {
    char h[33];
    // Header 01 03 00 08, then eight NAA bytes ending in the given value: TpeNaa(3) ends in AA03.
    std::snprintf(h, sizeof h, "010300085000C7A10000AA%02X", last);
    return h;
}

TEST_F(TapePhyExternal, ExternalControllersAndTheirAddresses) {
    Load({TpeExternal(3, "??", 3, 1, TpePage({TpeVendorDesignator(20), TpeNaa(1)})),
          TpeExternal(4, "  ", 1, 1,
                      TpePage({TpeNaa(1), TpeNaa(2), TpeVendorDesignator(19), TpeNaa(3)})),
          TpeExternal(5, "3E", 3, 0, "")});
    EXPECT_TRUE(TpeRun<Operations::DiscoverExternalArrayController>(controller).IsSuccess());
    std::map<std::string, std::vector<std::string>> seen;
    for (const TpeDevicePtr& e :
         TpeChildren(controller, TpeEAC::ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER))
        seen[TpeAttr(*e, TpeEAC::ATTR_NAME_DEVICE_NUMBER)] = {
            TpeAttr(*e, TpeEAC::ATTR_NAME_VENDOR_ID),
            TpeAttr(*e, TpeEAC::ATTR_NAME_PRODUCT_ID),
            TpeAttr(*e, TpeEAC::ATTR_NAME_FIRMWARE_REVISION),
            TpeAttr(*e, TpeEAC::ATTR_NAME_CONTROLLER_PORT),
            TpeAttr(*e, TpeEAC::ATTR_NAME_WWID),
            TpeAttr(*e, TpeEAC::ATTR_NAME_ACTIVE_PORT),
            TpeAttr(*e, TpeEAC::ATTR_NAME_TBM_ADDRESS),
            TpeAttr(*e, TpeEAC::ATTR_NAME_ENCLOSURE_ADDRESS),
            TpeAttr(*e, TpeEAC::ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX)};
    const std::map<std::string, std::vector<std::string>> expected = {
        {"3",
         {"QJEXTCTL", "QJ-EXT-RAID", "QJ12", TpeEAC::ATTR_VALUE_CONTROLLER_PORT_UNKNOWN,
          "50000C7A10000E03", "2E", "10.11.12.13", "-", "3"}},
        {"4",
         {"QJEXTCTL", "QJ-EXT-RAID", "QJ12", "-", "50000C7A10000E04", "-", "-", "5000C7A10000AA03",
          "0"}},
        {"5", {"QJEXTCTL", "QJ-EXT-RAID", "QJ12", "3E", "50000C7A10000E05", "1E", "-", "-", "1"}},
    };
    EXPECT_EQ(expected, seen);
}

// No external controller: nothing is identified. The second of three that
// fails its identify ends the walk: the first stays, the third is not asked.
TEST_F(TapePhyExternal, ExternalWalkEndsAtTheFirstFailedIdentify) {
    Load({});
    {
        // Scoped so that this recorder is gone before the second Load.
        TpeRecordingIo recording;
        EXPECT_TRUE(TpeRun<Operations::DiscoverExternalArrayController>(controller).IsSuccess());
        EXPECT_TRUE(recording.Identifies().empty());
    }
    // The fault matches the identify whose byte 2 is 4, so device 4's identify fails while device
    // 3's still succeeds.
    Load({TpeExternal(3, "1E", 1, 0, ""), TpeExternal(4, "2E", 1, 0, ""),
          TpeExternal(5, "3E", 1, 0, "")},
         "{\"cdb\": \"26000400000015\", \"senseKey\": 5, \"asc\": 36}");
    TpeRecordingIo recording;
    const Core::OperationReturn result =
        TpeRun<Operations::DiscoverExternalArrayController>(controller);
    EXPECT_FALSE(result.IsSuccess());
    // The failure carries a SCSI status from the faulted identify.
    EXPECT_FALSE(result.GetAttribute(TpeQM::ATTR_NAME_SCSI_STATUS).empty());
    std::vector<std::string> numbers;
    for (const TpeDevicePtr& e :
         TpeChildren(controller, TpeEAC::ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER))
        numbers.push_back(TpeAttr(*e, TpeEAC::ATTR_NAME_DEVICE_NUMBER));
    EXPECT_EQ((std::vector<std::string>{"3"}), numbers);
    EXPECT_EQ((std::vector<std::pair<unsigned, unsigned>>{{3, 0}, {4, 0}}), recording.Identifies());
}

// The check for discoveries left on names registered pairs of the lists it
// reads: each one enabled shows up, and the kept lists come back without it.
TEST(TapePhyExternalOnMachine, OptionalDiscoveriesAreRegisteredPairsAndPutBack) {
    // The expected names, each "type operation", in the order OptionalDiscoveries lists them.
    const auto all = [] {
        std::vector<std::string> names;
        for (const OperationListsTest::OptionalDiscovery& row :
             OperationListsTest::OptionalDiscoveries())
            names.push_back(std::string(row.type) + " " + row.operation);
        return names;
    };
    {
        OperationListsTest::KeptOperationLists kept;
        // Keeps the lists of every type the optional discoveries touch, so the end of the block
        // restores them.
        kept.Keep<Schema::ModRoot>();
        kept.Keep<Schema::Server>();
        kept.Keep<Schema::ArrayController>();
        kept.Keep<Schema::StorageEnclosure>();
        kept.Keep<Schema::Expander>();
        kept.Keep<Schema::PhysicalDrive>();
        kept.Keep<Schema::TapeDrive>();
        kept.Keep<Schema::SEP>();
        // Checked before anything is enabled, so a leftover from another test is reported here and
        // not taken for this test's own.
        ASSERT_EQ(std::vector<std::string>{}, OperationListsTest::EnabledOptionalDiscoveries())
            << "an earlier test left these discoveries on";
        for (const OperationListsTest::OptionalDiscovery& row :
             OperationListsTest::OptionalDiscoveries())
            Core::EnableOperation(row.type, row.operation);
        EXPECT_EQ(all(), OperationListsTest::EnabledOptionalDiscoveries());
    }
    // The KeptOperationLists went out of scope at the closing brace, so this check shows the lists
    // restored.
    EXPECT_EQ(std::vector<std::string>{}, OperationListsTest::EnabledOptionalDiscoveries());
}

// A controller with a tape drive in a cage and one outside, an external
// controller and a remote volume: a re-enumeration with every discovery
// enabled shows the tape drives, the phys of drives, tape drives and
// expanders, and the external controller; a second keeps every object.
TEST(TapePhyExternalOnMachine, ReenumerationShowsAndKeepsEverything) {
    // A plain TEST, so the machine is loaded here and unloaded by hand at the end.
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/tapes-phys-external.json");
    CommandCache::ResetForTesting();
    // Restores these types' operation lists when the test ends, undoing the enables below.
    OperationListsTest::KeptOperationLists kept;
    kept.Keep<Schema::ArrayController>();
    kept.Keep<Schema::StorageEnclosure>();
    kept.Keep<Schema::PhysicalDrive>();
    kept.Keep<Schema::TapeDrive>();
    kept.Keep<Schema::Expander>();
    kept.Keep<Schema::SEP>();
    // Only the discoveries enabled here may run: one more (the controller's
    // tasks, say) puts nodes in that a re-enumeration replaces.
    ASSERT_EQ(std::vector<std::string>{}, OperationListsTest::EnabledOptionalDiscoveries())
        << "an earlier test left these discoveries on";
    // Enables expander discovery on controllers and enclosures, and phy discovery on drives, tape
    // drives, expanders and SEPs.
    Core::EnableOperation(TpeAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
                          TpeAC::OPERATION_DISCOVER_EXPANDERS);
    Core::EnableOperation(
        Interface::ZivozudIzo::StorageEnclosure::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE,
        TpeAC::OPERATION_DISCOVER_EXPANDERS);
    for (const char* type :
         {TpePD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE, TpeTD::ATTR_VALUE_TYPE_TAPE_DRIVE,
          Interface::ZivozudIzo::Expander::ATTR_VALUE_TYPE_EXPANDER,
          Interface::ZivozudIzo::SEP::ATTR_VALUE_TYPE_SEP})
        Core::EnableOperation(type, TpePD::OPERATION_DISCOVER_PHYS);
    TpeDevicePtr root = Schema::ModRoot::Create();
    // Default-constructed and used as the predicate for a full re-enumeration.
    Core::Device::ReenumeratePredicate full;
    // Maps each unique id to its raw object address; filled on pass 0 and compared on pass 1.
    std::map<std::string, Core::Device*> first;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        root->Reenumerate(full);
        const std::vector<TpeDevicePtr> controllers =
            TpeChildren(root, TpeAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        ASSERT_EQ(1u, controllers.size());
        // Every device below the controller, by unique id; what each type
        // count and where the tape drives are.
        std::map<std::string, Core::Device*> all;
        std::map<std::string, int> counts;
        std::vector<std::string> tapes;
        // An explicit stack walks every descendant of the controller, but not the controller
        // itself.
        std::vector<TpeDevicePtr> pending{controllers[0]};
        while (!pending.empty()) {
            const TpeDevicePtr d = pending.back();
            pending.pop_back();
            for (auto it = d->ChildrenBegin(); it != d->ChildrenEnd(); ++it) {
                const std::string type = (*it)->GetAttribute(TpeQM::ATTR_NAME_TYPE);
                // The address is stored, so equal maps across passes mean every id maps to the
                // same object.
                all[(*it)->GetUniqueId()] = it->get();
                ++counts[type];
                if (type == TpeTD::ATTR_VALUE_TYPE_TAPE_DRIVE)
                    tapes.push_back(TpeAttr(**it, TpeTD::ATTR_NAME_DEVICE_NUMBER) + " below " +
                                    d->GetAttribute(TpeQM::ATTR_NAME_TYPE));
                if (type == TpePY::ATTR_VALUE_TYPE_PHY)
                    ++counts["phy below " + d->GetAttribute(TpeQM::ATTR_NAME_TYPE)];
                pending.push_back(*it);
            }
        }
        // Sorted so that the check does not depend on the walk order.
        std::sort(tapes.begin(), tapes.end());
        EXPECT_EQ((std::vector<std::string>{
                      std::string("5 below ") +
                          Interface::ZivozudIzo::DriveCage::ATTR_VALUE_TYPE_DRIVE_CAGE,
                      std::string("60 below ") + TpeAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER}),
                  tapes);
        // Exactly one external controller and one remote volume, on both passes.
        EXPECT_EQ(1, counts[TpeEAC::ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER]);
        EXPECT_EQ(1, counts[Interface::ZivozudIzo::RemoteVolume::ATTR_VALUE_TYPE_REMOTE_VOLUME]);
        // Two phys per drive (four drives), one per tape drive, three per
        // expander (three expanders).
        EXPECT_EQ(8, counts[std::string("phy below ") + TpePD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE]);
        EXPECT_EQ(2, counts[std::string("phy below ") + TpeTD::ATTR_VALUE_TYPE_TAPE_DRIVE]);
        EXPECT_EQ(9, counts[std::string("phy below ") +
                            Interface::ZivozudIzo::Expander::ATTR_VALUE_TYPE_EXPANDER]);
        // Pass 1 must reproduce pass 0 exactly: the same ids mapped to the same objects.
        if (pass == 0)
            first = all;
        else
            EXPECT_EQ(first, all);
    }
    // Cleared and unloaded here, since no fixture TearDown runs for this test.
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}


} // namespace
