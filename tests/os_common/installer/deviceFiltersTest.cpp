/*
 * Tests each device filter on its own and then the FlashableFinder that chains them. Every test
 * builds a small device tree with TreeBuilder over a TestStorageApi and sets device attributes by
 * id. It then asks a filter whether it refuses a device and, in the two-argument form, whether the
 * refusal reaches the subtree. Component and task XML are built as strings and parsed into the
 * handlers that the support and restriction filters read. The finder tests check which ids each
 * filter recorded as filtered or passed, and what the tree and list forms return.
 */
#include "os_common/installer/flashableFinder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../fixtures/installerFiles.h"
#include "../../fixtures/testDevices.h"
#include "deviceFilterFixtures.h"
#include "os_common/installer/installer.h"
#include "os_common/xml/file/componentXmlHandler.h"
#include "os_common/xml/file/taskXmlHandler.h"

using Corvane::Installer;
using filtertest::idsOf;

namespace {

// A component file whose support rules are the given sw_keys_and groups.
std::string filterRulesComponent(const std::vector<std::pair<std::string, std::string>>& rules) {
    // Each pair becomes its own sw_keys_and group holding one sw_key, so the rules are
    // alternatives; {{"DRV-1", "sas"}} gives a single group naming DRV-1 with the path "sas".
    std::string keys = "  <sw_keys>\n";
    for (const auto& rule : rules) {
        keys += "    <sw_keys_and>\n      <sw_key name=\"" + rule.first +
                "\">\n        <sw_key_expectedpath>" + rule.second +
                "</sw_key_expectedpath>\n      </sw_key>\n    </sw_keys_and>\n";
    }
    keys += "  </sw_keys>\n";
    std::string text = installertest::validComponentXml();
    // The block to replace runs from the opening sw_keys tag through the closing tag and its
    // newline. Both markers must be in the valid component, or find returns npos.
    const std::size_t from = text.find("  <sw_keys>");
    const std::size_t to = text.find("</sw_keys>\n") + std::string("</sw_keys>\n").size();
    // With no rules the whole block goes rather than being left empty, which is the case the
    // no-rules test needs.
    text.replace(from, to - from, rules.empty() ? std::string() : keys);
    return text;
}

// The dependencies text is put in raw just before the closing task tag, so it must close its own
// elements; an empty string gives a task with only the online install capability.
std::string filterTaskWith(const std::string& dependencies) {
    return "<task>\n  <installation><install><install_caps online=\"yes\"/></install>"
           "</installation>\n" +
           dependencies + "</task>\n";
}

// Refuses the devices it names; names ending in "*" take their subtree too.
class FilterByName : public FilterInterface {
public:
    explicit FilterByName(std::set<std::string> names) : names(std::move(names)) {}
    std::string toString() const override { return "named"; }
    using FilterInterface::isFiltered;
    bool isFiltered(hal::DeviceBase* device, bool& recursive) override {
        // The starred form is checked first, so "A*" refuses A and sets recursive. A plain match
        // returns true and leaves recursive as the caller set it.
        if (names.count(device->getId() + "*") != 0) {
            recursive = true;
            return true;
        }
        return names.count(device->getId()) != 0;
    }
    std::set<std::string> names;
};

} // namespace

