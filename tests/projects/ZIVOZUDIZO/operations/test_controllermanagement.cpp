// Management interfaces, online activation support, SPDM and the
// reboot-required status of the controller information visit: decoded from
// hand-made records and from the answers of simulated controllers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfomanagement.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/readofastatus.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/port.h"
#include "tests/fixtures/answerRecord.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/ZIVOZUDIZO/operations/readarraycontrollerinfo.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

using MgmtDevicePtr = Common::shared_ptr<Core::Device>;
namespace MgmtAC = Interface::ZivozudIzo::ArrayController;
namespace MgmtPort = Interface::ZivozudIzo::Port;
namespace MgmtPD = Interface::ZivozudIzo::PhysicalDrive;
using MgmtRecord = answertest::Record<1024>;

// A feature-page buffer holding the given entries (page, subpage, data...).
MgmtRecord MgmtPages(const std::vector<std::vector<std::uint8_t>>& entries) {
    MgmtRecord b(1024);
    // Entries are packed from offset 4. Bytes 2 and 3 get the total at the end, and bytes 0 and 1
    // stay zero.
    std::size_t at = 4;
    for (const auto& e : entries) {
        // Each entry gets a four-byte header: its first element as page, its second as subpage,
        // and a 16-bit length equal to the element count minus 2. An entry therefore needs at
        // least two elements, or at() throws. {14, 6, 0x00, 0x07} gives page 14, subpage 6, length
        // 2.
        b.u8(at, e.at(0)).u8(at + 1, e.at(1)).u16(at + 2, static_cast<std::uint16_t>(e.size() - 2));
        // The data copy is skipped for a length-0 entry, which leaves only its header, as the SPDM
        // "length 0" row needs.
        if (e.size() > 2)
            std::memcpy(&b.bytes.at(at + 4), e.data() + 2, e.size() - 2);
        // The next entry starts right after this one's data: {14, 6, 0x00, 0x07} moves the offset
        // from 4 to 10.
        at += 4 + e.size() - 2;
    }
    // The stored total is the end offset with the four header bytes included: the single entry
    // {14, 6, 0x00, 0x07} stores 10.
    b.u16(2, static_cast<std::uint16_t>(at));
    return b;
}

// Builds a bare controller at the given address. An empty name leaves the name attribute unset,
// which the "" row of the name test relies on.
MgmtDevicePtr MgmtController(const std::string& name, const std::string& address = "c") {
    auto* c = new Schema::ArrayController(address, 32, 128, "K");
    if (!name.empty())
        Core::AttributeSubscriber::SetStringAttribute(*c, MgmtAC::ATTR_NAME_CONTROLLER_NAME, name);
    return MgmtDevicePtr(c);
}

// Unchecked downcast, valid only for pointers made by MgmtController or the fixture's Controller.
Schema::ArrayController& MgmtAs(const MgmtDevicePtr& c) {
    return static_cast<Schema::ArrayController&>(*c);
}

void MgmtSet(Core::Device& d, const std::string& name, const std::string& text) {
    Core::AttributeSubscriber::SetStringAttribute(d, name, text);
}

// The tests read "-" here for an attribute that is absent.
std::string MgmtAttr(const MgmtDevicePtr& d, const std::string& name) {
    return answertest::Attr(*d, name);
}

// The members of the reboot list, joined by blanks ("-" when absent): the
// list value's own text carries only the separators.
std::string MgmtRebootList(const MgmtDevicePtr& d) {
    // An absent reboot status gives "-", which keeps it apart from a present but empty list, which
    // gives "".
    if (!d->HasAttribute(MgmtAC::ATTR_NAME_CONTROLLER_REBOOT_STATUS))
        return "-";
    std::string out;
    for (const Core::AttributeValue& v :
         d->GetAttributeValue(MgmtAC::ATTR_NAME_CONTROLLER_REBOOT_STATUS).ToList()) {
        // A blank goes only between members, so a single member comes back as its own text.
        out += (out.empty() ? "" : " ") + v.ToString();
    }
    return out;
}

// ---- the name test ----------------------------------------------------------

TEST(ManagementInterfaceSupport, ProbeNameTest) {
    // Each row pairs a controller name with whether it must count as an I2C probe controller.
    // TESKA is a probe name but TESKA_QJ_8I is not, so matching on the start of the name alone
    // would fail the table.
    const struct {
        const char* name;
        bool probe;
    } rows[] = {
        {"ATTR_VALUE_CONTROLLER_NAME_KESTO", true},
        {"ATTR_VALUE_CONTROLLER_NAME_KESTO_QJ_8I", true},
        {"ATTR_VALUE_CONTROLLER_NAME_TESKA", true},
        {"ATTR_VALUE_CONTROLLER_NAME_TESKA_QJ_8I", false},
        {"ATTR_VALUE_CONTROLLER_NAME_MIRANDOS", true},
        {"ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100", false},
        {"", false},
    };
    for (const auto& r : rows) {
        // A fresh controller for each row, so no name from an earlier row carries over.
        EXPECT_EQ(r.probe, Operations::IsI2CProbeController(MgmtController(r.name))) << r.name;
    }
    // A null device pointer must give false.
    EXPECT_FALSE(Operations::IsI2CProbeController(MgmtDevicePtr()));
}

// ---- online activation and SPDM support ------------------------------------

