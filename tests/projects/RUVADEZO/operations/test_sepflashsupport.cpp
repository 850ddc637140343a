/*
 * Exercises the SEP flash helpers: exact decimal version comparison, the product table reached
 * through a product key, the minimum firmware revision check, the decision to reset SEPs after a
 * flash, the availability verdicts of WriteFlashSEPFirmwareFilter, and the argument tree
 * WriteFlashSEPFirmware offers for a SEP. Devices come from MakeSupportSep and, where a parent is
 * needed, MakeSepFilterTree. The ANY_SEP_FLASH capability mask is global state that changes how
 * unknown products are looked up, so each test that depends on it sets it through an
 * AnySepFlashMask, whose destructor turns it back on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/sepflashsupport.h"
#include "projects/RUVADEZO/operations/writeflashsepfirmware.h"
#include "projects/ZIVOZUDIZO/operations/enclosureproductids.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"

namespace {

using SepSupportDevice = Common::shared_ptr<Core::Device>;
namespace SepSupportQM = Interface::QUORMod;
namespace SepSupportAC = Interface::ZivozudIzo::ArrayController;
namespace SepSupportHB = Interface::ZivozudIzo::HostBusAdapter;
namespace SepSupportSP = Interface::ZivozudIzo::SEP;
namespace SepSupportSA = Interface::RuvadEzo::SEP;
namespace SepSupportIds = Operations::EnclosureProductIds;

void SetSepSupportText(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

// Every SEP shares one name and id; only its product id and, when given, its firmware revision
// vary. A null revision leaves the attribute unset so the absent case can be tested.
SepSupportDevice MakeSupportSep(const std::string& productId, const char* revision) {
    SepSupportDevice sep(new Schema::SEP("sep", true, "5000C7A100000001"));
    SetSepSupportText(*sep, SepSupportQM::ATTR_NAME_TYPE, SepSupportSP::ATTR_VALUE_TYPE_SEP);
    SetSepSupportText(*sep, SepSupportSP::ATTR_NAME_PRODUCT_ID, productId);
    if (revision != nullptr)
        SetSepSupportText(*sep, SepSupportSP::ATTR_NAME_FIRMWARE_REVISION, revision);
    return sep;
}

// Restores the generic SEP switch whatever a test leaves it at.
struct AnySepFlashMask {
    explicit AnySepFlashMask(bool on) {
        Operations::SetCapabilityMask(Operations::CapabilityMask::ANY_SEP_FLASH, on);
    }
    // Always sets the mask back to true, not to the value it held before the constructor ran.
    ~AnySepFlashMask() {
        Operations::SetCapabilityMask(Operations::CapabilityMask::ANY_SEP_FLASH, true);
    }
};

TEST(SepFlashDecimalVersions, ComparesExactDecimalsNotFloats) {
    struct Row {
        const char* a;
        const char* b;
        int order;
    };
    // By these rows, trailing fraction zeros and leading integer zeros are ignored, fractions
    // compare digit by digit so 1.2 beats 1.19, empty or non-numeric text counts as 0, a leading
    // space and trailing junk are skipped, and a sign is honoured with -0 equal to 0.
    const Row rows[] = {
        {"1.93", "1.94", -1},
        {"1.94", "1.940", 0},
        {"1.94", "1.939", 1},
        {"2", "1.99", 1},
        {"10.0", "9.9", 1},
        {"1.2", "1.19", 1},
        {"0.02", "0.1", -1},
        {"", "0", 0},
        {"abc", "0", 0},
        {"", "0.01", -1},
        {" 1.5x", "1.50", 0},
        {"001.10", "1.1", 0},
        {"-1", "0", -1},
        {"-0", "0", 0},
        {"1.", "1", 0},
        {".5", "0.5", 0},
        // Float would call these equal.
        {"1.0000000001", "1", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        const int order = Operations::CompareDecimalVersions(row.a, row.b);
        // Only the sign of the result is checked, so it is folded to -1, 0 or 1 before comparing.
        EXPECT_EQ(order < 0 ? -1 : (order > 0 ? 1 : 0), row.order);
        // Swapping the arguments must flip the sign, and equal pairs must stay 0.
        const int reverse = Operations::CompareDecimalVersions(row.b, row.a);
        EXPECT_EQ(reverse < 0 ? -1 : (reverse > 0 ? 1 : 0), -row.order);
    }
}

TEST(SepFlashProductTable, KeysLookupAndTheGenericRow) {
    // With the mask off, an unknown product has no table row at all.
    AnySepFlashMask mask(false);
    // A family member is looked up under its canonical id.
    SepSupportDevice member = MakeSupportSep(SepSupportIds::kOrsk1uB, "2.00");
    // The family member's own id maps to the canonical id of its family.
    EXPECT_EQ(Operations::GetSEPFlashProductKey(member), SepSupportIds::kOrsk1uCanonical);

    SepSupportDevice unknown = MakeSupportSep("NO-SUCH-ENCL    ", "2.00");
    EXPECT_EQ(Operations::GetSEPFlashProductKey(unknown), "NO-SUCH-ENCL    ");
    Operations::FlashProductInfo info;
    // Sentinel values: the lookup for an unknown product must leave info untouched, so both must
    // survive it.
    info.mode = 0x55;
    info.waitMs = 7;
    Operations::LookupFlashProductInfo(unknown, info);
    EXPECT_EQ(info.mode, 0x55);
    EXPECT_EQ(info.waitMs, 7u);
    EXPECT_FALSE(Operations::IsFlashableSEPProduct(unknown));
    EXPECT_FALSE(Operations::IsSEPFlashSupported(unknown));

    // Switching the mask on mid-test makes the same unknown device fall back to the generic key
    // and its table row.
    Operations::SetCapabilityMask(Operations::CapabilityMask::ANY_SEP_FLASH, true);
    EXPECT_EQ(Operations::GetSEPFlashProductKey(unknown), "GENERIC SEP     ");
    Operations::LookupFlashProductInfo(unknown, info);
    // The generic row's values, as this test pins them.
    EXPECT_EQ(info.mode, 0xEF);
    EXPECT_EQ(info.transferSize, 0u);
    EXPECT_EQ(info.waitMs, 135000u);
    EXPECT_EQ(info.resetOnFlashError, 0);
    EXPECT_EQ(info.boxOrder, 255);
    EXPECT_TRUE(Operations::IsFlashableSEPProduct(unknown));
    EXPECT_TRUE(Operations::IsResettableSEP(unknown));

    // A product with a row of its own keeps it with the mask on.
    SepSupportDevice mode7 = MakeSupportSep(SepSupportIds::kVeldModule4, nullptr);
    EXPECT_EQ(Operations::GetSEPFlashProductKey(mode7), SepSupportIds::kVeldModule4);
    Operations::LookupFlashProductInfo(mode7, info);
    EXPECT_EQ(info.mode, 7);
    EXPECT_EQ(info.boxOrder, 1);
    // Unlike the generic row, this product is not resettable.
    EXPECT_FALSE(Operations::IsSEPResettable(mode7));

    // Group membership is checked on key strings: the JBOD key is in the reset group, the switch
    // key is in the switch group but not the reset group, and the generic key is not in the switch
    // group.
    EXPECT_TRUE(Operations::IsSEPResetGroupKey(SepSupportIds::kBrunaJbod60));
    EXPECT_FALSE(Operations::IsSEPResetGroupKey(SepSupportIds::kTorlaSwitch6));
    EXPECT_TRUE(Operations::IsSEPSwitchGroupKey(SepSupportIds::kTorlaSwitch6));
    EXPECT_FALSE(Operations::IsSEPSwitchGroupKey("GENERIC SEP     "));
}

TEST(SepFlashMinimumRevision, RowsZeroEqualAndAbsentRevisions) {
    // With the mask on, the unknown product maps to the generic key, which has no minimum row and
    // so passes even without a revision.
    AnySepFlashMask mask(true);
    struct Row {
        const char* product;
        const char* revision; // null: absent
        bool passes;
    };
    const Row rows[] = {
        // No minimum row (the generic key), and a minimum of 0.
        {"NO-SUCH-ENCL    ", nullptr, true},
        {SepSupportIds::kQuennExpander, nullptr, true},
        {SepSupportIds::kQuennExpander, "0.01", true},
        // Minimum 1.2 through the family's canonical id.
        {SepSupportIds::kTarnX41A, "1.20", true},
        {SepSupportIds::kTarnX41A, "1.2", true},
        {SepSupportIds::kTarnX41A, "1.19", false},
        {SepSupportIds::kTarnX41A, "1.3", true},
        {SepSupportIds::kTarnX41A, nullptr, false},
        {SepSupportIds::kTarnX41A, "n/a", false},
    };
    // By these rows, a minimum of 0 passes with no revision, while a real minimum fails on an
    // absent revision and on unreadable text alike.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.product) + " at " + (row.revision ? row.revision : "absent"));
        SepSupportDevice sep = MakeSupportSep(row.product, row.revision);
        EXPECT_EQ(Operations::IsSEPFirmwareAtMinimum(sep), row.passes);
        // For every row here, IsResettableSEP gives the same answer as the minimum check.
        EXPECT_EQ(Operations::IsResettableSEP(sep), row.passes);
    }
}

TEST(SepFlashResetAfterFlash, ModeStatusAndFlashErrorLists) {
    Operations::FlashProductInfo modeE;
    modeE.mode = 0x0E;
    Operations::FlashProductInfo plainEF;
    plainEF.mode = 0xEF;
    // A copy of plainEF, so the only difference is resetOnFlashError.
    Operations::FlashProductInfo resettingEF = plainEF;
    resettingEF.resetOnFlashError = 1;
    const std::string success = SepSupportQM::ATTR_VALUE_STATUS_SUCCESS;
    const std::string flashError = SepSupportQM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR;
    const std::string failed = SepSupportQM::ATTR_VALUE_STATUS_FAILED;

    // Builds a result with the given status and a nested list of returns, one per listed status,
    // stored under ATTR_NAME_OPERATION_RETURN_LIST.
    auto withList = [&](const std::string& status, std::initializer_list<std::string> listed) {
        Core::OperationReturn result(status);
        Common::list<Core::OperationReturn> each;
        for (const std::string& text : listed)
            each.push_back(Core::OperationReturn(text));
        result.SetAttribute(Core::Attribute(SepSupportQM::ATTR_NAME_OPERATION_RETURN_LIST,
                                            Core::AttributeValue(each)));
        return result;
    };

    // Modes 0x0E and 7 do not reset after a successful flash, mode 7 despite resetOnFlashError;
    // mode 0xEF does.
    EXPECT_FALSE(Operations::ShouldResetSEPsAfterFlash(modeE, Core::OperationReturn(success)));
    Operations::FlashProductInfo mode7;
    mode7.mode = 7;
    mode7.resetOnFlashError = 1;
    EXPECT_FALSE(Operations::ShouldResetSEPsAfterFlash(mode7, Core::OperationReturn(success)));
    EXPECT_TRUE(Operations::ShouldResetSEPsAfterFlash(plainEF, Core::OperationReturn(success)));
    // A flash error causes a reset only when resetOnFlashError is set.
    EXPECT_FALSE(Operations::ShouldResetSEPsAfterFlash(plainEF, Core::OperationReturn(flashError)));
    EXPECT_TRUE(
        Operations::ShouldResetSEPsAfterFlash(resettingEF, Core::OperationReturn(flashError)));
    EXPECT_FALSE(Operations::ShouldResetSEPsAfterFlash(resettingEF, Core::OperationReturn(failed)));
    // A failed status with a list counts as a flash error when every listed return is one; a
    // single other status in the list blocks the reset, and an empty list lets it through.
    EXPECT_TRUE(Operations::ShouldResetSEPsAfterFlash(resettingEF,
                                                      withList(failed, {flashError, flashError})));
    EXPECT_FALSE(
        Operations::ShouldResetSEPsAfterFlash(resettingEF, withList(failed, {flashError, failed})));
    EXPECT_TRUE(Operations::ShouldResetSEPsAfterFlash(resettingEF, withList(failed, {})));
    // The list rule still needs resetOnFlashError.
    EXPECT_FALSE(
        Operations::ShouldResetSEPsAfterFlash(plainEF, withList(failed, {flashError, flashError})));
}

// Holds the root made by ModRoot::Create plus the controller and SEP placed below it; sep stays
// null when no SEP product is given.
struct SepFilterTree {
    SepSupportDevice root = Schema::ModRoot::Create();
    SepSupportDevice controller;
    SepSupportDevice sep;
};

// An array controller (or an HBA) with one SEP below it.
SepFilterTree MakeSepFilterTree(bool hba, const char* adapterType, const char* family,
                                const char* version, const char* sepProduct) {
    SepFilterTree tree;
    if (hba) {
        tree.controller = SepSupportDevice(new Schema::HostBusAdapter("h"));
        SetSepSupportText(*tree.controller, SepSupportQM::ATTR_NAME_TYPE,
                          SepSupportHB::ATTR_VALUE_TYPE_HBA);
        // A null adapter type leaves a plain HBA, which the filter treats as not applicable.
        if (adapterType != nullptr)
            SetSepSupportText(*tree.controller, SepSupportHB::ATTR_NAME_ADAPTER_TYPE, adapterType);
    } else {
        tree.controller = SepSupportDevice(new Schema::ArrayController("c", 32, 128, "K"));
        SetSepSupportText(*tree.controller, SepSupportQM::ATTR_NAME_TYPE,
                          SepSupportAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        SetSepSupportText(*tree.controller, SepSupportQM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK");
        // A null family or version leaves that attribute absent, a case the filter test covers.
        if (family != nullptr)
            SetSepSupportText(*tree.controller, SepSupportAC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                              family);
        if (version != nullptr)
            SetSepSupportText(*tree.controller, SepSupportAC::ATTR_NAME_FIRMWARE_VERSION, version);
    }
    tree.root->AddDevice(tree.controller);
    if (sepProduct != nullptr) {
        // Every SEP gets revision 9.00 and is added under the controller.
        tree.sep = MakeSupportSep(sepProduct, "9.00");
        tree.controller->AddDevice(tree.sep);
    }
    return tree;
}

TEST(SepFlashFilter, ControllersHbasAndSeps) {
    // Mask off, so the unknown SEP is not mapped to the generic row and reads as not flashable.
    AnySepFlashMask mask(false);
    const char* const csmi = SepSupportHB::ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA;
    const char* const volstane = SepSupportAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VOLSTANE;
    const char* const brellan = SepSupportAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN;
    const std::string flashable = SepSupportIds::kVeldModule6;
    struct Row {
        const char* what;
        bool hba;
        const char* adapterType;
        const char* family;
        const char* version;
        const char* sepProduct;
        const char* onController; // null: available
        const char* onSep;        // null: available; unused without a SEP
    };
    const char* const notApplicable = SepSupportQM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE;
    const char* const upgrade =
        SepSupportQM::ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE;
    const char* const belowMinimum =
        SepSupportQM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION;
    const char* const notFlashable = SepSupportQM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE;
    // By these rows, a plain HBA is not applicable but a CSMI HBA is. VOLSTANE at 1.93 or without
    // a version needs an upgrade, at 1.94 it passes, and BRELLAN passes without a version. A
    // controller with no SEP or an unknown one reports the below-minimum reason, while the unknown
    // SEP itself is not flashable.
    const Row rows[] = {
        {"plain HBA", true, nullptr, nullptr, nullptr, flashable.c_str(), notApplicable,
         notApplicable},
        {"CSMI HBA", true, csmi, nullptr, nullptr, flashable.c_str(), nullptr, nullptr},
        {"VOLSTANE 1.93", false, nullptr, volstane, "1.93", flashable.c_str(), upgrade, upgrade},
        {"VOLSTANE 1.94", false, nullptr, volstane, "1.94", flashable.c_str(), nullptr, nullptr},
        {"BRELLAN without version", false, nullptr, brellan, nullptr, flashable.c_str(), nullptr,
         nullptr},
        {"VOLSTANE without version", false, nullptr, volstane, nullptr, flashable.c_str(), upgrade,
         upgrade},
        {"no SEP", false, nullptr, brellan, "1.00", nullptr, belowMinimum, nullptr},
        {"unknown SEP", false, nullptr, brellan, "1.00", "NO-SUCH-ENCL    ", belowMinimum,
         notFlashable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SepFilterTree tree =
            MakeSepFilterTree(row.hba, row.adapterType, row.family, row.version, row.sepProduct);
        Operations::WriteFlashSEPFirmwareFilter filter;
        Core::FilterReturn verdict = Core::Filter::Evaluate(filter, tree.controller);
        EXPECT_EQ(verdict.IsAvailable(), row.onController == nullptr);
        // An available verdict carries no reason, so the expected reason is empty in that case.
        EXPECT_EQ(verdict.GetAttribute(SepSupportQM::ATTR_NAME_UNAVAILABLE_REASON),
                  row.onController ? row.onController : "");
        // The SEP is evaluated only when the row built one.
        if (tree.sep) {
            verdict = Core::Filter::Evaluate(filter, tree.sep);
            EXPECT_EQ(verdict.IsAvailable(), row.onSep == nullptr);
            EXPECT_EQ(verdict.GetAttribute(SepSupportQM::ATTR_NAME_UNAVAILABLE_REASON),
                      row.onSep ? row.onSep : "");
        }
    }
    Operations::WriteFlashSEPFirmwareFilter filter;
    // A null device is not applicable.
    EXPECT_EQ(Core::Filter::Evaluate(filter, SepSupportDevice())
                  .GetAttribute(SepSupportQM::ATTR_NAME_UNAVAILABLE_REASON),
              notApplicable);
}

// The names of a node's children (their argument names) and, for each, its
// instances with "*" after the default one.
std::vector<std::string> SepCapabilityOutline(Core::Capability& node) {
    // Each line reads like "name: a b*", one word per instance with * after the default; an
    // instance with an empty value shows as a bare " *", as the file-name line does.
    std::vector<std::string> outline;
    for (auto it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        const std::string name = (*it)->GetAttribute(SepSupportQM::ATTR_NAME_ATTRIBUTE_NAME);
        std::string line = name + ":";
        for (auto in = (*it)->ChildrenBegin(); in != (*it)->ChildrenEnd(); ++in) {
            // An instance holds its value under the child's argument name, not under a fixed
            // attribute.
            line += " " + (*in)->GetAttribute(name);
            if ((*in)->HasAttribute(SepSupportQM::ATTR_NAME_DEFAULT_VALUE))
                line += "*";
        }
        outline.push_back(line);
    }
    return outline;
}

TEST(SepFlashCapabilities, ResetAndHotplugSwitchesOnASep) {
    AnySepFlashMask mask(false);
    // The firmware file argument has one default instance with an empty value.
    const std::string file = std::string(SepSupportSA::ATTR_NAME_FIRMWARE_FILE_NAME) + ": *";
    const std::string reset = std::string(SepSupportSA::ATTR_NAME_RESET_SEP) + ": " +
                              SepSupportSA::ATTR_VALUE_RESET_SEP_TRUE + " " +
                              SepSupportSA::ATTR_VALUE_RESET_SEP_FALSE + "*";
    // Disabling hotplug events defaults to true, while the reset switch defaults to false.
    const std::string hotplug = std::string(SepSupportSA::ATTR_NAME_DISABLE_HOTPLUG_EVENTS) + ": " +
                                SepSupportSA::ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE + "* " +
                                SepSupportSA::ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE;
    struct Row {
        bool hba;
        const char* product;
        std::vector<std::string> outline;
    };
    // By these rows, the reset switch appears for the JBOD product under both kinds of parent, the
    // hotplug switch only under an array controller, and the module product and the unknown one
    // get only the file argument.
    const Row rows[] = {
        {false, SepSupportIds::kBrunaJbod24, {file, reset, hotplug}},
        {true, SepSupportIds::kBrunaJbod24, {file, reset}},
        {false, SepSupportIds::kVeldModule6, {file}},
        {false, "NO-SUCH-ENCL    ", {file}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.product) + (row.hba ? " on an HBA" : ""));
        // Every row uses a CSMI adapter type and BRELLAN 1.00, so only the kind of parent and the
        // SEP product vary.
        SepFilterTree tree = MakeSepFilterTree(
            row.hba, SepSupportHB::ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA,
            SepSupportAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN, "1.00", row.product);
        Operations::WriteFlashSEPFirmware op;
        Common::shared_ptr<Core::Capability> root = op.GetCapabilities(tree.sep);
        // A null tree stops this test before the outline dereferences it.
        ASSERT_TRUE(root);
        EXPECT_EQ(SepCapabilityOutline(*root), row.outline);
    }
}

} // namespace