// Only a SAS drive of another vendor is refused; SATA and NVMe drives of another vendor pass, as
// do the controller and the drive keeping the fixture's vendor. The unreachable node is refused,
// and no case sets recursive.
TEST(DeviceFilters, VendorRule) {
    devicetest::TestStorageApi api;
    hal::FlashDeviceBase root("", nullptr);
    filtertest::TreeBuilder tree(api, root, true);
    hal::DeviceBase* controller = tree.controller("C", "CTRL-7");
    hal::DeviceBase* sasOwn = tree.disk("sas-own", filtertest::sas, "M", controller);
    hal::DeviceBase* sasOther = tree.disk("sas-other", filtertest::sas, "M", controller);
    hal::DeviceBase* sataOther = tree.disk("sata-other", filtertest::sata, "M", controller);
    hal::DeviceBase* nvmeOther = tree.disk("nvme-other", filtertest::nvme, "M", controller);
    hal::DeviceBase* unreachable = tree.unreachable("U", nullptr);
    // sas-own is not in this list, so it keeps the vendor the fixture gives it.
    for (const char* id : {"sas-other", "sata-other", "nvme-other"}) {
        api.set(id, "PhysicalDriveAttrVendor", "SOMEONE ELSE");
    }
    Installer::DeviceVendorFilter vendor;
    const struct {
        hal::DeviceBase* device;
        bool refused;
    } cases[] = {{controller, false}, {sasOwn, false},    {sasOther, true},
                 {sataOther, false},  {nvmeOther, false}, {unreachable, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.refused, vendor.isFiltered(c.device)) << c.device->getId();
        bool recursive = false;
        // The two-argument call is made only to read the flag; its result is checked by the
        // one-argument call above.
        vendor.isFiltered(c.device, recursive);
        EXPECT_FALSE(recursive);
    }
    EXPECT_EQ("Non-QJ devices require /force on command-line", vendor.toString());
}

// For SAS drives only levels 4 to 7 pass, and a level out of range, non-numeric or empty is
// refused. SATA and NVMe drives pass whatever their level, a controller passes, and an unreachable
// node is refused.
TEST(DeviceFilters, SpcLevelOfSasDrives) {
    devicetest::TestStorageApi api;
    hal::FlashDeviceBase root("", nullptr);
    filtertest::TreeBuilder tree(api, root, true);
    Corvane::SpecFilter spcLevel;
    const struct {
        const char* level;
        std::int32_t interfaceClass;
        bool refused;
    } cases[] = {{"4", filtertest::sas, false},  {"5", filtertest::sas, false},
                 {"6", filtertest::sas, false},  {"7", filtertest::sas, false},
                 {"3", filtertest::sas, true},   {"8", filtertest::sas, true},
                 {"XY", filtertest::sas, true},  {"", filtertest::sas, true},
                 {"3", filtertest::sata, false}, {"XY", filtertest::nvme, false}};
    int n = 0;
    for (const auto& c : cases) {
        // A new id per case keeps each disk a separate node, so the attribute set next belongs to
        // that disk alone.
        const std::string id = "D" + std::to_string(n++);
        hal::DeviceBase* disk = tree.disk(id, c.interfaceClass, "M", nullptr);
        api.set(id, "PhysicalDriveAttrSPCRev", c.level);
        EXPECT_EQ(c.refused, spcLevel.isFiltered(disk)) << c.level << " class " << c.interfaceClass;
    }
    EXPECT_FALSE(spcLevel.isFiltered(tree.controller("C", "P")));
    EXPECT_TRUE(spcLevel.isFiltered(tree.unreachable("U", nullptr)));
}