TEST(OFASupport, PageDecodeWithoutStatusRead) {
    // Length 2 is too short: only the support flag, and the status
    // attributes of an earlier visit are gone.
    MgmtDevicePtr c = MgmtController("");
    // Status attributes of an earlier visit, set here so the decode below can show that it removes
    // them.
    MgmtSet(*c, MgmtAC::ATTR_NAME_OFA_STATUS, MgmtAC::ATTR_VALUE_OFA_STATUS_INITIATE_PENDING);
    MgmtSet(*c, MgmtAC::ATTR_NAME_OFA_DELAY_TIME_SET, "300");
    MgmtSet(*c, MgmtAC::ATTR_NAME_OFA_DELAY_TIME_REMAINING, "20");
    // Page 14 subpage 6 with two data bytes (0x00, 0x07). Length 2 is too short, so the bits set
    // in the second byte count for nothing.
    Operations::PublishOFASupport(MgmtAs(c), MgmtRecord(1024).view(),
                                  MgmtPages({{14, 6, 0x00, 0x07}}).view(), true);
    EXPECT_EQ("ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_FALSE",
              MgmtAttr(c, MgmtAC::ATTR_NAME_CONTROLLER_OFA_SUPPORTED));
    EXPECT_EQ("-", MgmtAttr(c, MgmtAC::ATTR_NAME_CONTROLLER_OFA_ENABLED));
    EXPECT_EQ("-", MgmtAttr(c, MgmtAC::ATTR_NAME_CONTROLLER_OFA_VERSION));
    EXPECT_EQ("-", MgmtAttr(c, MgmtAC::ATTR_NAME_OFA_STATUS));
    EXPECT_EQ("-", MgmtAttr(c, MgmtAC::ATTR_NAME_OFA_DELAY_TIME_SET));
    EXPECT_EQ("-", MgmtAttr(c, MgmtAC::ATTR_NAME_OFA_DELAY_TIME_REMAINING));
    // With no status attribute left, the controller does not count as running online activation.
    EXPECT_FALSE(Operations::IsOFARunning(c));

    // Supported and soft reset, not enabled: the status says so without a
    // read (no machine answers here).
    Operations::PublishOFASupport(MgmtAs(c), MgmtRecord(1024).view(),
                                  MgmtPages({{14, 6, 0x00, 0x05, 0x03}}).view(), true);
    // Three data bytes (0x00, 0x05, 0x03) read as supported, soft reset supported and not enabled,
    // with version 3 taken from the third byte.
    EXPECT_EQ("ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_TRUE",
              MgmtAttr(c, MgmtAC::ATTR_NAME_CONTROLLER_OFA_SUPPORTED));
    EXPECT_EQ("ATTR_VALUE_CONTROLLER_OFA_ENABLED_FALSE",
              MgmtAttr(c, MgmtAC::ATTR_NAME_CONTROLLER_OFA_ENABLED));
    EXPECT_EQ("ATTR_VALUE_CONTROLLER_OFA_SOFT_RESET_SUPPORTED_TRUE",
              MgmtAttr(c, MgmtAC::ATTR_NAME_CONTROLLER_OFA_SOFT_RESET_SUPPORTED));
    EXPECT_EQ("3", MgmtAttr(c, MgmtAC::ATTR_NAME_CONTROLLER_OFA_VERSION));
    // NOT_ENABLED comes from the page alone. This plain test loads no simulated machine, so no
    // status read could have answered.
    EXPECT_EQ("ATTR_VALUE_OFA_STATUS_NOT_ENABLED", MgmtAttr(c, MgmtAC::ATTR_NAME_OFA_STATUS));
    EXPECT_FALSE(Operations::IsOFARunning(c));

    // Without feature pages the page is not looked at.
    Operations::PublishOFASupport(MgmtAs(c), MgmtRecord(1024).view(),
                                  MgmtPages({{14, 6, 0x00, 0x05, 0x03}}).view(), false);
    // Same page, but hasPages is false: support reads FALSE and the status published by the
    // previous call is removed.
    EXPECT_EQ("ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_FALSE",
              MgmtAttr(c, MgmtAC::ATTR_NAME_CONTROLLER_OFA_SUPPORTED));
    EXPECT_EQ("-", MgmtAttr(c, MgmtAC::ATTR_NAME_OFA_STATUS));
}

