// The SEP firmware operation's argument schema on array controllers and host
// bus adapters: which products and SEPs it offers, and that each SEP's
// product is worked out once however many products there are.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/sepflashsupport.h"
#include "projects/RUVADEZO/operations/writeflashsepfirmware.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/enclosureproductids.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"

namespace {

using SepCapsDevice = Common::shared_ptr<Core::Device>;
using SepCapsNode = Common::shared_ptr<Core::Capability>;
namespace SepCapsQM = Interface::QUORMod;
namespace SepCapsAC = Interface::ZivozudIzo::ArrayController;
namespace SepCapsHB = Interface::ZivozudIzo::HostBusAdapter;
namespace SepCapsSP = Interface::ZivozudIzo::SEP;
namespace SepCapsSA = Interface::RuvadEzo::SEP;
namespace SepCapsIds = Operations::EnclosureProductIds;

// Every attribute these tests give a controller or SEP is set through here as text, including the
// product ids with their trailing spaces.
void SepCapsSet(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

// Sets the generic SEP switch for one test and turns it back on after.
struct SepCapsMask {
    // The switch is written at once, so the mask must be built before GetCapabilities or a filter
    // runs. With it off, SEPs whose product is outside the table are not offered; with it on they
    // are, as GenericSepFlashOffersSepsOutsideTheTable checks.
    explicit SepCapsMask(bool on) {
        Operations::SetCapabilityMask(Operations::CapabilityMask::ANY_SEP_FLASH, on);
    }
    // Restores true rather than the value found on entry, so an inner mask ending inside an outer
    // one leaves the switch on. GenericSepFlashOffersSepsOutsideTheTable therefore builds a second
    // mask after its inner scope to turn the switch off again.
    ~SepCapsMask() {
        Operations::SetCapabilityMask(Operations::CapabilityMask::ANY_SEP_FLASH, true);
    }
};

// A SEP's own address on an adapter, by its SAS address text.
std::string SepCapsAddress(const std::string& sas) {
    using namespace Interface::SysMod;
    // SEP addresses differ only through `sas`, so each SEP in a tree needs its own SAS text to get
    // its own address and unique id.
    DeviceAddressLines lines;
    lines[kLineNodePath] = "\\\\.\\Scsi1:";
    lines[kLineProtocol] = "3";
    lines[kLineProtocolAddress] = "CSMI:0:" + sas;
    lines[kLineDeviceKind] = "SEP";
    // The parent line repeats the SEP's own protocol address rather than naming a separate parent.
    lines[kLineParentProtocolAddress] = lines[kLineProtocolAddress];
    return JoinAddress(lines);
}

// A SEP that counts how often something asks for its parent: the canonical
// product id of an "IE "/"EE " SEP walks up from it once per look.
class SepCapsCountingSep : public Schema::SEP {
public:
    // `counter` is held by reference, so the int must outlive every call to HasParent on this SEP.
    SepCapsCountingSep(const std::string& sas, int& counter)
        : Schema::SEP(SepCapsAddress(sas), true, sas), looks(counter) {}
    // Each call is counted before deferring to the base, so `looks` tallies parent lookups, not
    // SEPs; one SEP looked at twice counts 2.
    bool HasParent() override {
        ++looks;
        return Schema::SEP::HasParent();
    }

private:
    int& looks;
};

// One root with a single controller below it. The SEPs the tests add hang from that controller,
// which is what GetCapabilities and the filter are given.
struct SepCapsTree {
    SepCapsDevice root = Schema::ModRoot::Create();
    SepCapsDevice controller;

    // `hba` picks the controller kind: a CSMI host bus adapter, or an array controller with an OK
    // status and a firmware family. The kind changes which switches a product offers (see
    // brunaSwitches).
    explicit SepCapsTree(bool hba) {
        if (hba) {
            controller = SepCapsDevice(new Schema::HostBusAdapter("h"));
            SepCapsSet(*controller, SepCapsQM::ATTR_NAME_TYPE, SepCapsHB::ATTR_VALUE_TYPE_HBA);
            SepCapsSet(*controller, SepCapsHB::ATTR_NAME_ADAPTER_TYPE,
                       SepCapsHB::ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA);
        } else {
            controller = SepCapsDevice(new Schema::ArrayController("c", 32, 128, "K"));
            SepCapsSet(*controller, SepCapsQM::ATTR_NAME_TYPE,
                       SepCapsAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
            SepCapsSet(*controller, SepCapsQM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK");
            SepCapsSet(*controller, SepCapsAC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                       SepCapsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN);
        }
        // The controller joins the root before any SEP is added, so SEPs added later already sit
        // below a rooted controller.
        root->AddDevice(controller);
    }
    // A SEP below the controller; its unique id comes from where it sits.
    SepCapsDevice Add(const std::string& product, const char* revision, const std::string& sas) {
        // The SEP's address, and so its unique id, is built from `sas`; giving two SEPs the same
        // SAS text would put them in the same place.
        SepCapsDevice sep(new Schema::SEP(SepCapsAddress(sas), true, sas));
        // Attributes are set before the SEP is attached, so it is fully described by the time the
        // controller holds it.
        Describe(*sep, product, revision);
        controller->AddDevice(sep);
        return sep;
    }
    // Static, so that SEPs not made by Add, such as the counting SEPs, can be described the same
    // way.
    static void Describe(Core::Device& sep, const std::string& product, const char* revision) {
        SepCapsSet(sep, SepCapsQM::ATTR_NAME_TYPE, SepCapsSP::ATTR_VALUE_TYPE_SEP);
        SepCapsSet(sep, SepCapsSP::ATTR_NAME_PRODUCT_ID, product);
        SepCapsSet(sep, SepCapsSP::ATTR_NAME_FIRMWARE_REVISION, revision);
    }
};

// One line per class below `node`: its argument name, then its values with
// "*" after a default and "!" after a current one, and each value's own
// classes in brackets.
std::vector<std::string> SepCapsOutline(const Core::Capability& node) {
    std::vector<std::string> outline;
    // A node with no classes gives an empty outline, which is how the tests spot a root with
    // nothing to offer.
    for (auto it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        const std::string name = (*it)->GetAttribute(SepCapsQM::ATTR_NAME_ATTRIBUTE_NAME);
        std::string line = name + ":";
        for (auto in = (*it)->ChildrenBegin(); in != (*it)->ChildrenEnd(); ++in) {
            // Each value is read from the attribute named after its class; for example, the
            // product class's values carry their product id under the product-id attribute name.
            line += " " + (*in)->GetAttribute(name);
            if ((*in)->HasAttribute(SepCapsQM::ATTR_NAME_DEFAULT_VALUE))
                line += "*";
            if ((*in)->HasAttribute(SepCapsQM::ATTR_NAME_CURRENT_VALUE))
                line += "!";
            // Recursion only collects the names of a value's nested classes. Of each nested line
            // only the text before ':' is kept, so a Bruna value on an array controller becomes
            // "<product> [<reset>; <hotplug>]" and the nested values are dropped.
            const std::vector<std::string> below = SepCapsOutline(**in);
            if (!below.empty()) {
                line += " [";
                for (std::size_t i = 0; i < below.size(); ++i)
                    line += (i ? "; " : "") + below[i].substr(0, below[i].find(':'));
                line += "]";
            }
        }
        outline.push_back(line);
    }
    return outline;
}

std::string SepCapsIdOf(const SepCapsDevice& sep) {
    return sep->GetAttribute(SepCapsQM::ATTR_NAME_UNIQUE_ID);
}

// Returns the first class whose argument name matches, or an empty pointer when none does; callers
// ASSERT_TRUE on it before use.
SepCapsNode SepCapsClass(const SepCapsNode& root, const char* name) {
    for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it)
        if ((*it)->GetAttribute(SepCapsQM::ATTR_NAME_ATTRIBUTE_NAME) == name)
            return *it;
    return SepCapsNode();
}

TEST(SepFlashCapabilitiesOnControllers, NothingToOfferLeavesAnEmptyRoot) {
    SepCapsMask mask(false);
    for (bool hba : {false, true}) {
        SCOPED_TRACE(hba ? "HBA" : "array controller");
        // A new tree for each kind, so SEPs added for the array controller do not carry over to
        // the adapter.
        SepCapsTree tree(hba);
        Operations::WriteFlashSEPFirmware op;
        // No SEP at all, then only SEPs outside the table.
        EXPECT_TRUE(SepCapsOutline(*op.GetCapabilities(tree.controller)).empty());
        // The two SEPs get different SAS text, so they are two separate SEPs under the controller.
        tree.Add("NO-SUCH-ENCL    ", "1.00", "S1");
        tree.Add("OTHER-ENCL      ", "1.00", "S2");
        EXPECT_TRUE(SepCapsOutline(*op.GetCapabilities(tree.controller)).empty());
    }
}

TEST(SepFlashCapabilitiesOnControllers, ProductsInOrderAndTheSepsThatMayBeFlashed) {
    SepCapsMask mask(false);
    const std::string bruna = SepCapsIds::kBrunaJbod24;
    const std::string veld = SepCapsIds::kVeldModule6;
    const std::string reset = std::string(SepCapsSA::ATTR_NAME_RESET_SEP);
    const std::string hotplug = std::string(SepCapsSA::ATTR_NAME_DISABLE_HOTPLUG_EVENTS);
    // The file-name class is expected to hold a single value with empty text, marked as its
    // default.
    const std::string file = std::string(SepCapsSA::ATTR_NAME_FIRMWARE_FILE_NAME) + ": *";
    // Serial is both default and current, parallel neither: "<name>: <serial>*! <parallel>".
    const std::string flashType = std::string(SepCapsSA::ATTR_NAME_FLASH_TYPE) + ": " +
                                  SepCapsSA::ATTR_VALUE_FLASH_TYPE_SERIAL + "*! " +
                                  SepCapsSA::ATTR_VALUE_FLASH_TYPE_PARALLEL;
    // One value "0", the default; the bounds 0 and 4 are checked below.
    const std::string batch =
        std::string(SepCapsSA::ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE) + ": 0*";
    for (bool hba : {false, true}) {
        SCOPED_TRACE(hba ? "HBA" : "array controller");
        SepCapsTree tree(hba);
        // Added out of product order; one of the two TARN SEPs is below the
        // product's minimum, so that product is not offered, its other SEP
        // is.
        const SepCapsDevice d = tree.Add(veld, "1.00", "D");
        const SepCapsDevice a = tree.Add(bruna, "2.00", "A");
        const SepCapsDevice b = tree.Add(SepCapsIds::kTarnX41A, "1.30", "B");
        // C, the other TARN SEP, is left out of the expected ids altogether, and no TARN product
        // appears in the product line.
        tree.Add(SepCapsIds::kTarnX41B, "1.10", "C");
        const SepCapsDevice e = tree.Add(bruna, "2.00", "E");
        Operations::WriteFlashSEPFirmware op;
        const SepCapsNode root = op.GetCapabilities(tree.controller);
        // Bruna's value carries the reset switch on both kinds, and the hotplug switch only on the
        // array controller.
        const std::string brunaSwitches =
            hba ? "[" + reset + "]" : "[" + reset + "; " + hotplug + "]";
        const std::vector<std::string> expected = {
            std::string(SepCapsSP::ATTR_NAME_PRODUCT_ID) + ": " + bruna + " " + brunaSwitches +
                " " + veld + " UNKNOWN",
            std::string(SepCapsQM::ATTR_NAME_UNIQUE_ID) + ": " + SepCapsIdOf(a) + " " +
                SepCapsIdOf(e) + " " + SepCapsIdOf(b) + " " + SepCapsIdOf(d),
            file,
            batch,
            flashType,
        };
        // Whole vectors are compared, so the order of the classes (products, ids, file, batch,
        // flash type) is checked too.
        EXPECT_EQ(SepCapsOutline(*root), expected);

        // The id class must be described as a device instance with multiple values and a closed
        // range.
        const SepCapsNode ids = SepCapsClass(root, SepCapsQM::ATTR_NAME_UNIQUE_ID);
        ASSERT_TRUE(ids);
        EXPECT_EQ(ids->GetAttribute(SepCapsQM::ATTR_NAME_INSTANCE_TYPE),
                  SepCapsQM::ATTR_VALUE_INSTANCE_TYPE_DEVICE);
        EXPECT_EQ(ids->GetAttribute(SepCapsQM::ATTR_NAME_CARDINALITY),
                  SepCapsQM::ATTR_VALUE_CARDINALITY_MULTIPLE);
        EXPECT_EQ(ids->GetAttribute(SepCapsQM::ATTR_NAME_INSTANCE_RANGE),
                  SepCapsQM::ATTR_VALUE_INSTANCE_RANGE_CLOSED);
        const SepCapsNode most =
            SepCapsClass(root, SepCapsSA::ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE);
        ASSERT_TRUE(most);
        // The bounds are read as text, so "4" and "0" must match exactly; the default 0 sits at
        // the bottom of the range.
        EXPECT_EQ(most->GetAttribute(SepCapsQM::ATTR_NAME_MAXIMUM_VALUE), "4");
        EXPECT_EQ(most->GetAttribute(SepCapsQM::ATTR_NAME_MINIMUM_VALUE), "0");
    }
}

TEST(SepFlashCapabilitiesOnControllers, GenericSepFlashOffersSepsOutsideTheTable) {
    // No mask is set before the tree is built; the switch is set explicitly just before each
    // GetCapabilities call that depends on it.
    SepCapsTree tree(false);
    const SepCapsDevice g1 = tree.Add("NO-SUCH-ENCL    ", "0.10", "G1");
    const SepCapsDevice g2 = tree.Add("NO-SUCH-ENCL    ", "0.20", "G2");
    Operations::WriteFlashSEPFirmware op;
    {
        SepCapsMask mask(true);
        const std::vector<std::string> outline =
            SepCapsOutline(*op.GetCapabilities(tree.controller));
        // Five classes, the same count as in the table case.
        ASSERT_EQ(outline.size(), 5u);
        // The product keeps its own id; the generic row only lets it pass.
        EXPECT_EQ(outline[0],
                  std::string(SepCapsSP::ATTR_NAME_PRODUCT_ID) + ": NO-SUCH-ENCL     UNKNOWN");
        // Both SEPs are offered although their revisions are 0.10 and 0.20, so no minimum revision
        // kept them out.
        EXPECT_EQ(outline[1], std::string(SepCapsQM::ATTR_NAME_UNIQUE_ID) + ": " + SepCapsIdOf(g1) +
                                  " " + SepCapsIdOf(g2));
    }
    // The inner mask's destructor turned the switch back on, so it is turned off again here. The
    // same op then gives an empty outline, so its answer follows the switch at each call.
    SepCapsMask off(false);
    EXPECT_TRUE(SepCapsOutline(*op.GetCapabilities(tree.controller)).empty());
}

TEST(SepFlashCapabilitiesOnControllers, EachSepIsLookedAtOnce) {
    SepCapsMask mask(false);
    SepCapsTree tree(false);
    // Their canonical ids come from the controller's family.
    SepCapsSet(*tree.controller, SepCapsAC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
               SepCapsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN);
    SepCapsSet(*tree.controller, SepCapsAC::ATTR_NAME_CONTROLLER_NAME, "ctl");
    SepCapsSet(*tree.controller, SepCapsAC::ATTR_NAME_FIRMWARE_VERSION, "9.00");
    // Declared before the SEPs, which keep a reference to it.
    int looks = 0;
    const int kSeps = 12;
    for (int i = 0; i < kSeps; ++i) {
        const std::string id = "W" + std::to_string(i);
        SepCapsDevice sep(new SepCapsCountingSep(id, looks));
        // An odd i gives an IE product and an even i an EE one: six SEPs of each.
        SepCapsTree::Describe(*sep, i % 2 ? "IE 12-BAY      " : "EE 25-BAY      ", "1.00");
        tree.controller->AddDevice(sep);
    }
    Operations::WriteFlashSEPFirmware op;
    // Zeroed again so that only lookups made during GetCapabilities are counted, whatever building
    // the tree did.
    looks = 0;
    const SepCapsNode root = op.GetCapabilities(tree.controller);
    // Twelve lookups for twelve SEPs, one each, although every SEP feeds both the product list and
    // the id list.
    EXPECT_EQ(looks, kSeps);
    const SepCapsNode products = SepCapsClass(root, SepCapsSP::ATTR_NAME_PRODUCT_ID);
    ASSERT_TRUE(products);
    // The twelve SEPs collapse to two canonical products, the external one first, then UNKNOWN.
    EXPECT_EQ(SepCapsOutline(*root)[0], std::string(SepCapsSP::ATTR_NAME_PRODUCT_ID) + ": " +
                                            SepCapsIds::kCanonicalExternal + " " +
                                            SepCapsIds::kCanonicalInternal + " UNKNOWN");

    // The controller's filter needs one SEP that passes and stops there.
    looks = 0;
    // The filter should look at one SEP only: W0, an EE SEP, passes, so the other eleven are never
    // looked at.
    Operations::WriteFlashSEPFirmwareFilter filter;
    EXPECT_TRUE(Core::Filter::Evaluate(filter, tree.controller).IsAvailable());
    EXPECT_EQ(looks, 1);
}

// The controller's filter looks past SEPs that cannot be flashed to a later
// one that can, and refuses the controller when none can.
TEST(SepFlashCapabilitiesOnControllers, FilterLooksPastSepsThatCannotBeFlashed) {
    SepCapsMask mask(false);
    // The first list puts a SEP outside the table before an IE SEP that passes; the second holds
    // two SEPs outside the table.
    const std::vector<std::string> refusedFirst = {"NO-SUCH-ENCL    ", "IE 12-BAY      "};
    const std::vector<std::string> noneFlashable = {"NO-SUCH-ENCL    ", "NOR-THIS-ENCL   "};
    for (const std::vector<std::string>& products : {refusedFirst, noneFlashable}) {
        SepCapsTree tree(false);
        // A new tree for each list, and the controller gets the family that gives IE SEPs their
        // canonical id.
        SepCapsSet(*tree.controller, SepCapsAC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                   SepCapsAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN);
        SepCapsSet(*tree.controller, SepCapsAC::ATTR_NAME_CONTROLLER_NAME, "ctl");
        SepCapsSet(*tree.controller, SepCapsAC::ATTR_NAME_FIRMWARE_VERSION, "9.00");
        for (std::size_t i = 0; i < products.size(); ++i) {
            tree.Add(products[i], "1.00", "V" + std::to_string(i));
        }
        Operations::WriteFlashSEPFirmwareFilter filter;
        const Core::FilterReturn verdict = Core::Filter::Evaluate(filter, tree.controller);
        // Only the first list should be offered.
        const bool offered = products == refusedFirst;
        EXPECT_EQ(verdict.IsAvailable(), offered);
        if (!offered) {
            // With no SEP passing, the expected reason is the below-minimum-revision one.
            EXPECT_EQ(verdict.GetAttribute(SepCapsQM::ATTR_NAME_UNAVAILABLE_REASON),
                      SepCapsQM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION);
        }
    }
}

} // namespace
