#include "os_common/xml/xmlBooleanExpression.h"
#include "os_common/xml/xmlDeviceMatcher.h"
#include "os_common/xml/xmlHandlerParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../fixtures/testDevices.h"

namespace {

using Xml::XmlBooleanExpression;
using Xml::XmlDeviceMatcher;
using Xml::XmlHandlerElement;
using Malformed = XmlBooleanExpression::MalformedExpressionException;

struct Tree {
    XmlHandlerElement root{"", ""};
    explicit Tree(const std::string& text) {
        Xml::XmlHandlerParser parser;
        parser.parse(text, root);
    }
    ~Tree() { root.clear(); }
};

// What evaluating a snippet gave: "true", "false", or the detail of the
// exception it raised.
template <class Expression> std::string outcome(const std::string& text) {
    Tree tree(text);
    Expression expression(&tree.root);
    try {
        return expression.evaluate() ? "true" : "false";
    } catch (const Malformed& error) {
        EXPECT_EQ("malformed XML expression tag detected", error.getMessage());
        return error.getDetail();
    }
}

struct Case {
    const char* xml;
    const char* expected; // "true", "false" or the start of the detail
};

TEST(XmlBooleanExpressionTest, SnippetsGiveResultOrDetail) {
    const std::string eqTrue = "<expr operator=\"eq\" lhs=\"a\" rhs=\"a\"/>";
    const std::string eqFalse = "<expr operator=\"eq\" lhs=\"a\" rhs=\"b\"/>";
    const std::vector<Case> cases = {
        // Combinations, every operand evaluated.
        {"<expr operator=\"AND\"><expr operator=\"eq\" lhs=\"a\" rhs=\"a\"/>"
         "<expr operator=\"ne\" lhs=\"a\" rhs=\"b\"/></expr>",
         "true"},
        {"<expr operator=\"OR\"><expr operator=\"eq\" lhs=\"a\" rhs=\"b\"/>"
         "<expr operator=\"eq\" lhs=\"x\" rhs=\"x\"/></expr>",
         "true"},
        {"<expr operator=\"NOT\"><expr operator=\"eq\" lhs=\"a\" rhs=\"a\"/></expr>", "false"},
        // Operand counts are checked even when the result would be known.
        {"<expr operator=\"AND\"><expr operator=\"eq\" lhs=\"a\" rhs=\"a\"/></expr>",
         "Unexpected/missing expression operand at <expr operator=\"AND\">"},
        {"<expr operator=\"NOT\"><expr operator=\"eq\" lhs=\"a\" rhs=\"a\"/>"
         "<expr operator=\"eq\" lhs=\"a\" rhs=\"a\"/></expr>",
         "Unexpected/missing expression operand at <expr operator=\"NOT\">"},
        {"<expr operator=\"eq\" lhs=\"a\"/>",
         "Unexpected/missing expression operand at <expr operator=\"eq\" lhs=\"a\""},
        // An element named AND reaches evaluateAnd but has no operator attribute.
        {"<AND><expr operator=\"eq\" lhs=\"a\" rhs=\"a\"/><expr operator=\"eq\" lhs=\"a\" "
         "rhs=\"a\"/></AND>",
         "Unexpected/missing expression operator at <AND>"},
        // A false first operand does not hide a malformed second one.
        {"<expr operator=\"AND\"><expr operator=\"eq\" lhs=\"a\" rhs=\"b\"/><foo/></expr>",
         "Unexpected node <foo> in expression"},
        {"<expr operator=\"xor\" lhs=\"a\" rhs=\"a\"/>",
         "Unexpected operator < xor > in tag <expr> in expression"},
        {"<expr lhs=\"a\" rhs=\"a\"/>", "Unexpected operator <  > in tag <expr> in expression"},
        // Dispatched by name as a comparison, but its operator combines.
        {"<eq operator=\"AND\" lhs=\"a\" rhs=\"a\"><x/><y/></eq>", "Unknown operator: AND"},
        // Texts compare byte for byte; numbers by their leading value.
        {"<expr operator=\"eq\" lhs=\"1.0\" rhs=\"1\"/>", "false"},
        {"<expr operator=\"eq\" lhs=\"Abc\" rhs=\"abc\"/>", "false"},
        {"<expr operator=\"le\" lhs=\"1.0\" rhs=\"1\"/>", "true"},
        {"<expr operator=\"lt\" lhs=\"abc\" rhs=\"1\"/>", "true"},
        {"<expr operator=\"eq\" lhs=\"a b \" rhs=\"a b \"/>", "true"},
        {"<expr operator=\"gt\" lhs=\"12abc\" rhs=\"11.5\"/>", "true"},
        {"<expr operator=\"ge\" lhs=\"\" rhs=\"0\"/>", "true"},
        {"<expr operator=\"gt\" lhs=\" -3e1\" rhs=\"-31\"/>", "true"},
        // An element named after a comparison is dispatched by its name.
        {"<ne operator=\"ne\" lhs=\"a\" rhs=\"b\"/>", "true"},
    };
    for (const Case& c : cases) {
        const std::string got = outcome<XmlBooleanExpression>(c.xml);
        EXPECT_EQ(0u, got.find(c.expected)) << c.xml << "\n  gave: " << got;
    }
}

// Nodes reached by their element name whose operator attribute names another
// kind: validation then checks the operator's operands, not the name's, and
// the handler must not rely on children that nobody counted.
TEST(XmlBooleanExpressionTest, NameAndOperatorOfDifferentKinds) {
    const std::string eq = "<expr operator=\"eq\" lhs=\"a\" rhs=\"a\"/>";
    struct TextCase {
        std::string xml;
        const char* expected;
    };
    const std::vector<TextCase> cases = {
        {"<NOT operator=\"eq\" lhs=\"a\" rhs=\"a\"/>",
         "Unexpected/missing expression operand at <NOT operator=\"eq\""},
        {"<NOT operator=\"eq\" lhs=\"a\" rhs=\"a\">" + eq + eq + "</NOT>",
         "Unexpected/missing expression operand at <NOT operator=\"eq\""},
        {"<NOT operator=\"ne\" lhs=\"a\" rhs=\"b\">" + eq + "</NOT>", "false"},
        // AND and OR over no operands: all of none hold, none of none does.
        {"<AND operator=\"eq\" lhs=\"a\" rhs=\"a\"/>", "true"},
        {"<OR operator=\"lt\" lhs=\"1\" rhs=\"2\"/>", "false"},
        {"<NOT operator=\"AND\"/>", "Unexpected/missing expression operand at <NOT"},
    };
    for (const TextCase& c : cases) {
        const std::string got = outcome<XmlBooleanExpression>(c.xml);
        EXPECT_EQ(0u, got.find(c.expected)) << c.xml << "\n  gave: " << got;
    }
}

TEST(XmlBooleanExpressionTest, ToNumberReadsTheLeadingValue) {
    EXPECT_EQ(12.0, XmlBooleanExpression::toNumber("12abc"));
    EXPECT_EQ(0.0, XmlBooleanExpression::toNumber("abc"));
    EXPECT_EQ(0.0, XmlBooleanExpression::toNumber(""));
    EXPECT_EQ(2.5, XmlBooleanExpression::toNumber("  2.5"));
}

// Records every hook call and replaces the eq comparison.
class Recording : public XmlBooleanExpression {
public:
    explicit Recording(const XmlHandlerElement* root) : XmlBooleanExpression(root) {
        registerHook("eq", this, &Recording::record);
        registerHook("AND", this, &Recording::record);
        registerHook("OR", this, &Recording::invert);
    }
    bool eq(const XmlHandlerElement& node) override {
        ++eqCalls;
        return node.getAttributeText("lhs") == "yes";
    }
    bool record(const XmlHandlerElement& node, bool result) {
        calls.push_back(node.getName() + ":" + node.getAttributeText("lhs") +
                        (result ? "=1" : "=0"));
        return result;
    }
    bool invert(const XmlHandlerElement&, bool result) { return !result; }