TEST(OFASupport, SPDMFlags) {
    // The order of these names is the bit order of the masks below.
    const char* const names[] = {
        MgmtAC::ATTR_NAME_SPDM_GET_CONTROLLER_INFO_SUPPORTED,
        MgmtAC::ATTR_NAME_SPDM_GET_SLOT_INFO_SUPPORTED,
        MgmtAC::ATTR_NAME_SPDM_GET_CERT_CHAIN_SUPPORTED,
        MgmtAC::ATTR_NAME_SPDM_SET_SECURITY_CERT_SUPPORTED,
        MgmtAC::ATTR_NAME_SPDM_SET_INVALIDATE_SLOT_SUPPORTED,
        MgmtAC::ATTR_NAME_SPDM_GET_AUTHORITY_KEY_ID_SUPPORTED,
    };
    // Each row gives a page buffer, whether pages count, and a mask of the SPDM flags that must
    // read TRUE. Every flag outside the mask must be published as FALSE, not left absent. Row 0x20
    // expects only names[5]; row 0x0F expects names[0] to names[3].
    const struct {
        const char* what;
        MgmtRecord pages;
        bool hasPages;
        unsigned expected; // bit n: names[n] TRUE
    } rows[] = {
        {"0x20", MgmtPages({{14, 13, 0x20}}), true, 0x20},
        {"0x0F", MgmtPages({{14, 13, 0x0F}}), true, 0x0F},
        {"no feature pages", MgmtPages({{14, 13, 0x3F}}), false, 0},
        // An entry of length 0 has no data byte 0: it reads 0, not the byte
        // of the next entry.
        {"length 0", MgmtPages({{14, 13}, {1, 1, 0x3F}}), true, 0},
    };
    for (const auto& r : rows) {
        // A fresh controller per row, so flags set by one row cannot satisfy the next.
        MgmtDevicePtr c = MgmtController("");
        Operations::PublishSPDMSupport(MgmtAs(c), MgmtRecord(1024).view(), r.pages.view(),
                                       r.hasPages);
        for (unsigned n = 0; n < 6; ++n) {
            const std::string name = names[n];
            // substr(10) drops the first ten characters, the length of an "ATTR_NAME_" prefix, and
            // the value name is built from the rest: ATTR_NAME_X is expected to read
            // ATTR_VALUE_X_TRUE or ATTR_VALUE_X_FALSE.
            EXPECT_EQ("ATTR_VALUE_" + name.substr(10) +
                          ((r.expected >> n) & 1u ? "_TRUE" : "_FALSE"),
                      MgmtAttr(c, name))
                << r.what << " " << name;
        }
    }
}

// ---- the reboot-required status ----------------------------------------------

TEST(RebootStatus, ReasonsTable) {
    // Prefix shared by every reboot status value.
    const std::string R = "ATTR_VALUE_CONTROLLER_REBOOT_STATUS_";
    // Each row sets the reasons-support flag, the reasons dword, an optional power mode warning
    // and the backplane and sanitize flags, then gives the expected list and cold reboot flag. The
    // "table order" row (0x7FFF) lists bits 0 to 14 in order, so 0x4001 (bits 0 and 14) yields
    // FW_UPDATE then REENABLE_CACHE. Bit 31 alone yields REQUIRED_UNKNOWN with a cold reboot.
    const struct {
        const char* what;
        bool reasonsSupported;
        std::uint32_t reasons;
        const char* powerWarning; // "" when absent
        bool backplane, sanitize;
        std::string list;
        bool cold;
    } rows[] = {
        {"nothing", true, 0, "", false, false, R + "NOT_REQUIRED", false},
        {"cold alone", true, 0x80000000u, "", false, false, R + "REQUIRED_UNKNOWN", true},
        {"firmware and re-enable cache", true, 0x4001, "", false, false,
         R + "REQUIRED_FW_UPDATE " + R + "REQUIRED_REENABLE_CACHE", false},
        {"power mode performance", true, 0x4,
         "ATTR_VALUE_POWER_MODE_WARNING_REBOOT_COLD_REQUIRED_PERFORMANCE", false, false,
         R + "REQUIRED_POWER_MODE_PERFORMANCE", true},
        {"power mode savings", true, 0x4,
         "ATTR_VALUE_POWER_MODE_WARNING_REBOOT_REQUIRED_POWER_SAVINGS", false, false,
         R + "REQUIRED_POWER_MODE_SAVINGS", false},
        {"power mode without reason", true, 0,
         "ATTR_VALUE_POWER_MODE_WARNING_REBOOT_REQUIRED_NO_REASON", false, false,
         R + "REQUIRED_POWER_MODE", false},
        {"power mode not required keeps bit 2", true, 0x4,
         "ATTR_VALUE_POWER_MODE_WARNING_REBOOT_NOT_REQUIRED", false, false,
         R + "REQUIRED_POWER_MODE", false},
        // The dword is not read without reason support.
        {"backplane flag without reason support", false, 0xFFFFFFFFu, "", true, false,
         R + "REQUIRED_BACKPLANE_DISCOVERY_PROTOCOL", false},
        {"sanitize lock changed", false, 0, "", false, true, R + "REQUIRED_SANITIZE_LOCK_CHANGED",
         false},
        {"table order", true, 0x7FFF, "", false, false,
         R + "REQUIRED_FW_UPDATE " + R + "REQUIRED_CPLD_UPDATE " + R + "REQUIRED_POWER_MODE " + R +
             "REQUIRED_BACKPLANE_DISCOVERY_PROTOCOL " + R + "REQUIRED_OOB_MESSAGING_CHANGE " + R +
             "REQUIRED_UNLOCKED_SED_WITH_RIS " + R + "REQUIRED_PCIE_RELAXED_ORDERING " + R +
             "REQUIRED_SANITIZE_LOCK_CHANGED " + R + "REQUIRED_MRRS_CHANGED " + R +
             "REQUIRED_UEFI_KMS_ENCRYPTION_ENABLEMENT " + R +
             "REQUIRED_UEFS_KMS_MASTER_KEY_REKEY_RESET " + R +
             "REQUIRED_MSED_ENCRYPTION_ENABLEMENT " + R + "REQUIRED_MSED_REKEY_RESET " + R +
             "REQUIRED_FLUSH_CACHE " + R + "REQUIRED_REENABLE_CACHE",
         false},
    };
    for (const auto& r : rows) {
        MgmtDevicePtr c = MgmtController("");
        MgmtSet(*c, MgmtAC::ATTR_NAME_CONTROLLER_SUPPORTS_REBOOT_REASONS,
                r.reasonsSupported ? "ATTR_VALUE_CONTROLLER_SUPPORTS_REBOOT_REASONS_TRUE"
                                   : "ATTR_VALUE_CONTROLLER_SUPPORTS_REBOOT_REASONS_FALSE");
        // An empty warning leaves the attribute unset. Otherwise its value picks the power mode
        // member for bit 2, and the PERFORMANCE warning also sets cold reboot. A NO_REASON warning
        // gives REQUIRED_POWER_MODE even with a zero dword, and a NOT_REQUIRED warning with bit 2
        // keeps the plain REQUIRED_POWER_MODE.
        if (*r.powerWarning)
            MgmtSet(*c, MgmtAC::ATTR_NAME_POWER_MODE_WARNING_REBOOT, r.powerWarning);
        // These flags add their members even without reason support, when the dword (all ones in
        // that row) is not read.
        if (r.backplane)
            MgmtSet(*c, MgmtAC::ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL,
                    "ATTR_VALUE_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL_TRUE");
        if (r.sanitize)
            MgmtSet(*c, MgmtAC::ATTR_NAME_SANITIZE_LOCK_CHANGED,
                    MgmtAC::ATTR_VALUE_SANITIZE_LOCK_CHANGED_TRUE);
        MgmtRecord identify(1024);
        // The reasons dword sits at identify offset 527; nothing else in the record is set.
        identify.u32(527, r.reasons);
        Operations::PublishRebootStatus(MgmtAs(c), identify.view());
        EXPECT_EQ(r.list, MgmtRebootList(c)) << r.what;
        // Cold reboot is TRUE only in the rows with bit 31 alone and with the PERFORMANCE warning.
        EXPECT_EQ(r.cold ? "ATTR_VALUE_CONTROLLER_COLD_REBOOT_REQUIRED_TRUE"
                         : "ATTR_VALUE_CONTROLLER_COLD_REBOOT_REQUIRED_FALSE",
                  MgmtAttr(c, MgmtAC::ATTR_NAME_CONTROLLER_COLD_REBOOT_REQUIRED))
            << r.what;
    }
}