// Only the last four characters of a revision are compared: "QJDXAB12" and the installer's
// "12AB12" both end in "AB12", so rewrite refuses that drive. Another vendor's drive and an
// unreachable node are refused by neither rule.
TEST(DeviceFilters, FirmwareRulesCompareDriveRevisionsByTheirLastFourCharacters) {
    installertest::WorkingFolder folder("filters-firmware");
    devicetest::TestStorageApi api;
    filtertest::RecordingLogger logger;
    // The second argument is the version the drive revisions below are held against.
    filtertest::TestInstaller installer(&logger, "12AB12");
    filtertest::TreeBuilder tree(api, installer.getRootDevice(), false);
    // Both filters read the installer's component handler, so they judge against the same version.
    Installer::RewriteFilter rewrite(&installer.getComponentXmlHandler(), ".");
    Installer::DowngradeFilter downgrade(&installer.getComponentXmlHandler(), ".");
    const struct {
        const char* firmware;
        bool otherVendor;
        bool rewriteRefuses;
        bool downgradeRefuses;
    } cases[] = {
        // Eight and six characters that end alike are the same version.
        {"QJDXAB12", false, true, false},
        {"AB13", false, false, true},
        {"AB11", false, false, false},
        {"B12", false, false, true},
        // Another vendor's drive is never refused by these rules.
        {"AB12", true, false, false},
        {"ZZ99", true, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "D" + std::to_string(n++);
        filtertest::Disk* disk = tree.disk(id, filtertest::sas, "M", nullptr);
        // The firmware field is set directly on the fixture disk rather than through the storage
        // API.
        disk->firmware = c.firmware;
        if (c.otherVendor) {
            api.set(id, "PhysicalDriveAttrVendor", "OTHER");
        }
        EXPECT_EQ(c.rewriteRefuses, rewrite.isFiltered(disk)) << c.firmware;
        EXPECT_EQ(c.downgradeRefuses, downgrade.isFiltered(disk)) << c.firmware;
    }
    hal::DeviceBase* unreachable = tree.unreachable("U", nullptr);
    EXPECT_FALSE(rewrite.isFiltered(unreachable));
    EXPECT_FALSE(downgrade.isFiltered(unreachable));
    // The numbers decide, as in the discovery file, not the bytes: a letter
    // revision is later than any digit one, 10.0 is later than 9.50.
    EXPECT_TRUE(downgrade.compare(QJDriveVersion("QJ51"), QJDriveVersion("QJD9")));
    EXPECT_FALSE(downgrade.compare(QJDriveVersion("QJD9"), QJDriveVersion("QJ51")));
    EXPECT_FALSE(downgrade.compare(SimpleVersion("9.50"), SimpleVersion("10.0")));
    EXPECT_TRUE(downgrade.compare(SimpleVersion("10.0"), SimpleVersion("9.50")));
    // For the rewrite filter, "1.2" and "1.2.0" compare as the same version.
    EXPECT_TRUE(rewrite.compare(SimpleVersion("1.2"), SimpleVersion("1.2.0")));
}

// Matching differs by device kind. Controller and SEP product ids match whatever their case, while
// a drive's must match exactly ("drv-1" is refused). A drive also needs the rule's path to match
// its interface, a non-4Kn format, and a controller that is not an excluded model.
TEST(DeviceFilters, SupportRules) {
    devicetest::TestStorageApi api;
    hal::FlashDeviceBase root("", nullptr);
    filtertest::TreeBuilder tree(api, root, true);
    Corvane::ComponentXmlHandler component;
    // Paths are given with mixed-case prefixes and one bare path; toString shows that each rule
    // keeps only its last path segment in lower case, or the bare path as it stands.
    component.parseString(filterRulesComponent({{"CTRL-7", "firmware:sd:ctrl"},
                                                {"sep-9", "Firmware:SD:sep"},
                                                {"DRV-1", "FIRMWARE:SD:sas"},
                                                {"DRV-2", "nvme"}})
                              .c_str());
    Corvane::SupportFilter support(component);
    EXPECT_EQ("Requires ANY of Model/Type: CTRL-7/ctrl,sep-9/sep,DRV-1/sas,DRV-2/nvme",
              support.toString());

    hal::DeviceBase* plain = tree.controller("C0", "ctrl-7");
    hal::DeviceBase* tessaro = tree.controller("C1", "X", "Array Ctrl: Tessaro 8i");
    // This market name names the second excluded model, so drives below it are refused like those
    // below the Tessaro controller.
    hal::DeviceBase* invented = tree.controller("C2", "X", "Array Ctrl: KSV-7410X U160/m");
    // "Q in Slot 1": too short to hold a model at all.
    hal::DeviceBase* terse = tree.controller("C3", "X", "Q");
    const struct {
        const char* name;
        hal::DeviceBase* device;
        bool supported;
    } cases[] = {
        {"controller, product id in another case", plain, true},
        {"SEP, product id in another case", tree.sep("S0", "SEP-9", plain), true},
        {"SEP without product id", tree.sep("S1", "", plain), false},
        {"SAS drive", tree.disk("D0", filtertest::sas, "DRV-1", plain), true},
        {"SATA drive, path not in the interface", tree.disk("D1", filtertest::sata, "DRV-1", plain),
         false},
        {"product id differs in case", tree.disk("D2", filtertest::sas, "drv-1", plain), false},
        {"non-array NVMe drive",
         tree.disk("D3", filtertest::nvme, "DRV-2", plain, "NonRavelinDriveAttrNameType"), true},
        {"drive with 4 KiB sectors",
         tree.disk("D4", filtertest::sas, "DRV-1", plain, "PhysicalDrive4knAttrNameType"), false},
        {"behind a Tessaro controller", tree.disk("D5", filtertest::sas, "DRV-1", tessaro), false},
        {"behind the other excluded model", tree.disk("D6", filtertest::sas, "DRV-1", invented),
         false},
        {"controller description too short", tree.disk("D7", filtertest::sas, "DRV-1", terse),
         true},
        {"no controller node", tree.disk("D8", filtertest::sas, "DRV-1", nullptr), true},
        {"enclosure-less other device", tree.other("O1", nullptr), false},
        {"unreachable", tree.unreachable("U1", nullptr), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!c.supported, support.isFiltered(c.device)) << c.name;
    }

    // A drive of no known class answers with its interface attribute.
    hal::DeviceBase* odd = tree.disk("D9", filtertest::otherInterface, "DRV-1", plain);
    api.set("D9", "PhysicalDriveAttrInterface", "ATTR_VALUE_INTERFACE_SAS_HDD");
    EXPECT_FALSE(support.isFiltered(odd));
}

// The model begins at the 13th character of the description ("Array Ctrl: "
// is 12) and must carry the whole excluded name, up to its last character.
TEST(DeviceFilters, ExcludedControllerModelsMatchUpToTheirLastCharacter) {
    devicetest::TestStorageApi api;
    hal::FlashDeviceBase root("", nullptr);
    filtertest::TreeBuilder tree(api, root, true);
    Corvane::ComponentXmlHandler component;
    component.parseString(filterRulesComponent({{"DRV-1", "sas"}}).c_str());
    Corvane::SupportFilter support(component);

    // The match is case-sensitive and anchored at the 13th character. "Tessaro8i" and a name with
    // trailing text are still excluded, while a shorter name, a changed letter, an extra leading
    // space or "/M" for "/m" are not.
    const struct {
        const char* marketName;
        bool excluded;
    } cases[] = {
        {"Array Ctrl: Tessaro", true},           {"Array Ctrl: Tessaro8i", true},
        {"Array Ctrl: Tessar", false},           {"Array Ctrl: Tessarx", false},
        {"Array Ctrl:  Tessaro", false},         {"Array Ctrl: KSV-7410X U160/m", true},
        {"Array Ctrl: KSV-7410X U160/mx", true}, {"Array Ctrl: KSV-7410X U160/", false},
        {"Array Ctrl: KSV-7410X U160/M", false}, {"Array Ctrl: KSV-7410X U160", false},
    };
    int index = 0;
    for (const auto& c : cases) {
        // The same suffix ties each drive to its own controller, so each case checks one
        // description.
        const std::string suffix = std::to_string(index++);
        hal::DeviceBase* controller = tree.controller("C" + suffix, "X", c.marketName);
        hal::DeviceBase* drive = tree.disk("D" + suffix, filtertest::sas, "DRV-1", controller);
        EXPECT_EQ(c.excluded, support.isFiltered(drive)) << c.marketName;
    }
}

// With no rules the filter has nothing to require: its requirement list and text are empty, and it
// refuses even a controller the rules elsewhere accept.
TEST(DeviceFilters, WithoutSupportRulesNothingIsSupported) {
    devicetest::TestStorageApi api;
    hal::FlashDeviceBase root("", nullptr);
    filtertest::TreeBuilder tree(api, root, true);
    Corvane::ComponentXmlHandler component;
    // The handler's own parse insists on support rules; the filter must
    // still cope with a file that has none.
    component.Xml::XmlHandlerBase::parseString(filterRulesComponent({}).c_str());
    Corvane::SupportFilter support(component);
    EXPECT_TRUE(support.getRequirements().empty());
    EXPECT_EQ("", support.toString());
    EXPECT_TRUE(support.isFiltered(tree.controller("C", "CTRL-7")));
}

TEST(DeviceFilters, ExampleRulesExpectAPathNoDriveInterfaceNames) {
    // The example component asks for the path "hdd"; drives name their
    // interface "SAS", "SATA" or "NVME".
    devicetest::TestStorageApi api;
    hal::FlashDeviceBase root("", nullptr);
    filtertest::TreeBuilder tree(api, root, true);
    Corvane::ComponentXmlHandler component;
    component.parseString(filterRulesComponent({{"EX0900JFAKE", "firmware:sd:hdd"}}).c_str());
    Corvane::SupportFilter support(component);
    // Each class would be accepted by a rule with its own path; "hdd" matches none, so every drive
    // is refused despite its matching model.
    for (std::int32_t interfaceClass : {filtertest::sas, filtertest::sata, filtertest::nvme}) {
        // The interface class value is used only to give each drive a distinct id.
        const std::string id = "D" + std::to_string(interfaceClass);
        EXPECT_TRUE(support.isFiltered(tree.disk(id, interfaceClass, "EX0900JFAKE", nullptr)));
    }
}

// A plain term refuses a matching drive; a recursive term also sets the flag, and a defer term
// accepts it but changes its flash mode. The drive whose only mode is Immediate is refused by
// every term, the defer term included. The drive without an SPC level never matches the
// expression.
TEST(DeviceFilters, RestrictionTerms) {
    devicetest::TestStorageApi api;
    hal::FlashDeviceBase root("", nullptr);
    filtertest::TreeBuilder tree(api, root, true);
    filtertest::Disk* level5 = tree.disk("D5", filtertest::sas, "M", nullptr);
    api.set("D5", "PhysicalDriveAttrSPCRev", "5");
    filtertest::Disk* level6 = tree.disk("D6", filtertest::sas, "M", nullptr);
    filtertest::Disk* level5Immediate = tree.disk("E5", filtertest::sas, "M", nullptr);
    api.set("E5", "PhysicalDriveAttrSPCRev", "5");
    level5Immediate->modes = {hal::FlashDeviceBase::Immediate};

    const std::string test = "operator=\"eq\" lhs=\"device:PhysicalDriveAttrSPCRev\" rhs=\"5\"";
    const struct {
        const char* name;
        std::string dependencies;
        bool refused5;
        bool recursive5;
        std::int32_t mode5;
        bool refusedImmediateOnly;
    } cases[] = {
        {"no restriction", "", false, false, 2, false},
        {"plain term", "<dependencies><restrictions><expr " + test + "/></restrictions>", true,
         false, 2, true},
        {"subtree term",
         "<dependencies><restrictions><expr-recursive " + test + "/></restrictions>", true, true, 2,
         true},
        {"defer term", "<dependencies><restrictions><expr-defer " + test + "/></restrictions>",
         false, false, 1, true},
    };
    for (const auto& c : cases) {
        // The defer case changes this drive's mode, so each case starts it again at NotChosen and
        // the mode read below reflects only that case's filter call.
        level5->setFlashMode(hal::FlashDeviceBase::NotChosen);
        std::string dependencies = c.dependencies;
        // The description and the closing tag are added only when a restrictions block is present;
        // toString returns that description, and an empty string without one.
        if (!dependencies.empty()) {
            dependencies += "<description>Only SPC-3 drives</description></dependencies>\n";
        }
        // A fresh handler and filter per case keep one case's terms from reaching the next.
        Corvane::TaskXmlHandler task;
        task.parseString(filterTaskWith(dependencies).c_str());
        Corvane::RestrictionFilter restriction(task);
        bool recursive = false;
        EXPECT_EQ(c.refused5, restriction.isFiltered(level5, recursive)) << c.name;
        EXPECT_EQ(c.recursive5, recursive) << c.name;
        EXPECT_EQ(c.mode5, level5->getFlashMode()) << c.name;
        // The flag is only ever set, never cleared, by isFiltered, so it is reset before each call
        // that is checked.
        recursive = false;
        EXPECT_FALSE(restriction.isFiltered(level6, recursive)) << c.name;
        EXPECT_FALSE(recursive) << c.name;
        EXPECT_EQ(c.refusedImmediateOnly, restriction.isFiltered(level5Immediate)) << c.name;
        EXPECT_EQ(dependencies.empty() ? "" : "Only SPC-3 drives", restriction.toString());
    }
}

// A device in bad status is refused with its subtree, and so is a device below a bad parent. A
// device that is itself fine but has a bad associate is refused without reaching its subtree.
TEST(DeviceFilters, StatusRule) {
    devicetest::TestStorageApi api;
    hal::FlashDeviceBase root("", nullptr);
    filtertest::TreeBuilder tree(api, root, true);
    Corvane::StatusFilter status;
    hal::DeviceBase* good = tree.controller("C0", "P");
    hal::DeviceBase* bad = tree.controller("C1", "P");
    tree.setBadStatus(bad);
    hal::DeviceBase* belowBad = tree.disk("D1", filtertest::sas, "M", bad);
    hal::DeviceBase* withBadAssociate = tree.disk("D2", filtertest::sas, "M", good);
    hal::DeviceBase* badDrive = tree.disk("D3", filtertest::sas, "M", good);
    tree.setBadStatus(badDrive);
    withBadAssociate->addAssociate(badDrive);

    bool recursive = false;
    EXPECT_FALSE(status.isFiltered(good, recursive));
    EXPECT_FALSE(recursive);
    EXPECT_TRUE(status.isFiltered(bad, recursive));
    EXPECT_TRUE(recursive);
    recursive = false;
    EXPECT_TRUE(status.isFiltered(belowBad, recursive));
    EXPECT_TRUE(recursive);
    recursive = false;
    EXPECT_TRUE(status.isFiltered(withBadAssociate, recursive));
    EXPECT_FALSE(recursive);
}

TEST(FlashableFinder, TreeFormCutsRefusedSubtrees) {
    devicetest::TestStorageApi api;
    hal::FlashDeviceBase root("", nullptr);
    // The tree's clean-up goes by id and takes the root's: a node without an
    // id stays the test's to free.
    std::unique_ptr<filtertest::Other> nameless(new filtertest::Other("", &api, "1.00"));
    filtertest::TreeBuilder tree(api, root, true);
    hal::DeviceBase* a = tree.controller("A", "P");
    tree.disk("A1", filtertest::sas, "M", a);
    tree.disk("A2", filtertest::sas, "M", a);
    hal::DeviceBase* b = tree.controller("B", "P");
    tree.disk("B1", filtertest::sas, "M", b);
    hal::DeviceBase* unreachable = tree.unreachable("U", nullptr);
    tree.disk("U1", filtertest::sas, "M", unreachable);
    b->addChild(nameless.get());
    tree.disk("N1", filtertest::sas, "M", nameless.get());
    tree.setBadStatus(a);

    Corvane::StatusFilter status;
    FilterByName byName({"B1"});
    FlashableFinder finder;
    finder.addFilter(&status);
    finder.addFilter(&byName);
    // Of all nodes only B passes both filters. A is cut with its drives for bad status, B1 is
    // refused by name, and U, the nameless node and their children are refused by the status
    // filter.
    EXPECT_EQ((std::set<std::string>{"B"}), idsOf(finder.findTree(&root)));
    // The bad controller takes its drives along; a node that cannot be
    // accepted takes its subtree; the root is refused, its children walked.
    EXPECT_EQ((std::set<std::string>{"", "A", "A1", "A2", "N1", "U", "U1"}),
              idsOf(status.getFiltered()));
    EXPECT_EQ((std::set<std::string>{"B", "B1"}), idsOf(status.getPassed()));
    // A, A1 and A2 are missing from the second filter's list because the status filter's recursive
    // refusal cut them before it ran.
    EXPECT_EQ((std::set<std::string>{"", "B1", "N1", "U", "U1"}), idsOf(byName.getFiltered()));

    FlashableFinder unfiltered;
    // With no filters the tree form returns every node, the root and the nameless node included.
    EXPECT_EQ((std::set<std::string>{"", "A", "A1", "A2", "B", "B1", "N1", "U", "U1"}),
              idsOf(unfiltered.findTree(&root)));
}

TEST(FlashableFinder, ARecursiveRefusalOnlyCutsWhatIsBelow) {
    devicetest::TestStorageApi api;
    hal::FlashDeviceBase root("", nullptr);
    filtertest::TreeBuilder tree(api, root, true);
    hal::DeviceBase* a = tree.controller("A", "P");
    tree.disk("A1", filtertest::sas, "M", a);
    hal::DeviceBase* b = tree.controller("B", "P");
    tree.disk("B1", filtertest::sas, "M", b);
    FilterByName byName({"A*", "B"});
    FlashableFinder finder;
    finder.addFilter(&byName);
    // "A*" cuts A with A1, while "B" refuses only B, so B1 is still walked and returned.
    EXPECT_EQ((std::set<std::string>{"B1"}), idsOf(finder.findTree(&root)));
}

TEST(FlashableFinder, ListFormKeepsWhatNoFilterRefused) {
    devicetest::TestStorageApi api;
    hal::FlashDeviceBase root("", nullptr);
    filtertest::TreeBuilder tree(api, root, true);
    const hal::DeviceSet devices = {tree.controller("A", "P"), tree.controller("B", "P"),
                                    tree.controller("C", "P"), tree.unreachable("U", nullptr)};
    FilterByName first({"A"});
    FilterByName second({"B"});
    FlashableFinder finder;
    // With no filters the list form returns its input unchanged.
    EXPECT_EQ(devices, finder.find(devices));
    finder.addFilter(&first);
    finder.addFilter(&second);
    EXPECT_EQ((std::set<std::string>{"C"}), idsOf(finder.find(devices)));
    // U is in the first filter's refused list though that filter names only A, so an unreachable
    // device is refused without the filter's own rule. B passes the first filter and is refused
    // only by the second.
    EXPECT_EQ((std::set<std::string>{"A", "U"}), idsOf(first.getFiltered()));
    EXPECT_EQ((std::set<std::string>{"B", "C"}), idsOf(first.getPassed()));
}

TEST(FlashableFinder, NullFilterAndNullRootAreRefused) {
    FlashableFinder finder;
    try {
        finder.addFilter(nullptr);
        ADD_FAILURE() << "null filter added";
    } catch (const FlashableFinder::NullFilterException& error) {
        EXPECT_EQ("Invalid NULL pointer to filter", error.getMessage());
        EXPECT_NE(std::string::npos, error.getFile().find("flashableFinder"));
        // The null-filter error carries exit status 0.
        EXPECT_EQ(0, error.getExitStatus());
    }
    try {
        finder.findTree(nullptr);
        ADD_FAILURE() << "null root walked";
    } catch (const FlashableFinder::InvalidNullDeviceNodeException& error) {
        EXPECT_EQ("Null pointer to DeviceTreeNode", error.getMessage());
        EXPECT_NE(std::string::npos, error.getFile().find("flashableFinder"));
    }
    Corvane::StatusFilter status;
    // Passing null to accept or descend returns false instead of throwing, unlike the two calls
    // above.
    EXPECT_FALSE(finder.accept(&status, nullptr));
    EXPECT_FALSE(finder.descend(nullptr, nullptr));
}
