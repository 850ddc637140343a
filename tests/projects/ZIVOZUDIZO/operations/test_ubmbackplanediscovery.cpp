// UBM backplanes below an enclosure processor: one per record of the
// backplane information its controller gives for it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/discoverubmbackplane.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "projects/ZIVOZUDIZO/schema/ubmbackplane.h"
#include "tests/projects/ZIVOZUDIZO/operations/bmicanswerio.h"

namespace {

using UbDevicePtr = Common::shared_ptr<Core::Device>;
namespace UbUB = Interface::ZivozudIzo::UBMBackplane;
namespace UbSP = Interface::ZivozudIzo::SEP;
namespace UbSE = Interface::ZivozudIzo::StorageEnclosure;
namespace UbQM = Interface::QUORMod;

// Returns "-" for a missing attribute, so a check against an absent attribute fails as a plain
// mismatch instead of reading a value that is not there.
std::string UbAttr(const Core::AttributeSource& d, const std::string& name) {
    return d.HasAttribute(name) ? d.GetAttribute(name) : "-";
}

// Keeps only the direct children of the enclosure processor whose type is UBM backplane, in child
// order; the tests rely on that order following the record order, e.g. identities "5:0" then
// "5:1".
std::vector<UbDevicePtr> UbBackplanes(const UbDevicePtr& sep) {
    std::vector<UbDevicePtr> out;
    for (auto it = sep->ChildrenBegin(); it != sep->ChildrenEnd(); ++it)
        if ((*it)->GetAttribute(UbQM::ATTR_NAME_TYPE) == UbUB::ATTR_VALUE_TYPE_UBM_BACKPLANE)
            out.push_back(*it);
    return out;
}

// One 117-byte backplane record.
std::vector<std::uint8_t> UbRecord(std::uint8_t instance, std::uint8_t caps, std::uint16_t vendor,
                                   std::uint8_t flash) {
    // The record is prefilled with spaces, so text bytes left unset read back as trailing spaces.
    // The test expectations fix the layout: byte 0 is the instance, 1 and 2 the version major and
    // minor, 3 the programming caps, 4 the box number, 5 the bay count, and 116 the flash status.
    std::vector<std::uint8_t> r(117, ' ');
    r[0] = instance;
    r[1] = 2;
    r[2] = 7;
    r[3] = caps;
    r[4] = 3;
    r[5] = 8;
    // The vendor is stored low byte first: 0x0102 gives r[6]=0x02 and r[7]=0x01, which the tests
    // expect to read back as "258".
    r[6] = static_cast<std::uint8_t>(vendor);
    r[7] = static_cast<std::uint8_t>(vendor >> 8);
    r[8] = 0x10;
    r[9] = 0x27; // device code 10000
    // With bytes 10 and 11 zero, the value built from 0x10 and 0x27 stays at 0x2710, which is
    // 10000.
    r[10] = 0;
    r[11] = 0;
    // The product id text runs from byte 12 through 51, which is 40 bytes.
    std::memcpy(&r[12], "QJ-UBM-BP8", 10);
    r[30] = 0; // a NUL inside a text is kept
    // The product part number occupies bytes 52 through 83 and the board part number bytes 84
    // through 115, 32 bytes each.
    std::memcpy(&r[52], "QJP-1001", 8);
    std::memcpy(&r[84], "QJB-2002", 8);
    r[116] = flash;
    return r;
}

class UbmBackplaneDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts and ends with the command cache cleared, so no answer cached in one
        // test is reused by another.
        CommandCache::ResetForTesting();
        controller = UbDevicePtr(
            new Schema::ArrayController(BmicAnswer::ControllerAddress("PCI\\UBM0"), 32, 128, "K"));
        root->AddDevice(controller);
        Interface::SysMod::DeviceAddressLines lines;
        lines[Interface::SysMod::kLineBaseId] = "PCI\\UBM0";
        lines[Interface::SysMod::kLineNodePath] = "\\\\.\\Scsi0:";
        // Device number 5 is the key that Answer stores its reply under, and it is the prefix of
        // every backplane identity, as in "5:0".
        lines[Interface::SysMod::kLineDeviceNumber] = "5";
        lines[Interface::SysMod::kLineDeviceKind] = "SEP";
        sep = UbDevicePtr(new Schema::SEP(Interface::SysMod::JoinAddress(lines), false, ""));
        Core::DevicePublisher::PublishDevice(*controller, sep);
        // The operation's filter requires this attribute to be TRUE, so without this step Run
        // would not reach discovery.
        Core::AttributeSubscriber::SetStringAttribute(*sep, UbSP::ATTR_NAME_SEP_HAS_UBM_BACKPLANE,
                                                      UbSP::ATTR_VALUE_SEP_HAS_UBM_BACKPLANE_TRUE);
    }
    void TearDown() override { CommandCache::ResetForTesting(); }

    // The answer for device number 5: the count at byte 1, records from 4.
    void Answer(std::uint8_t count, const std::vector<std::vector<std::uint8_t>>& records) {
        // A four-byte header with the record count at byte 1; the records follow from byte 4, 117
        // bytes each.
        std::vector<std::uint8_t> bytes(4, 0);
        bytes[1] = count;
        for (const auto& r : records)
            bytes.insert(bytes.end(), r.begin(), r.end());
        // Assigning to the same key replaces any earlier answer, so a later Answer call in the
        // same test overrides the previous one.
        io.answers[{0x5C, 5}] = bytes;
    }
    Core::OperationReturn Run() {
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::DiscoverUBMBackplane>().Create();
        // Every Run builds a new operation and context, so repeated runs share only the device
        // tree and the IO answers.
        op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
        return sep->PerformOperation(op);
    }
    std::size_t Sent() const {
        std::size_t n = 0;
        for (const auto& cdb : io.cdbs)
            n += cdb.size() > 6 && cdb[6] == 0x5C ? 1 : 0;
        return n;
    }

    BmicAnswer::AnswerDeviceIo io;
    UbDevicePtr root = Schema::ModRoot::Create();
    UbDevicePtr controller, sep;
};