// Port children of the controller feed the reboot list. REQUIRED_PORT_MODE_CHANGE appears only
// when a port reports its mode changed and the controller explicitly says runtime connector mode
// change is unsupported. An absent support attribute reads like TRUE.
TEST(RebootStatus, PortModeChangedBelowTheController) {
    const std::string R = "ATTR_VALUE_CONTROLLER_REBOOT_STATUS_";
    const struct {
        const char* runtimeChange; // "" when absent
        bool portChanged;
        std::string list;
    } rows[] = {
        {"ATTR_VALUE_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED_FALSE", true,
         R + "REQUIRED_PORT_MODE_CHANGE"},
        {"ATTR_VALUE_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED_TRUE", true, R + "NOT_REQUIRED"},
        {"", true, R + "NOT_REQUIRED"},
        {"ATTR_VALUE_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED_FALSE", false, R + "NOT_REQUIRED"},
    };
    for (const auto& r : rows) {
        // The controller sits under a root device, and the ports are added below the controller.
        MgmtDevicePtr root = Schema::ModRoot::Create();
        MgmtDevicePtr c = MgmtController("");
        root->AddDevice(c);
        // One port is always unchanged, so a single changed port is enough to require the reboot.
        MgmtDevicePtr quiet(new Schema::Port("p0", 0));
        MgmtDevicePtr changed(new Schema::Port("p1", 1));
        MgmtSet(*quiet, MgmtPort::ATTR_NAME_PORT_MODE_CHANGED,
                MgmtPort::ATTR_VALUE_PORT_MODE_CHANGED_FALSE);
        MgmtSet(*changed, MgmtPort::ATTR_NAME_PORT_MODE_CHANGED,
                r.portChanged ? MgmtPort::ATTR_VALUE_PORT_MODE_CHANGED_TRUE
                              : MgmtPort::ATTR_VALUE_PORT_MODE_CHANGED_FALSE);
        c->AddDevice(quiet);
        c->AddDevice(changed);
        if (*r.runtimeChange)
            MgmtSet(*c, MgmtAC::ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED, r.runtimeChange);
        // An all-zero identify gives a zero reasons dword, so only the ports can add a member.
        Operations::PublishRebootStatus(MgmtAs(c), MgmtRecord(1024).view());
        EXPECT_EQ(r.list, MgmtRebootList(c)) << r.runtimeChange << " " << r.portChanged;
    }
}


