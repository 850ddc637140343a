// The SEP reset: where it is offered (the controller firmware table, the SEP
// product checks, a SEP behind a host bus adapter), the one WRITE BUFFER it
// sends, and a SEP of the simulated machine whose waiting image it makes
// current.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/writeresetsep.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

using ResetSepDevice = Common::shared_ptr<Core::Device>;
using ResetSepTexts = std::map<std::string, std::string>;
namespace RsQM = Interface::QUORMod;
namespace RsAC = Interface::ZivozudIzo::ArrayController;
namespace RsSP = Interface::ZivozudIzo::SEP;

// Kept at 16 characters with trailing spaces, the width of the SCSI INQUIRY product identification
// field. The other product strings in this file are padded the same way.
constexpr const char* kResetSepProduct = "BRUNA-JB-24SFF  "; // mode 0xEF, minimum 1.02

// All test setup writes string attributes, so even firmware revisions and versions are given as
// text and parsed by the code under test.
void ResetSepSet(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

// Records the CDBs sent; `fail` answers CHECK CONDITION, ILLEGAL REQUEST,
// ASC 0x24.
class ResetSepRecorder : public Schema::SEP {
public:
    // The default address lets tests build several recorders without naming each one.
    explicit ResetSepRecorder(const std::string& address = "rs sep")
        : Schema::SEP(address, true, "5000C7A1000000AA") {}
    // Always returns true, so the transport itself never fails; a failure is reported only through
    // the status and sense fields filled in below.
    bool Send(ScsiCommand& command) override {
        auto& r = command.GetRequest();
        // Copies the CDB bytes, because the command's buffer is not guaranteed to outlive the
        // call. The tests compare these copies afterwards.
        cdbs.emplace_back(r.cdb, r.cdb + r.cdbLength);
        lengths.push_back(r.dataLength);
        if (fail) {
            // Status 2 is CHECK CONDITION. Byte 0 = 0x70 marks fixed-format sense, byte 2 holds
            // sense key 5 (ILLEGAL REQUEST), and byte 7 = 6 extra bytes runs the sense to byte 13.
            // Byte 12 holds ASC 0x24.
            r.scsiStatus = 2;
            // Sense is written only when there is room for all 14 bytes that byte 7 announces (8 +
            // 6), so a short or missing buffer gets the status alone.
            if (r.sense != nullptr && r.senseLength >= 14) {
                r.sense[0] = 0x70;
                r.sense[2] = 0x05;
                r.sense[7] = 6;
                r.sense[12] = 0x24;
            }
        }
        return true;
    }
    // One entry per Send call, in call order; lengths runs parallel, so index i of both describes
    // the same command.
    std::vector<std::vector<std::uint8_t>> cdbs;
    std::vector<std::uint32_t> lengths;
    // Toggled by a test between operations; each Send reads it when called.
    bool fail = false;
};

// Also used to overwrite the SEP that a ResetSepTree has already built, because each call replaces
// the same three attributes.
void ResetSepMakeSep(Core::Device& sep, const char* product, const char* revision) {
    ResetSepSet(sep, RsQM::ATTR_NAME_TYPE, RsSP::ATTR_VALUE_TYPE_SEP);
    ResetSepSet(sep, RsSP::ATTR_NAME_PRODUCT_ID, product);
    ResetSepSet(sep, RsSP::ATTR_NAME_FIRMWARE_REVISION, revision);
}

// A resettable SEP (minimum 1.02, revision 1.02) behind an array controller
// with the given attributes.
struct ResetSepTree {
    // The controller's type and OK status are set before the given texts, so an entry in texts
    // with the same name would override them.
    explicit ResetSepTree(const ResetSepTexts& texts) {
        ResetSepSet(*controller, RsQM::ATTR_NAME_TYPE, RsAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        ResetSepSet(*controller, RsQM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK");
        for (const auto& t : texts) {
            ResetSepSet(*controller, t.first.c_str(), t.second);
        }
        // The SEP is made resettable (product minimum 1.02 at revision 1.02), so any refusal in
        // the table-driven tests comes from the controller.
        ResetSepMakeSep(*sep, kResetSepProduct, "1.02");
        // Linking root, controller and SEP lets the filter find the array controller above the
        // SEP.
        root->AddDevice(controller);
        controller->AddDevice(sep);
    }
    // The reason the filter refuses with; empty when offered.
    std::string Refusal() {
        // Builds a new operation through its creator on each call, so no filter state carries over
        // between evaluations.
        const Core::FilterReturn result =
            DeviceOperationCreator<Operations::WriteResetSEP>().Create()->pFilterImpl()->Evaluate(
                sep);
        // An offered operation maps to an empty string, so table rows can use "" for "available"
        // and the reason text otherwise.
        return result.IsAvailable() ? std::string()
                                    : result.GetAttribute(RsQM::ATTR_NAME_UNAVAILABLE_REASON);
    }
    // Members are initialised before the constructor body runs, even though they are declared
    // below it, so the constructor can use all three.
    ResetSepDevice root = Schema::ModRoot::Create();
    ResetSepDevice controller{new Schema::ArrayController("rs controller", 32, 128, "K")};
    Common::shared_ptr<ResetSepRecorder> sep{new ResetSepRecorder()};
};

} // namespace

// Each row names a controller by name or by firmware family, with or without a version. Offered
// and refused rows come in pairs around a minimum: for example, QUIBBEN is offered at 1.94 and
// refused at 1.93. TESKA is refused even at 9.99.
TEST(ResetSEP, ControllerFirmwareTable) {
    const std::string upgrade =
        RsQM::ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE;
    const char* name = RsAC::ATTR_NAME_CONTROLLER_NAME;
    const char* family = RsAC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY;
    const char* version = RsAC::ATTR_NAME_FIRMWARE_VERSION;
    struct Row {
        ResetSepTexts texts;
        std::string refusal;
    };
    // Worked case for the precision rows: 1.93999999 is within 1e-8 of 1.94, while
    // single-precision floats near 2 are about 1.2e-7 apart. Both values therefore round to the
    // same float, yet the row expects a refusal.
    const Row rows[] = {
        {{{name, RsAC::ATTR_VALUE_CONTROLLER_NAME_VORTAPIN}, {version, "1.72"}}, ""},
        {{{name, RsAC::ATTR_VALUE_CONTROLLER_NAME_VORTAPIN}, {version, "1.70"}}, upgrade},
        {{{name, RsAC::ATTR_VALUE_CONTROLLER_NAME_QUIBBEN}, {version, "1.94"}}, ""},
        {{{name, RsAC::ATTR_VALUE_CONTROLLER_NAME_QUIBBEN}, {version, "1.93"}}, upgrade},
        {{{name, RsAC::ATTR_VALUE_CONTROLLER_NAME_PLOMMET}, {version, "2.49"}}, ""},
        {{{name, RsAC::ATTR_VALUE_CONTROLLER_NAME_PLOMMET}, {version, "2.48"}}, upgrade},
        {{{name, RsAC::ATTR_VALUE_CONTROLLER_NAME_MOKORA}, {version, "1.54 (b12)"}}, ""},
        {{{name, RsAC::ATTR_VALUE_CONTROLLER_NAME_MOKORA}, {version, "1.53"}}, upgrade},
        {{{family, RsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN}, {version, "1.54"}},
         ""},
        {{{family, RsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN}, {version, "1.53"}},
         upgrade},
        {{{family, RsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA}, {version, "0.02"}}, ""},
        {{{family, RsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA}, {version, "0.01"}},
         upgrade},
        {{{family, RsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PASKOVANE}, {version, "0.01"}}, ""},
        {{{family, RsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PASKOVANE}, {version, "v2"}},
         upgrade},
        // A family with a minimum but no version counts as version 0.
        {{{family, RsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA}}, upgrade},
        {{{family, RsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO}}, ""},
        // Without a version the name is not looked at: the family decides.
        {{{name, RsAC::ATTR_VALUE_CONTROLLER_NAME_QUIBBEN},
          {family, RsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA}},
         ""},
        {{{name, RsAC::ATTR_VALUE_CONTROLLER_NAME_QUIBBEN},
          {family, RsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN}},
         upgrade},
        {{{name, RsAC::ATTR_VALUE_CONTROLLER_NAME_TESKA}, {version, "9.99"}}, upgrade},
        // Just below or above a minimum, closer than a single-precision
        // number can tell apart.
        {{{name, RsAC::ATTR_VALUE_CONTROLLER_NAME_QUIBBEN}, {version, "1.93999999"}}, upgrade},
        {{{name, RsAC::ATTR_VALUE_CONTROLLER_NAME_VORTAPIN}, {version, "1.71999999"}}, upgrade},
        {{{name, RsAC::ATTR_VALUE_CONTROLLER_NAME_PLOMMET}, {version, "2.48999999"}}, upgrade},
        {{{name, RsAC::ATTR_VALUE_CONTROLLER_NAME_PLOMMET}, {version, "2.490000001"}}, ""},
        {{{family, RsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN},
          {version, "1.53999999"}},
         upgrade},
        {{{family, RsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA},
          {version, "0.01999999999"}},
         upgrade},
        {{{family, RsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PASKOVANE},
          {version, "0.00999999999"}},
         upgrade},
        {{{family, RsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PASKOVANE}, {version, "0.010"}}, ""},
    };
    // The row's attribute values are joined into a trace, so a failing row is identified by what
    // it set.
    for (const Row& row : rows) {
        std::string trace;
        for (const auto& t : row.texts) {
            trace += t.second + " ";
        }
        SCOPED_TRACE(trace);
        // A fresh tree per row keeps one row's attributes from leaking into the next.
        ResetSepTree tree(row.texts);
        EXPECT_EQ(tree.Refusal(), row.refusal);
    }
}

TEST(ResetSEP, SepChecksAndTheControllerAbove) {
    // A FENMARO family without a version is offered in the controller table, so the controller
    // check passes and only the SEP's product and revision decide each row.
    const ResetSepTexts fine = {{RsAC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                                 RsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO}};
    const std::string cannot = RsQM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_CANNOT_BE_RESET;
    struct Row {
        const char* what;
        const char* product;
        const char* revision;
        bool anySepFlash;
        std::string refusal;
    };
    // The unknown product is refused when generic SEP flashing is off and offered when it is on,
    // even at revision 0.1, so no minimum revision applies to it.
    const Row rows[] = {
        {"at its minimum", kResetSepProduct, "1.02", true, ""},
        {"below its minimum", kResetSepProduct, "1.01", true,
         RsQM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION},
        {"flashed without a reset (mode 0x0E)", "VELD-MOD-6SFF   ", "9.0", true, cannot},
        {"unknown product, generic flashing off", "NO-SUCH-SEP     ", "1.0", false, cannot},
        {"unknown product, generic flashing on", "NO-SUCH-SEP     ", "0.1", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The capability mask is set by a library call and not by the tree. Each row sets the mask
        // before its tree is built and evaluated.
        Operations::SetCapabilityMask(Operations::CapabilityMask::ANY_SEP_FLASH, row.anySepFlash);
        ResetSepTree tree(fine);
        ResetSepMakeSep(*tree.sep, row.product, row.revision);
        EXPECT_EQ(tree.Refusal(), row.refusal);
    }
    // Set back to on whatever the rows did, so the rest of this test runs with generic SEP
    // flashing enabled.
    Operations::SetCapabilityMask(Operations::CapabilityMask::ANY_SEP_FLASH, true);

    // The controller's own state refuses first.
    ResetSepTree pending(
        {{RsAC::ATTR_NAME_OFA_STATUS, RsAC::ATTR_VALUE_OFA_STATUS_INITIATE_PENDING},
         {RsAC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
          RsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO}});
    // The SEP itself is resettable here, so the OFA reason shows that the controller's pending OFA
    // state is checked before, and instead of, the SEP checks.
    EXPECT_EQ(pending.Refusal(), RsQM::ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE);
    ResetSepTree failed(fine);
    // Set after construction, so it replaces the OK status that the tree's constructor gave the
    // controller.
    ResetSepSet(*failed.controller, RsQM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_FAILED");
    EXPECT_EQ(failed.Refusal(), RsQM::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK);

    // Behind a host bus adapter only the SEP checks apply.
    ResetSepDevice root = Schema::ModRoot::Create();
    ResetSepDevice adapter(new Schema::HostBusAdapter("rs hba"));
    Common::shared_ptr<ResetSepRecorder> sep(new ResetSepRecorder());
    ResetSepMakeSep(*sep, kResetSepProduct, "1.02");
    root->AddDevice(adapter);
    adapter->AddDevice(sep);
    // Built directly, not through a creator; its filter is evaluated twice below, before and after
    // the revision changes.
    Operations::WriteResetSEP op;
    EXPECT_TRUE(op.pFilterImpl()->Evaluate(sep).IsAvailable());
    // Lowering the revision below the 1.02 minimum turns the same operation's result into a
    // refusal.
    ResetSepSet(*sep, RsSP::ATTR_NAME_FIRMWARE_REVISION, "1.01");
    EXPECT_EQ(op.pFilterImpl()->Evaluate(sep).GetAttribute(RsQM::ATTR_NAME_UNAVAILABLE_REASON),
              RsQM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION);

    // A SEP without a controller above is not a SEP this resets.
    Common::shared_ptr<ResetSepRecorder> alone(new ResetSepRecorder());
    // With no parent at all, the reason is NOT_APPLICABLE rather than a firmware reason.
    ResetSepMakeSep(*alone, kResetSepProduct, "1.02");
    EXPECT_EQ(op.pFilterImpl()->Evaluate(alone).GetAttribute(RsQM::ATTR_NAME_UNAVAILABLE_REASON),
              RsQM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
}

TEST(ResetSEP, VisitSendsOneActivatingWriteBuffer) {
    ResetSepTree tree({});
    // PerformOperation routes the command through the recorder's Send, which captures the CDB.
    Core::OperationReturn result =
        tree.sep->PerformOperation(DeviceOperationCreator<Operations::WriteResetSEP>().Create());
    EXPECT_EQ(result.GetAttribute(RsQM::ATTR_NAME_STATUS), RsQM::ATTR_VALUE_STATUS_SUCCESS);
    ASSERT_EQ(tree.sep->cdbs.size(), 1u);
    // 0x3B is the SCSI WRITE BUFFER opcode, and byte 1 carries mode 0x0F, activate deferred
    // microcode. The other eight bytes are zero: no buffer ID, offset or parameter length.
    EXPECT_EQ(tree.sep->cdbs[0], (std::vector<std::uint8_t>{0x3B, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Zero data length: activation sends no image, only the command.
    EXPECT_EQ(tree.sep->lengths[0], 0u);

    // The same tree is reused, so the recorder's earlier CDB stays at index 0 and this run adds
    // the second one.
    tree.sep->fail = true;
    result =
        tree.sep->PerformOperation(DeviceOperationCreator<Operations::WriteResetSEP>().Create());
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ(result.GetAttribute(RsQM::ATTR_NAME_SCSI_SENSE_KEY), "5");
    // ASC 0x24 from the recorder is 36 in decimal, which is how the attribute reports it.
    EXPECT_EQ(result.GetAttribute(RsQM::ATTR_NAME_SCSI_ASC), "36");
    // One CDB from the successful run plus one from this run makes two, so a CHECK CONDITION with
    // ILLEGAL REQUEST is not retried.
    EXPECT_EQ(tree.sep->cdbs.size(), 2u) << "no resend on ILLEGAL REQUEST";
}


TEST(ResetSEP, SimulatedSepTakesItsWaitingImage) {
    // Loads the simulated machine from the test fixture; it supplies the SEP's current and waiting
    // firmware images.
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/deferred-updates.json");
    // Cleared so that no answers cached by earlier tests are returned for this machine.
    CommandCache::ResetForTesting();
    Interface::SysMod::DeviceAddressLines lines;
    // The node path matches the one given to the controller's address below, and the SEP's address
    // is built from these lines by JoinAddress.
    lines[Interface::SysMod::kLineNodePath] = "\\\\.\\Scsi0:";
    lines[Interface::SysMod::kLineProtocol] = "0";
    lines[Interface::SysMod::kLineProtocolAddress] = "CISS:0000000000000601";
    lines[Interface::SysMod::kLineDeviceKind] = "SEP";
    lines[Interface::SysMod::kLineParentProtocolAddress] = "CISS:0000000000000601";
    ResetSepDevice root = Schema::ModRoot::Create();
    ResetSepDevice controller(new Schema::ArrayController(
        CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "rs0"), 32, 128, "K"));
    Common::shared_ptr<Schema::SEP> sep(
        new Schema::SEP(Interface::SysMod::JoinAddress(lines), true, "5000C7A1000000AB"));
    ResetSepSet(*controller, RsQM::ATTR_NAME_TYPE, RsAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
    ResetSepSet(*controller, RsQM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK");
    ResetSepSet(*controller, RsAC::ATTR_NAME_CONTROLLER_NAME,
                RsAC::ATTR_VALUE_CONTROLLER_NAME_VORTAPIN);
    // VORTAPIN at 1.72 is offered in the controller table, so the reset is allowed from this
    // controller.
    ResetSepSet(*controller, RsAC::ATTR_NAME_FIRMWARE_VERSION, "1.72");
    ResetSepMakeSep(*sep, kResetSepProduct, "1.02");
    root->AddDevice(controller);
    controller->AddDevice(sep);
    // Sends a standard INQUIRY into a 95-byte buffer and returns bytes 32 to 35, the product
    // revision level field defined by SCSI.
    const auto revision = [&sep]() {
        std::uint8_t answer[95] = {};
        ReportStandardInquiry inquiry(answer);
        Core::OperationReturn into(RsQM::ATTR_VALUE_STATUS_SUCCESS);
        EXPECT_TRUE(publishCommandStatus(inquiry, static_cast<SCSIDevice&>(*sep), into));
        return std::string(reinterpret_cast<const char*>(answer + 32), 4);
    };
    // Before the reset, the SEP reports the same revision that the test gave its attribute.
    EXPECT_EQ(revision(), "1.02");
    Operations::WriteResetSEP op;
    EXPECT_TRUE(op.pFilterImpl()->Evaluate(sep).IsAvailable());
    EXPECT_TRUE(sep->PerformOperation(DeviceOperationCreator<Operations::WriteResetSEP>().Create())
                    .IsSuccess());
    // Cleared so the next INQUIRY reaches the simulated SEP instead of returning the answer read
    // before the reset.
    CommandCache::ResetForTesting();
    // The revision now reads as the waiting image's, which shows the single WRITE BUFFER made it
    // current.
    EXPECT_EQ(revision(), "1.10");
    // Nothing waits any more: a second reset is refused by the SEP.
    EXPECT_FALSE(sep->PerformOperation(DeviceOperationCreator<Operations::WriteResetSEP>().Create())
                     .IsSuccess());
    // Clears the cache and unloads the machine so later tests do not see this simulated state.
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}