    std::vector<std::string> calls;
    int eqCalls = 0;
};

TEST(XmlBooleanExpressionTest, OverridesRunAndHooksSeeEveryNodeOnceChildrenFirst) {
    Tree tree("<expr operator=\"AND\"><expr operator=\"eq\" lhs=\"no\" rhs=\"x\"/>"
              "<eq operator=\"eq\" lhs=\"yes\" rhs=\"y\"/></expr>");
    Recording expression(&tree.root);
    EXPECT_FALSE(expression.evaluate());
    EXPECT_EQ(2, expression.eqCalls);
    EXPECT_EQ((std::vector<std::string>{"expr:no=0", "eq:yes=1", "expr:=0"}), expression.calls);

    // A hook's answer is the node's final result.
    Tree orTree("<expr operator=\"OR\"><expr operator=\"eq\" lhs=\"yes\" rhs=\"x\"/>"
                "<expr operator=\"eq\" lhs=\"no\" rhs=\"y\"/></expr>");
    Recording inverted(&orTree.root);
    EXPECT_FALSE(inverted.evaluate());
}

// A device of the engine's tree whose kind and firmware are fixed; its other
// attributes come from the shared fake storage API.
class FakeDevice : public hal::FlashDeviceBase {
public:
    FakeDevice(const std::string& id, std::int32_t type, const std::string& vendor,
               const std::string& firmware, devicetest::TestStorageApi* api)
        : FlashDeviceBase(id, api), type(type), firmware(firmware) {
        if (api != nullptr) {
            api->set(id, "PhysicalDriveAttrVendor", vendor);
        }
    }
    std::int32_t getDeviceType() const override { return type; }
    std::string getFirmwareVersion() const override { return firmware; }

private:
    std::int32_t type;
    std::string firmware;
};

const std::string makerVendor = "::hal::STORAGE_API::PhysicalDriveAttrVendorValueQJ";

std::string matchOutcome(const std::string& text, hal::DeviceBase& device) {
    Tree tree(text);
    XmlDeviceMatcher matcher(&tree.root);
    try {
        return matcher.match(&device) ? "true" : "false";
    } catch (const XmlDeviceMatcher::InvalidAttributeSymbol& error) {
        EXPECT_EQ("Unknown attribute symbol in expression", error.getMessage());
        return error.getDetail();
    } catch (const hal::DeviceBase::UseOfNullInterfaceException&) {
        return "null interface";
    }
}

TEST(XmlDeviceMatcherTest, OperandsAndFirmwareComparisons) {
    devicetest::TestStorageApi api;
    FakeDevice makerDrive("maker", hal::DeviceBase::PhysicalDrive, makerVendor, "QJB1", &api);
    FakeDevice otherDrive("other", hal::DeviceBase::NonArrayPhysicalDrive, "other", "QJB1", &api);
    FakeDevice controller("ctrl", hal::DeviceBase::Controller, "", "1.98", &api);
    FakeDevice blank("blank", hal::DeviceBase::Controller, "", "", &api);
    FakeDevice detached("detached", hal::DeviceBase::Controller, "", "", nullptr);

    const std::string isMaker = "<expr operator=\"eq\" lhs=\"device:PhysicalDriveAttrVendor\" "
                                "rhs=\"attr:PhysicalDriveAttrVendorValueQJ\"/>";
    struct MatchCase {
        std::string xml;
        FakeDevice* device;
        const char* expected;
    };
    const std::vector<MatchCase> cases = {
        {isMaker, &makerDrive, "true"},
        {isMaker, &otherDrive, "false"},
        {isMaker, &detached, "null interface"},
        {"<expr operator=\"eq\" lhs=\"attr:\" rhs=\"x\"/>", &controller, "Attribute symbol: "},
        {"<expr operator=\"eq\" lhs=\"attr:attrType\" rhs=\"x\"/>", &controller,
         "Attribute symbol: attrType"},
        {"<expr operator=\"eq\" lhs=\"device:Nope\" rhs=\"x\"/>", &controller,
         "Attribute symbol: Nope"},
        // Prefixes count only at the start and are case-sensitive.
        {"<expr operator=\"eq\" lhs=\"xdevice:Nope\" rhs=\"xdevice:Nope\"/>", &controller, "true"},
        {"<expr operator=\"eq\" lhs=\"Attr:Nope\" rhs=\"Attr:Nope\"/>", &controller, "true"},
        // Dotted versions: 1.98 is older than 2.0 and newer than 1.50.
        {"<firmware_lt>2.0</firmware_lt>", &controller, "true"},
        {"<expr operator=\"firmware_ge\">1.50</expr>", &controller, "true"},
        {"<firmware_eq>1.98.0</firmware_eq>", &controller, "true"},
        {"<firmware_ne>1.98</firmware_ne>", &controller, "false"},
        // The maker's drives read both sides as drive revisions (B1 after A9);
        // as dotted versions 1 would be older than 9.
        {"<firmware_gt>QJA9</firmware_gt>", &makerDrive, "true"},
        {"<firmware_gt>QJA9</firmware_gt>", &otherDrive, "false"},
        {"<firmware_le>QJB1</firmware_le>", &makerDrive, "true"},
        // No firmware version compares as the empty version.
        {"<firmware_eq>0</firmware_eq>", &blank, "true"},
        {"<firmware_lt>1</firmware_lt>", &blank, "true"},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(c.expected, matchOutcome(c.xml, *c.device)) << c.xml;
    }
}

// An interface that gives the vendor identifiers texts of its own: the
// maker's drives are still recognised, by the texts the interface holds.
TEST(XmlDeviceMatcherTest, MakerDrivesAreKnownByTheInterfacesIdentifierTexts) {
    devicetest::TestStorageApi api;
    ASSERT_TRUE(api.rebindIdentifier("PhysicalDriveAttrVendor", "VENDOR"));
    ASSERT_TRUE(api.rebindIdentifier("PhysicalDriveAttrVendorValueQJ", "VENDOR_QJ"));
    EXPECT_EQ("VENDOR", api.PhysicalDriveAttrVendor);
    EXPECT_EQ("VENDOR", api.getSymbolTable().at("PhysicalDriveAttrVendor"));
    FakeDevice maker("maker", hal::DeviceBase::PhysicalDrive, "VENDOR_QJ", "QJB1", &api);
    FakeDevice other("other", hal::DeviceBase::PhysicalDrive, "OTHER", "QJB1", &api);
    // As drive revisions B1 comes after A9; as dotted versions 1 is before 9.
    const std::string newer = "<firmware_gt>QJA9</firmware_gt>";
    EXPECT_EQ("true", matchOutcome(newer, maker));
    EXPECT_EQ("false", matchOutcome(newer, other));
    EXPECT_EQ("true", matchOutcome("<expr operator=\"eq\" lhs=\"device:PhysicalDriveAttrVendor\" "
                                   "rhs=\"attr:PhysicalDriveAttrVendorValueQJ\"/>",
                                   maker));
}

// The symbol table holds the storage API's whole vocabulary, each short name
// mapped to its prefixed text; names outside it are still refused.
TEST(XmlDeviceMatcherTest, EverySymbolOfTheVocabularyResolves) {
    devicetest::TestStorageApi api;
    const hal::StorageApiInterface::SymbolTable& table = api.getSymbolTable();
    EXPECT_EQ(209u, table.size());
    for (const auto& entry : table) {
        EXPECT_EQ("::hal::STORAGE_API::" + entry.first, entry.second);
    }

    FakeDevice controller("ctrl", hal::DeviceBase::Controller, "", "1.0", &api);
    struct SymbolCase {
        const char* symbol;
        const char* expected; // "true": resolves to its prefixed text
    };
    const std::vector<SymbolCase> cases = {
        {"AttrType", "true"},
        {"CtrlAttrNameType", "true"},
        {"CtrlAttrZmrModeValueFalse", "true"},
        {"PhysicalDrive4knAttrNameType", "true"},
        {"HbaAttrValueNvmeDataExtrMethodTypeScsifallback", "true"},
        {"NonRNPDAttrNameNvmeFwActivationWithoutResetSupportTrue", "true"},
        {"PortAttrPendingModeValueUnknown", "true"},
        {"DriveCageAttrBays", "true"},
        {"EnclosureAttrPSUStatus", "true"},
        {"SEPAttrWWID", "true"},
        {"LunAttrUniqueID", "true"},
        {"PhysicalDriveAttrTypeValuePendingHba", "true"},
        {"ParityGroupAttrNumber", "true"},
        {"PhysicalDriveAttrPOA_SUP", "true"},
        {"PhysicalDriveAttrSuppGPLLogQWMaskC0", "true"},
        // Exact and case-sensitive; only the vocabulary's names.
        {"ctrlAttrFirmware", "Attribute symbol: ctrlAttrFirmware"},
        {"CtrlAttrFirmware ", "Attribute symbol: CtrlAttrFirmware "},
        {"AttrName", "Attribute symbol: AttrName"},
        {"::hal::STORAGE_API::AttrType", "Attribute symbol: ::hal::STORAGE_API::AttrType"},
    };
    for (const SymbolCase& c : cases) {
        const std::string full = std::string("::hal::STORAGE_API::") + c.symbol;
        EXPECT_EQ(c.expected, matchOutcome("<expr operator=\"eq\" lhs=\"attr:" +
                                               std::string(c.symbol) + "\" rhs=\"" + full + "\"/>",
                                           controller))
            << c.symbol;
    }
}

// A restriction filter replaces a firmware operator and adds one of its own.
class Restricting : public XmlDeviceMatcher {
public:
    explicit Restricting(const XmlHandlerElement* root) : XmlDeviceMatcher(root) {
        registerOperator("always", this, &Restricting::always);
    }
    bool firmwareLt(const XmlHandlerElement&) override {
        ++overrides;
        return false;
    }
    bool always(const XmlHandlerElement&) { return true; }
    int overrides = 0;
};

TEST(XmlDeviceMatcherTest, DerivedMatcherOverridesRun) {
    devicetest::TestStorageApi api;
    FakeDevice controller("ctrl", hal::DeviceBase::Controller, "", "1.0", &api);
    Tree tree("<expr operator=\"AND\"><firmware_lt>9</firmware_lt><always/></expr>");
    Restricting matcher(&tree.root);
    EXPECT_FALSE(matcher.match(&controller));
    EXPECT_EQ(1, matcher.overrides);
}

} // namespace