TEST_F(UbmBackplaneDiscovery, FilterRefusesAProcessorWithoutABackplane) {
    Operations::DiscoverUBMBackplane op;
    EXPECT_TRUE(op.pFilterImpl()->Evaluate(sep).IsAvailable());
    Core::AttributeSubscriber::SetStringAttribute(*sep, UbSP::ATTR_NAME_SEP_HAS_UBM_BACKPLANE,
                                                  UbSP::ATTR_VALUE_SEP_HAS_UBM_BACKPLANE_FALSE);
    const Core::FilterReturn refused = op.pFilterImpl()->Evaluate(sep);
    EXPECT_FALSE(refused.IsAvailable());
    EXPECT_EQ(UbQM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE,
              UbAttr(refused, UbQM::ATTR_NAME_UNAVAILABLE_REASON));
    EXPECT_NE(std::string::npos, UbAttr(refused, UbQM::ATTR_NAME_UNAVAILABLE_REASON_COMMENT)
                                     .find("No UBM backplanes found or supported"));
    // Visited anyway, it sends nothing and succeeds.
    EXPECT_TRUE(op.visit(static_cast<Schema::SEP&>(*sep)).IsSuccess());
    EXPECT_EQ(0u, Sent());
}

TEST_F(UbmBackplaneDiscovery, OneBackplanePerRecordWithItsAttributes) {
    // The first record uses caps 1 and flash 0, which map to known values. The second uses caps 7
    // and flash 5, which map to the unknown values checked at the end of this test.
    Answer(2, {UbRecord(0, 1, 0x0102, 0), UbRecord(1, 7, 0xC7A1, 5)});
    EXPECT_TRUE(Run().IsSuccess());
    const std::vector<UbDevicePtr> planes = UbBackplanes(sep);
    ASSERT_EQ(2u, planes.size());
    const Core::Device& first = *planes[0];
    EXPECT_EQ("5:0", static_cast<const Schema::UBMBackplane&>(first).GetIdentity());
    EXPECT_EQ("5:1", static_cast<const Schema::UBMBackplane&>(*planes[1]).GetIdentity());
    EXPECT_EQ("0", UbAttr(first, UbUB::ATTR_NAME_UBM_INSTANCE));
    EXPECT_EQ("2", UbAttr(first, UbUB::ATTR_NAME_VERSION_MAJOR));
    EXPECT_EQ("7", UbAttr(first, UbUB::ATTR_NAME_VERSION_MINOR));
    EXPECT_EQ(UbSE::ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_ONLINE_SUPPORTED,
              UbAttr(first, UbSE::ATTR_NAME_BACKPLANE_UBM_PROGRAMMING_CAPS));
    EXPECT_EQ("3", UbAttr(first, UbUB::ATTR_NAME_BOX_NUMBER));
    EXPECT_EQ("8", UbAttr(first, UbUB::ATTR_NAME_BAY_COUNT));
    EXPECT_EQ("258", UbAttr(first, UbUB::ATTR_NAME_PCI_VENDOR_ID));
    EXPECT_EQ("10000", UbAttr(first, UbUB::ATTR_NAME_DEVICE_CODE));
    const std::string product = UbAttr(first, UbUB::ATTR_NAME_PRODUCT_ID);
    EXPECT_EQ(40u, product.size());
    EXPECT_EQ(0u, product.find("QJ-UBM-BP8"));
    EXPECT_EQ(32u, UbAttr(first, UbUB::ATTR_NAME_PRODUCT_PART_NUMBER).size());
    // The trailing 24 spaces come from the space prefill and are kept in the attribute.
    EXPECT_EQ("QJB-2002" + std::string(24, ' '), UbAttr(first, UbUB::ATTR_NAME_BOARD_PART_NUMBER));
    EXPECT_EQ(UbUB::ATTR_VALUE_FLASH_STATUS_OK, UbAttr(first, UbUB::ATTR_NAME_FLASH_STATUS));
    EXPECT_EQ(UbSE::ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_UNKNOWN,
              UbAttr(*planes[1], UbSE::ATTR_NAME_BACKPLANE_UBM_PROGRAMMING_CAPS));
    EXPECT_EQ(UbUB::ATTR_VALUE_FLASH_STATUS_UNKNOWN,
              UbAttr(*planes[1], UbUB::ATTR_NAME_FLASH_STATUS));
}

