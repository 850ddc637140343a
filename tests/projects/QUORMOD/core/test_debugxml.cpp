// The device-tree debug dump: the text one device and a small tree give,
// and the file that a re-enumeration writes when the dump option is on.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "projects/COMMON/outputstreamtofile.h"
#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/visitordebugxml.h"
#include "tests/projects/QUORMOD/core/treefixture.h"

namespace {

using TreeTest::DevicePtr;
namespace DumpNames = Interface::QUORMod;

// Collects everything the visitor writes into one string, so a test can compare the whole dump or
// search it.
class DumpTextStream : public Common::OutputStream {
public:
    // Appends exactly length bytes in the order they are written, so the text matches the dump
    // byte for byte.
    void WriteData(const char* data, std::size_t& length) override { text.append(data, length); }
    std::string text;
};

// A device whose operation and refusal lists the test fills itself.
class DumpedDevice : public TreeTest::TestA {
public:
    // The id is passed on to TestA; the tests expect a TestB made the same way to carry the unique
    // id "T:" plus its id, as "T:D1" shows.
    explicit DumpedDevice(const std::string& id) : TestA(id) {}
    // These overrides return the device's own lists, so the dump shows only what the test pushed,
    // and no re-enumeration is needed to fill them.
    Core::OperationList::iterator OperationsBegin() override { return listed.Begin(); }
    Core::OperationList::iterator OperationsEnd() override { return listed.End(); }
    Core::UnavailableList::iterator UnavailableOperationsBegin() override {
        return refused.Begin();
    }
    Core::UnavailableList::iterator UnavailableOperationsEnd() override { return refused.End(); }
    // Filled directly by each test; both lists start empty.
    Core::OperationList listed;
    Core::UnavailableList refused;
};

// An operation with a chosen name whose schema may have a child.
class DumpedOperation : public Core::DeviceOperation {
public:
    DumpedOperation(const std::string& name, bool withChild)
        : Core::DeviceOperation(7), name(name), withChild(withChild) {}
    std::string GetOperationName() override { return name; }
    int GetCategory() override { return CATEGORY_WRITE; }
    // Builds a fresh capability tree on each call. With a child, the expected dump nests a second
    // ATTR_NAME_CAPABILITY element inside the first.
    Common::shared_ptr<Core::Capability> GetCapabilities(DevicePtr) override {
        Common::shared_ptr<Core::Capability> root(new Core::Capability());
        if (withChild) {
            Common::shared_ptr<Core::Capability> child(new Core::Capability());
            // The "<" checks that escaping also reaches attributes inside a schema; it appears as
            // "a&lt;b".
            child->SetAttribute(Core::Attribute("ATTR_NAME_SIZE", Core::AttributeValue("a<b")));
            root->AddCapability(child);
        }
        return root;
    }
    std::string name;
    bool withChild;
};

// Dumps only this one object through the visitor. A failed visit is recorded by EXPECT_TRUE, but
// the text gathered so far is still returned.
std::string DumpOf(Core::Device& device) {
    Common::shared_ptr<DumpTextStream> stream(new DumpTextStream());
    Core::VisitorDebugXML visitor(stream);
    EXPECT_TRUE(visitor.visit(device).IsSuccess());
    return stream->text;
}

void SetDumpAttribute(Core::Device& device, const std::string& name, const std::string& value) {
    device.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// A dump is attached to bug reports: the encryption recovery question and
// key identifiers show as "(hidden)", every other attribute as it is.
TEST(DebugXml, SecretAttributesAreHidden) {
    namespace AC = Interface::ZivozudIzo::ArrayController;
    namespace PD = Interface::ZivozudIzo::PhysicalDrive;
    namespace LD = Interface::ZivozudIzo::LogicalDrive;
    // Each listed name must come out hidden; names from the same namespaces that are not in this
    // list must not.
    const char* const secrets[] = {
        AC::ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION,
        AC::ATTR_NAME_CONTROLLER_MANAGED_SED_MASTER_KEY_IDENTIFIER,
        PD::ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_MASTER_KEY_IDENTIFIER,
        PD::ATTR_NAME_DRIVE_MANAGED_SED_RESET_FOREIGN_MASTER_KEY_IDENTIFIER,
        PD::ATTR_NAME_ENCRYPTION_DRIVE_KEY_NAME,
        LD::ATTR_NAME_ENCRYPTION_PASSWORD,
    };
    DumpedDevice device("C");
    SetDumpAttribute(device, DumpNames::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    SetDumpAttribute(device, AC::ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS, "KM-OK");
    for (const char* name : secrets) {
        // Each value is "secret-" plus its own name, so a single search for "secret-" catches a
        // leak of any of them.
        SetDumpAttribute(device, name, std::string("secret-") + name);
    }
    const std::string dump = DumpOf(device);
    EXPECT_EQ(std::string::npos, dump.find("secret-")) << dump;
    for (const char* name : secrets) {
        EXPECT_NE(std::string::npos,
                  dump.find("<Attribute " + std::string(name) + "=\"(hidden)\" />"))
            << name;
    }
    EXPECT_NE(std::string::npos, dump.find("=\"KM-OK\"")) << dump;
}

// One device with a type and one operation that has no child gives four lines: an element named
// after the type, one attribute, an empty Operation element, and the closing element.
TEST(DebugXml, OneDeviceWritesFourLines) {
    DumpedDevice port("P");
    SetDumpAttribute(port, DumpNames::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_PORT");
    port.listed.PushBack(Common::shared_ptr<Core::DeviceOperation>(
        new DumpedOperation("OPERATION_READ_PORT_INFO", false)));
    EXPECT_EQ(DumpOf(port), "<ATTR_VALUE_TYPE_PORT>\n"
                            "<Attribute ATTR_NAME_TYPE=\"ATTR_VALUE_TYPE_PORT\" />\n"
                            "<Operation Name=\"OPERATION_READ_PORT_INFO\"></Operation>\n"
                            "</ATTR_VALUE_TYPE_PORT>\n");
}

// Removing the type leaves the element name empty, so the dump opens with "<>" and closes with
// "</>".
TEST(DebugXml, EmptyTypeRefusalsSchemasAssociationsAndEscaping) {
    DevicePtr parent(new DumpedDevice("X"));
    // The cast is valid because parent was created as a DumpedDevice. The shared pointer is kept
    // because AddDevice and AddMember take one.
    auto& device = static_cast<DumpedDevice&>(*parent);
    device.RemoveAttribute(DumpNames::ATTR_NAME_TYPE);
    // The value holds all five XML special characters, each with its own entity in the expected
    // text.
    SetDumpAttribute(device, "ATTR_NAME_NOTE", "say \"hi\" <b> & 'x'");
    device.listed.PushBack(
        Common::shared_ptr<Core::DeviceOperation>(new DumpedOperation("OPERATION_SET", true)));
    Common::shared_ptr<Core::AttributeSource> refused(new Core::AttributeSource());
    refused->SetAttribute(
        Core::Attribute(DumpNames::ATTR_NAME_OPERATION_NAME, Core::AttributeValue("OPERATION_X")));
    refused->SetAttribute(Core::Attribute(DumpNames::ATTR_NAME_UNAVAILABLE_REASON,
                                          Core::AttributeValue("ATTR_VALUE_R")));
    device.refused.PushBack(refused);

    DevicePtr d1(new TreeTest::TestB("D1")), d2(new TreeTest::TestB("D2"));
    parent->AddDevice(d1);
    parent->AddDevice(d2);
    // Members are dumped in the order they were added, each as a device element that carries only
    // its unique id.
    Core::DeviceAssociationOperation::AddMember("ASSOCIATION_DATA_DRIVE", parent, d1);
    Core::DeviceAssociationOperation::AddMember("ASSOCIATION_DATA_DRIVE", parent, d2);

    // The two spaces after UnavailableOperation are part of the format being matched.
    const std::string expected =
        "<>\n"
        "<Attribute ATTR_NAME_NOTE=\"say &quot;hi&quot; &lt;b&gt; &amp; &apos;x&apos;\" />\n"
        "<Operation Name=\"OPERATION_SET\"><ATTR_NAME_CAPABILITY>\n"
        "<ATTR_NAME_CAPABILITY ATTR_NAME_SIZE=\"a&lt;b\">\n</ATTR_NAME_CAPABILITY>\n"
        "</ATTR_NAME_CAPABILITY>\n</Operation>\n"
        "<UnavailableOperation  ATTR_NAME_OPERATION_NAME=\"OPERATION_X\" "
        "ATTR_NAME_UNAVAILABLE_REASON=\"ATTR_VALUE_R\"/>\n"
        "<Association name=\"ASSOCIATION_DATA_DRIVE\">"
        "<device ATTR_NAME_UNIQUE_ID=\"T:D1\" />\n"
        "<device ATTR_NAME_UNIQUE_ID=\"T:D2\" />\n"
        "</Association>\n";
    const std::string text = DumpOf(device);
    // Only the prefix is compared. Children follow the association, and their full text depends on
    // TestB's own attributes.
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    // The children follow, then the empty closing element.
    EXPECT_NE(text.find("<TEST_TYPE_B>\n"), std::string::npos);
    // D2's element ends the children and is followed directly by the parent's empty closing
    // element, so children come last and in the order they were added.
    EXPECT_NE(text.find("ATTR_NAME_UNIQUE_ID=\"T:D2\" />\n</TEST_TYPE_B>\n</>\n"),
              std::string::npos);
}

// A device string goes into the dump as the engine's files write it: control
// bytes, which XML 1.0 cannot carry at all, never reach the file raw, and
// bytes from 0x80 up stay readable whatever encoding the reader assumes.
TEST(DebugXml, DeviceStringsAreEscapedAsInEveryWrittenFile) {
    DumpedDevice drive("Q");
    SetDumpAttribute(drive, DumpNames::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_DRIVE");
    // The string is split so that "d", a hex digit, is not taken into the \xE9 escape.
    SetDumpAttribute(drive, "ATTR_NAME_NOTE",
                     "a\x01\x1F\x7F\tb\nc\r\xE9"
                     "d");
    const std::string text = DumpOf(drive);
    // Worked through: \x01 and \x1F each become "?", \x7F stays raw, tab, newline and CR become
    // &#x9;, &#xA; and &#xD;, and \xE9 becomes &#xE9;.
    EXPECT_NE(text.find("ATTR_NAME_NOTE=\"a??\x7F&#x9;b&#xA;c&#xD;&#xE9;d\""), std::string::npos)
        << text;
}

// A folder of this test's own, removed at the end.
class DumpFile : public TreeTest::TreeFixture {
protected:
    void SetUp() override {
        TreeFixture::SetUp();
        // The seed plus a process-wide counter gives each SetUp its own folder, so cases that run
        // in one process never share a file.
        static std::atomic<int> counter{0};
        folder =
            std::filesystem::temp_directory_path() /
            ("cp_debugxml_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + std::to_string(counter++));
        std::filesystem::create_directories(folder);
        file = folder / "tree.xml";
    }
    void TearDown() override {
        // Turns the option off so later tests in the same process write no dump; the error_code
        // form of remove_all does not throw.
        Core::SetReenumerateDumpForTesting(false, "");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        TreeFixture::TearDown();
    }
    // Reads the whole file as bytes; a missing file gives an empty string.
    std::string FileText() {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path folder, file;
};

TEST_F(DumpFile, OptionOffTouchesNoFile) {
    // A path is given, so the only thing keeping the file from being written is the option being
    // off.
    Core::SetReenumerateDumpForTesting(false, file.string());
    Full();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(DumpFile, SecondReenumerationReplacesTheFirstTree) {
    Core::SetReenumerateDumpForTesting(true, file.string());
    Full();
    EXPECT_NE(FileText().find("\"T:A1\""), std::string::npos);

    // The machine now reports only A9 under the root, so A1 has to vanish from the next dump.
    TreeTest::Machine()[root->GetUniqueId()] = {{'A', "A9", {}}};
    // The dump covers the whole tree also when only a part is re-enumerated.
    Core::Device::ReenumeratePredicate full;
    Find("T:A2")->Reenumerate(full);
    Full();
    const std::string text = FileText();
    // One root element at offset 0 and none after it shows that the file was rewritten, not
    // appended to.
    EXPECT_EQ(text.find("<ATTR_VALUE_TYPE_MOD_ROOT>"), 0u);
    EXPECT_EQ(text.find("<ATTR_VALUE_TYPE_MOD_ROOT>", 1), std::string::npos);
    EXPECT_NE(text.find("\"T:A9\""), std::string::npos);
    EXPECT_EQ(text.find("\"T:A1\""), std::string::npos);
}

TEST_F(DumpFile, UnknownExecutablePathWritesNothing) {
    // An empty executable path gives no dump path; otherwise the dump path is the executable's
    // file name plus ".xml".
    EXPECT_TRUE(Core::ReenumerateDumpPath(u"").empty());
    EXPECT_EQ(Core::ReenumerateDumpPath(u"C:\\Tools\\app.exe").filename().string(), "app.exe.xml");
    Core::WriteReenumerateDump(root, std::filesystem::path());
    // Neither an empty path nor a path in a folder that does not exist creates anything, so the
    // test folder stays empty.
    Core::WriteReenumerateDump(root, folder / "missing" / "tree.xml");
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // Opening the file twice with true keeps "a" and adds "b", which shows that the flag appends
    // instead of truncating.
    Common::OutputStreamToFile appended(file, true);
    appended.Write("a");
    Common::OutputStreamToFile again(file, true);
    again.Write("b");
    EXPECT_EQ(FileText(), "ab");
}

} // namespace