// Each test runs against the simulated machine described by controller-info.json. The command
// cache is cleared before and after every test, and the machine is unloaded afterwards.
class ManagementInterfaceSim : public ::testing::Test {
protected:
    void SetUp() override {
        CommandCache::ResetForTesting();
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/controller-info.json");
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    // Port n maps to the adapter path \\.\ScsiN: (the doubled backslashes are C++ escapes), and
    // the port picks which canned answers the machine gives.
    MgmtDevicePtr Controller(int port, const std::string& name = "") {
        return MgmtController(name, CommandLayerTest::ControllerAddress(
                                        "\\\\.\\Scsi" + std::to_string(port) + ":", "0"));
    }
    // The request words of the 0x80 reads sent.
    static std::vector<std::uint32_t> InterfaceReads(const CommandLayerTest::CountingDeviceIo& io) {
        // Keeps commands whose CDB is at least 10 bytes, with byte 0 equal to 0x26 and byte 6
        // equal to 0x80. CDB bytes 2 to 5 are joined big-endian into the request word, so bytes 00
        // 01 00 00 give 0x10000.
        std::vector<std::uint32_t> out;
        for (const auto& s : io.sent)
            if (s.cdb.size() >= 10 && s.cdb[0] == 0x26 && s.cdb[6] == 0x80)
                out.push_back(std::uint32_t(s.cdb[2]) << 24 | std::uint32_t(s.cdb[3]) << 16 |
                              std::uint32_t(s.cdb[4]) << 8 | s.cdb[5]);
        return out;
    }
    // Lists byte 6 of every CDB of 10 bytes or more that starts with 0x26 or 0x27, in send order.
    static std::vector<int> Opcodes(const CommandLayerTest::CountingDeviceIo& io) {
        std::vector<int> out;
        for (const auto& s : io.sent)
            if (s.cdb.size() >= 10 && (s.cdb[0] == 0x26 || s.cdb[0] == 0x27))
                out.push_back(s.cdb[6]);
        return out;
    }
    // Marks I2C read and enable, MCTP read and enable, and out-of-band messaging as supported, so
    // none of the settings reads is skipped for lack of support.
    static void SetAllSupport(Core::Device& c) {
        for (const char* name : {MgmtAC::ATTR_NAME_CONTROLLER_I2C_GET_SUPPORTED,
                                 MgmtAC::ATTR_NAME_CONTROLLER_I2C_ENABLED,
                                 MgmtAC::ATTR_NAME_CONTROLLER_MCTP_GET_SUPPORTED,
                                 MgmtAC::ATTR_NAME_CONTROLLER_MCTP_ENABLED,
                                 MgmtAC::ATTR_NAME_OOB_MESSAGING_INTERFACE_SUPPORTED}) {
            const std::string n = name;
            // Same value naming as in the SPDM test: drop "ATTR_NAME_" and append "_TRUE".
            MgmtSet(c, n, "ATTR_VALUE_" + n.substr(10) + "_TRUE");
        }
    }
};

TEST_F(ManagementInterfaceSim, SupportFlagsAndProbe) {
    // Bit n of a row's mask stands for flags[n]; 0x7F covers all seven.
    const char* const flags[] = {
        MgmtAC::ATTR_NAME_CONTROLLER_I2C_SET_SUPPORTED,
        MgmtAC::ATTR_NAME_CONTROLLER_I2C_GET_SUPPORTED,
        MgmtAC::ATTR_NAME_CONTROLLER_MCTP_GET_SUPPORTED,
        MgmtAC::ATTR_NAME_CONTROLLER_MCTP_SET_SUPPORTED,
        MgmtAC::ATTR_NAME_OOB_MESSAGING_INTERFACE_SUPPORTED,
        MgmtAC::ATTR_NAME_CONTROLLER_I2C_ENABLED,
        MgmtAC::ATTR_NAME_CONTROLLER_MCTP_ENABLED,
    };
    // TESKA with no pages probes once and gets 0x23 (bits 0, 1 and 5: I2C set, I2C get, I2C
    // enabled). A probe that fails on port 2 leaves every flag FALSE. The K100 rows send no probe.
    // A page that already sets I2C read (data 0x02) stops the TESKA probe.
    const struct {
        const char* what;
        int port;
        const char* name;
        MgmtRecord pages;
        bool hasPages;
        unsigned expected; // bit n: flags[n] TRUE
        std::size_t probes;
    } rows[] = {
        {"all from the page", 0, "ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100",
         MgmtPages({{14, 3, 0x00, 0x1F, 0x03}}), true, 0x7F, 0},
        {"probe answers", 0, "ATTR_VALUE_CONTROLLER_NAME_TESKA", MgmtRecord(1024), false, 0x23, 1},
        {"probe keeps page MCTP", 0, "ATTR_VALUE_CONTROLLER_NAME_KESTO_QJ",
         MgmtPages({{14, 3, 0x00, 0x0C, 0x02}}), true, 0x6F, 1},
        {"probe fails", 2, "ATTR_VALUE_CONTROLLER_NAME_MIRANDOS", MgmtRecord(1024), false, 0, 1},
        {"length 1 counts as absent", 0, "ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100",
         MgmtPages({{14, 3, 0xFF}}), true, 0, 0},
        {"page sets I2C read: no probe", 0, "ATTR_VALUE_CONTROLLER_NAME_TESKA",
         MgmtPages({{14, 3, 0x00, 0x02, 0x00}}), true, 0x02, 0},
    };
    for (const auto& r : rows) {
        MgmtDevicePtr c = Controller(r.port, r.name);
        // Created before the call, so the commands it collects are the ones this call sends.
        CommandLayerTest::CountingDeviceIo io;
        Operations::PublishManagementInterfaceSupport(MgmtAs(c), MgmtRecord(1024).view(),
                                                      r.pages.view(), r.hasPages);
        // In these rows the probe is the only 0x80 read, so the count is 0 or 1.
        EXPECT_EQ(r.probes, InterfaceReads(io).size()) << r.what;
        for (unsigned n = 0; n < 7; ++n) {
            const std::string name = flags[n];
            EXPECT_EQ("ATTR_VALUE_" + name.substr(10) +
                          ((r.expected >> n) & 1u ? "_TRUE" : "_FALSE"),
                      MgmtAttr(c, name))
                << r.what << " " << name;
        }
    }
}

TEST_F(ManagementInterfaceSim, ProbedControllerReadsI2COnly) {
    MgmtDevicePtr c = Controller(0, MgmtAC::ATTR_VALUE_CONTROLLER_NAME_TESKA);
    CommandLayerTest::CountingDeviceIo io;
    // The probe sends the first 0x10000 read. With only the probe's I2C flags set, the settings
    // call sends one more 0x10000 and neither 0x60000 nor 0x20000.
    Operations::PublishManagementInterfaceSupport(MgmtAs(c), MgmtRecord(1024).view(),
                                                  MgmtRecord(1024).view(), false);
    Operations::PublishManagementInterfaceSettings(MgmtAs(c));
    EXPECT_EQ((std::vector<std::uint32_t>{0x10000, 0x10000}), InterfaceReads(io));
    EXPECT_EQ("64", MgmtAttr(c, MgmtAC::ATTR_NAME_CONTROLLER_I2C_ADDRESS));
    EXPECT_EQ("ATTR_VALUE_CONTROLLER_I2C_CLOCK_SPEED_400KHZ",
              MgmtAttr(c, MgmtAC::ATTR_NAME_CONTROLLER_I2C_CLOCK_SPEED));
    EXPECT_EQ("ATTR_VALUE_CONTROLLER_I2C_CLOCK_STRETCHING_ENABLED",
              MgmtAttr(c, MgmtAC::ATTR_NAME_CONTROLLER_I2C_CLOCK_STRETCHING));
    // The MCTP and out-of-band attributes stay absent because their reads were never sent.
    EXPECT_EQ("-", MgmtAttr(c, MgmtAC::ATTR_NAME_CONTROLLER_MCTP_EID));
    EXPECT_EQ("-", MgmtAttr(c, MgmtAC::ATTR_NAME_OOB_ACTIVE_MESSAGING_INTERFACE));

    // Nothing supported and no name match: nothing is sent.
    MgmtDevicePtr plain = Controller(0, MgmtAC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100);
    // The controller is named K100, so there is no probe, and with no support flags the settings
    // call sends nothing.
    CommandLayerTest::CountingDeviceIo none;
    Operations::PublishManagementInterfaceSettings(MgmtAs(plain));
    EXPECT_TRUE(InterfaceReads(none).empty());
}

TEST_F(ManagementInterfaceSim, SettingsAnswers) {
    const std::string A = "ATTR_VALUE_OOB_I2C_ACTIVE_";
    const std::string P = "ATTR_VALUE_OOB_I2C_PENDING_";
    // The reads go in a fixed order: out-of-band (0x60000), then I2C (0x10000), then MCTP
    // (0x20000). A failure stops every later read. Port 2 fails on I2C and sends no MCTP; port 3
    // fails on the out-of-band read and sends only that one.
    const struct {
        int port;
        std::vector<std::uint32_t> reads;
        std::vector<std::pair<const char*, std::string>> attributes; // "-": absent
    } rows[] = {
        {0,
         {0x60000, 0x10000, 0x20000},
         {{MgmtAC::ATTR_NAME_OOB_ACTIVE_MESSAGING_INTERFACE,
           MgmtAC::ATTR_VALUE_OOB_ACTIVE_MESSAGING_INTERFACE_MCTP},
          {MgmtAC::ATTR_NAME_OOB_I2C_ACTIVE_MCTP_SMBUS_DEVICE_TYPE,
           A + "MCTP_SMBUS_DEVICE_TYPE_DEFAULT"},
          {MgmtAC::ATTR_NAME_OOB_I2C_ACTIVE_MCTP_USE_STATIC_EIDS, A + "MCTP_USE_STATIC_EIDS_TRUE"},
          {MgmtAC::ATTR_NAME_OOB_I2C_ACTIVE_SLAVE_ADDRESS, "32"},
          {MgmtAC::ATTR_NAME_OOB_I2C_ACTIVE_PBSI_CLOCK_SPEED, "-"},
          {MgmtAC::ATTR_NAME_OOB_I2C_PENDING_SLAVE_ADDRESS, "32"},
          {MgmtAC::ATTR_NAME_CONTROLLER_I2C_ADDRESS, "64"},
          {MgmtAC::ATTR_NAME_CONTROLLER_MCTP_EID, "8"},
          {MgmtAC::ATTR_NAME_CONTROLLER_MCTP_BUS, "1"},
          {MgmtAC::ATTR_NAME_CONTROLLER_MCTP_DEVICE, "2"},
          {MgmtAC::ATTR_NAME_CONTROLLER_MCTP_FUNCTION, "3"}}},
        // Active code 7 publishes nothing of the active side; the pending
        // byte 0x04 under MCTP reads VDM notify FALSE; I2C speed code 5 has
        // no value; the MCTP read fails.
        {1,
         {0x60000, 0x10000, 0x20000},
         {{MgmtAC::ATTR_NAME_OOB_ACTIVE_MESSAGING_INTERFACE, "-"},
          {MgmtAC::ATTR_NAME_OOB_I2C_ACTIVE_SLAVE_ADDRESS, "-"},
          {MgmtAC::ATTR_NAME_OOB_I2C_ACTIVE_MCTP_SMBUS_DEVICE_TYPE, "-"},
          {MgmtAC::ATTR_NAME_OOB_PENDING_MESSAGING_INTERFACE,
           MgmtAC::ATTR_VALUE_OOB_PENDING_MESSAGING_INTERFACE_MCTP},
          {MgmtAC::ATTR_NAME_OOB_I2C_PENDING_MCTP_VDM_DISCOVERY_NOTIFY,
           P + "MCTP_VDM_DISCOVERY_NOTIFY_FALSE"},
          {MgmtAC::ATTR_NAME_OOB_I2C_PENDING_MCTP_SMBUS_CHANNEL_ENABLED,
           P + "MCTP_SMBUS_CHANNEL_ENABLED_TRUE"},
          {MgmtAC::ATTR_NAME_OOB_I2C_PENDING_SLAVE_ADDRESS, "33"},
          {MgmtAC::ATTR_NAME_CONTROLLER_I2C_CLOCK_SPEED, "-"},
          {MgmtAC::ATTR_NAME_CONTROLLER_I2C_CLOCK_STRETCHING,
           MgmtAC::ATTR_VALUE_CONTROLLER_I2C_CLOCK_STRETCHING_ENABLED},
          {MgmtAC::ATTR_NAME_CONTROLLER_I2C_ADDRESS, "80"},
          {MgmtAC::ATTR_NAME_CONTROLLER_MCTP_EID, "-"}}},
        // Active MCTP 0x10; pending PBSI 0x0B; the I2C read fails, so MCTP
        // is not sent.
        {2,
         {0x60000, 0x10000},
         {{MgmtAC::ATTR_NAME_OOB_I2C_ACTIVE_MCTP_SMBUS_DEVICE_TYPE,
           A + "MCTP_SMBUS_DEVICE_TYPE_DEFAULT"},
          {MgmtAC::ATTR_NAME_OOB_I2C_ACTIVE_MCTP_VDM_DISCOVERY_NOTIFY,
           A + "MCTP_VDM_DISCOVERY_NOTIFY_FALSE"},
          {MgmtAC::ATTR_NAME_OOB_I2C_ACTIVE_MCTP_USE_STATIC_EIDS, A + "MCTP_USE_STATIC_EIDS_FALSE"},
          {MgmtAC::ATTR_NAME_OOB_I2C_ACTIVE_MCTP_SMBUS_CHANNEL_ENABLED,
           A + "MCTP_SMBUS_CHANNEL_ENABLED_FALSE"},
          {MgmtAC::ATTR_NAME_OOB_I2C_ACTIVE_PBSI_CLOCK_SPEED, "-"},
          {MgmtAC::ATTR_NAME_OOB_PENDING_MESSAGING_INTERFACE,
           MgmtAC::ATTR_VALUE_OOB_PENDING_MESSAGING_INTERFACE_PBSI},
          {MgmtAC::ATTR_NAME_OOB_I2C_PENDING_PBSI_CLOCK_SPEED, P + "PBSI_CLOCK_SPEED_400KHZ"},
          {MgmtAC::ATTR_NAME_OOB_I2C_PENDING_PBSI_CLOCK_STRETCHING,
           P + "PBSI_CLOCK_STRETCHING_TRUE"},
          {MgmtAC::ATTR_NAME_OOB_I2C_PENDING_MCTP_SMBUS_DEVICE_TYPE, "-"},
          {MgmtAC::ATTR_NAME_OOB_I2C_PENDING_SLAVE_ADDRESS, "33"}}},
        // The out-of-band read fails: neither I2C nor MCTP is sent.
        {3,
         {0x60000},
         {{MgmtAC::ATTR_NAME_OOB_ACTIVE_MESSAGING_INTERFACE, "-"},
          {MgmtAC::ATTR_NAME_CONTROLLER_I2C_ADDRESS, "-"},
          {MgmtAC::ATTR_NAME_CONTROLLER_MCTP_EID, "-"}}},
    };
    for (const auto& r : rows) {
        MgmtDevicePtr c = Controller(r.port);
        // All support flags are on, so each row's read list depends only on which answers fail.
        SetAllSupport(*c);
        // Configuration attributes of an earlier answer are cleared before
        // the new one is decoded.
        MgmtSet(*c, MgmtAC::ATTR_NAME_OOB_I2C_ACTIVE_PBSI_CLOCK_SPEED,
                "ATTR_VALUE_OOB_I2C_ACTIVE_PBSI_CLOCK_SPEED_10KHZ");
        // Together with the line above, these are stale values of an earlier answer. Port 0
        // expects the PBSI speed to read "-" afterwards, and port 2 expects the same of the
        // pending device type.
        MgmtSet(*c, MgmtAC::ATTR_NAME_OOB_I2C_PENDING_MCTP_SMBUS_DEVICE_TYPE,
                "ATTR_VALUE_OOB_I2C_PENDING_MCTP_SMBUS_DEVICE_TYPE_ARP");
        CommandLayerTest::CountingDeviceIo io;
        Operations::PublishManagementInterfaceSettings(MgmtAs(c));
        EXPECT_EQ(r.reads, InterfaceReads(io)) << r.port;
        for (const auto& a : r.attributes) {
            EXPECT_EQ(a.second, MgmtAttr(c, a.first)) << r.port << " " << a.first;
        }
    }
}

TEST_F(ManagementInterfaceSim, OFAStatusReadFailureCountsAsRunning) {
    // Port 3 answers no activation status.
    MgmtDevicePtr c = Controller(3);
    CommandLayerTest::CountingDeviceIo io;
    // Unlike the NOT_ENABLED page of the decode test, this page (0x00, 0x03, 0x01) leads to a
    // status read, which port 3 does not answer.
    Operations::PublishOFASupport(MgmtAs(c), MgmtRecord(1024).view(),
                                  MgmtPages({{14, 6, 0x00, 0x03, 0x01}}).view(), true);
    // Exactly one 0x26/0x27 command goes out, the 0xD4 status read, and it is not retried.
    EXPECT_EQ((std::vector<int>{0xD4}), Opcodes(io));
    EXPECT_EQ("ATTR_VALUE_OFA_STATUS_UNKNOWN", MgmtAttr(c, MgmtAC::ATTR_NAME_OFA_STATUS));
    // A failed status read is published as UNKNOWN, and UNKNOWN counts as running.
    EXPECT_TRUE(Operations::IsOFARunning(c));
}

TEST_F(ManagementInterfaceSim, RebootStatusComparesOutOfBandSides) {
    const std::string R = "ATTR_VALUE_CONTROLLER_REBOOT_STATUS_";
    // Port 4 answers different active and pending slave addresses (0x20 and 0x21), which adds
    // REQUIRED_OOB_MESSAGING_CHANGE. Without out-of-band support no read is sent. A failed read
    // adds nothing.
    const struct {
        int port;
        bool supported;
        std::string list;
        std::size_t reads;
    } rows[] = {
        {4, true, R + "REQUIRED_OOB_MESSAGING_CHANGE", 1}, // slave 0x20 vs 0x21
        {0, true, R + "NOT_REQUIRED", 1},                  // both sides equal
        {4, false, R + "NOT_REQUIRED", 0},
        {3, true, R + "NOT_REQUIRED", 1}, // the read fails
    };
    for (const auto& r : rows) {
        MgmtDevicePtr c = Controller(r.port);
        if (r.supported)
            MgmtSet(*c, MgmtAC::ATTR_NAME_OOB_MESSAGING_INTERFACE_SUPPORTED,
                    MgmtAC::ATTR_VALUE_OOB_MESSAGING_INTERFACE_SUPPORTED_TRUE);
        CommandLayerTest::CountingDeviceIo io;
        // An all-zero identify gives a zero reasons dword, so only the out-of-band comparison can
        // add a member.
        Operations::PublishRebootStatus(MgmtAs(c), MgmtRecord(1024).view());
        EXPECT_EQ(r.list, MgmtRebootList(c)) << r.port;
        EXPECT_EQ(r.reads, InterfaceReads(io).size()) << r.port;
    }
}

TEST_F(ManagementInterfaceSim, K100VisitsPublishActivationRebootStatusAndCounts) {
    // Mode 1 runs pass 1 only. Mode 2 runs pass 1 and then pass 2 on the same controller, and only
    // mode 2 gets the drive and array counts.
    for (int mode : {1, 2}) {
        MgmtDevicePtr root = Schema::ModRoot::Create();
        MgmtDevicePtr c = Controller(0, MgmtAC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100);
        root->AddDevice(c);
        // Two drives as discovery leaves them below the controller.
        for (unsigned n = 0; n < 2; ++n) {
            // Two data drives as direct children. Mode 2 counts them as data physical drives ("2")
            // and finds no arrays ("0").
            MgmtDevicePtr drive(new Schema::PhysicalDrive("mgmt-pd" + std::to_string(n), n, 0, 0));
            MgmtSet(*drive, MgmtPD::ATTR_NAME_DRIVE_TYPE, MgmtPD::ATTR_VALUE_DRIVE_TYPE_DATA);
            c->AddDevice(drive);
        }
        // A bottom-up pass follows a top-down one on the same controller.
        for (int pass = 1; pass <= mode; ++pass) {
            // Each pass gets a new operation and a new context, and the context carries the pass
            // number.
            Common::shared_ptr<Core::DeviceOperation> op =
                DeviceOperationCreator<Operations::ReadArrayControllerInfo>().Create();
            op->SetContext(
                Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(pass)));
            // Each pass must report success on its own.
            const Core::OperationReturn result = c->PerformOperation(op);
            EXPECT_EQ("ATTR_VALUE_STATUS_SUCCESS",
                      result.GetAttribute(Interface::QUORMod::ATTR_NAME_STATUS))
                << mode;
        }
        EXPECT_EQ("ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_TRUE",
                  MgmtAttr(c, MgmtAC::ATTR_NAME_CONTROLLER_OFA_SUPPORTED))
            << mode;
        // With the K100 answers, activation is supported and its status reads NOT_RUNNING, so
        // IsOFARunning is false in both modes.
        EXPECT_EQ("ATTR_VALUE_OFA_STATUS_NOT_RUNNING", MgmtAttr(c, MgmtAC::ATTR_NAME_OFA_STATUS))
            << mode;
        EXPECT_FALSE(Operations::IsOFARunning(c)) << mode;
        EXPECT_EQ("ATTR_VALUE_CONTROLLER_REBOOT_STATUS_NOT_REQUIRED", MgmtRebootList(c)) << mode;
        EXPECT_EQ("ATTR_VALUE_CONTROLLER_COLD_REBOOT_REQUIRED_FALSE",
                  MgmtAttr(c, MgmtAC::ATTR_NAME_CONTROLLER_COLD_REBOOT_REQUIRED))
            << mode;
        // The counts come with the bottom-up pass only.
        EXPECT_EQ(mode == 2 ? "2" : "-", MgmtAttr(c, MgmtAC::ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT))
            << mode;
        EXPECT_EQ(mode == 2 ? "0" : "-", MgmtAttr(c, MgmtAC::ATTR_NAME_ARRAY_COUNT)) << mode;
    }
}


} // namespace