// Found again, a backplane is the object a caller already holds.
TEST_F(UbmBackplaneDiscovery, FoundAgainTheSameObjects) {
    Answer(2, {UbRecord(0, 1, 0x0102, 0), UbRecord(1, 7, 0xC7A1, 5)});
    EXPECT_TRUE(Run().IsSuccess());
    const std::vector<UbDevicePtr> first = UbBackplanes(sep);
    ASSERT_EQ(2u, first.size());
    EXPECT_TRUE(Run().IsSuccess());
    const std::vector<UbDevicePtr> again = UbBackplanes(sep);
    ASSERT_EQ(2u, again.size());
    // Comparing raw pointers proves that the second run reuses the existing children rather than
    // replacing them with equal copies.
    EXPECT_EQ(first[0].get(), again[0].get());
    EXPECT_EQ(first[1].get(), again[1].get());
}

TEST_F(UbmBackplaneDiscovery, CountsAndFailures) {
    // A count of zero with no records still succeeds and creates no backplanes.
    Answer(0, {});
    EXPECT_TRUE(Run().IsSuccess());
    EXPECT_TRUE(UbBackplanes(sep).empty());

    std::vector<std::vector<std::uint8_t>> many;
    for (std::uint8_t i = 0; i < 34; ++i)
        many.push_back(UbRecord(i, 0, 1, 0));
    // The header claims 40 records but only 34 are supplied. Discovery creates exactly 32
    // backplanes, so neither the claimed count nor the supplied count decides the total; the last
    // identity is "5:31".
    Answer(40, many);
    EXPECT_TRUE(Run().IsSuccess());
    const std::vector<UbDevicePtr> planes = UbBackplanes(sep);
    ASSERT_EQ(32u, planes.size());
    EXPECT_EQ("5:31", static_cast<const Schema::UBMBackplane&>(*planes[31]).GetIdentity());

    // Once the IO fails, the run reports failure rather than success.
    io.fail = true;
    const Core::OperationReturn failed = Run();
    EXPECT_FALSE(failed.IsSuccess());
}

} // namespace
