// Storage enclosures behind a host bus adapter, from the SAS topology that
// the operating-system layer reports.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMON/list.h"
#include "projects/SYSMOD/core/addressmap.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/discoverstorageenclosure.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "sim/Machine.h"

namespace {

namespace HetSys = Interface::SysMod;

class HbaEnclosureTopology : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/hba-enclosure-topology.json");
        CommandCache::ResetForTesting();
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    static std::string AdapterAddress() {
        HetSys::DeviceAddressLines lines;
        lines[HetSys::kLineNodePath] = "\\\\.\\Scsi0:";
        lines[HetSys::kLineProtocol] = "3";
        return HetSys::JoinAddress(lines);
    }
};

std::string HetAttr(const Core::Device& d, const std::string& name) {
    return d.HasAttribute(name) ? d.GetAttribute(name) : "-";
}

// An address below the adapter as the operating-system layer reports it,
// on the given phy (its own and its parent's); an empty parent leaves the
// parent's line empty.
std::string HetAddress(const char* kind, const std::string& own, const std::string& parent,
                       const std::string& phy = "0") {
    HetSys::DeviceAddressLines lines;
    lines[HetSys::kLineNodePath] = "\\\\.\\Scsi0:";
    lines[HetSys::kLineProtocol] = "3";
    lines[HetSys::kLineProtocolAddress] = "CSMI:" + phy + ":" + own;
    lines[HetSys::kLineDeviceKind] = kind;
    lines[HetSys::kLineParentProtocolAddress] = parent.empty() ? "" : "CSMI:" + phy + ":" + parent;
    return HetSys::JoinAddress(lines);
}

// One line per published enclosure: box, identity, serial, the SEP's WWID
// and product id (in brackets, blanks kept) and the SAS addresses of its
// drives.
std::vector<std::string> HetEnclosures(Core::Device& adapter) {
    std::vector<std::string> out;
    for (auto it = adapter.ChildrenBegin(); it != adapter.ChildrenEnd(); ++it) {
        auto& e = static_cast<Schema::StorageEnclosure&>(**it);
        std::string line = HetAttr(e, "ATTR_NAME_BOX") + " " + e.GetIdentity() + " [" +
                           HetAttr(e, "ATTR_NAME_SERIAL_NUMBER") + "]";
        if (e.GetSEP())
            line += " " + HetAttr(*e.GetSEP(), "ATTR_NAME_WWID") + " [" +
                    HetAttr(*e.GetSEP(), "ATTR_NAME_PRODUCT_ID") + "]";
        const Schema::StorageEnclosure::AddressList drives = e.GetDriveAddresses();
        line += " drives:";
        for (auto d = drives.Begin(); d != drives.End(); ++d)
            line += " " + HetSys::GetProtocolAddress(*d).substr(12);
        out.push_back(line);
    }
    return out;
}

// One expander with a SEP and 12 drives; below it an expander whose SEP has
// no serial page; below that an expander without a SEP, whose own child
// expander has one (depth 4), and a serial page whose length byte claims 255
// characters, read only as far as the page buffer. The drive on the
// adapter's own phy is in no enclosure.
TEST_F(HbaEnclosureTopology, EnclosuresByExpanderDepth) {
    Schema::HostBusAdapter adapter(AdapterAddress());
    Operations::DiscoverStorageEnclosure op;
    EXPECT_TRUE(op.visit(adapter).IsSuccess());
    const std::vector<std::string> expected = {
        "1 500605B0000A0001 [QJSN-ENC-1] 500605B0000A0001 [QJENCLOSUR      ] drives: 0001 0002 "
        "0003 0004 0005 0006 0007 0008 0009 000A 000B 000C",
        "2 500605B0000B0001 [] 500605B0000B0001 [QJENCL-TWO      ] drives: 0001",
        "4 500605B0000D0001 [QJS4] 500605B0000D0001 [QJENCL-FOUR     ] drives: 0001",
    };
    EXPECT_EQ(HetEnclosures(adapter), expected);
}

// Addresses as the operating-system layer might report them: an expander
// that comes up again below its own child, and an expander whose parent SAS
// address is empty. The descent stops at the repeated expander, and the
// expander without a parent address is never a starting point.
TEST_F(HbaEnclosureTopology, LoopedAndParentlessExpanders) {
    const std::string a = "500605B0000A0000";
    const std::string b = "500605B0000B0000";
    const std::string x = "500605B0000D0000";
    Common::list<std::string> addresses;
    addresses.push_back(HetAddress("EXPANDER", a, "0000000000000000"));
    addresses.push_back(HetAddress("EXPANDER", b, a));
    addresses.push_back(HetAddress("EXPANDER", a, b)); // the loop back to the first
    addresses.push_back(HetAddress("SEP", "500605B0000A0001", a));
    addresses.push_back(HetAddress("PHYSICAL_DRIVE", "5000C7A1000A0001", a));
    addresses.push_back(HetAddress("EXPANDER", x, ""));
    addresses.push_back(HetAddress("SEP", "500605B0000D0001", x));
    addresses.push_back(HetAddress("PHYSICAL_DRIVE", "5000C7A1000D0001", x));

    Schema::HostBusAdapter adapter(AdapterAddress());
    Operations::DiscoverStorageEnclosure::DiscoverBehindAdapter(adapter, addresses);
    const std::vector<std::string> expected = {
        "1 500605B0000A0001 [QJSN-ENC-1] 500605B0000A0001 [QJENCLOSUR      ] drives: 0001",
    };
    EXPECT_EQ(HetEnclosures(adapter), expected);
}

// A second discovery of the same adapter finds the enclosure it already
// holds and takes the drives it sees there now: a drive inserted behind it
// between two discoveries of one load joins the drives it knows, one moved
// elsewhere leaves them. Within one discovery, a second path to the same
// enclosure that shows fewer drives loses none.
TEST_F(HbaEnclosureTopology, ASecondDiscoveryFollowsTheDrivesBehindAnEnclosure) {
    const std::string expander = "500605B0000A0000";
    const auto behind = [&](const std::vector<std::string>& drives) {
        Common::list<std::string> addresses;
        addresses.push_back(HetAddress("EXPANDER", expander, "0000000000000000"));
        addresses.push_back(HetAddress("SEP", "500605B0000A0001", expander));
        for (const std::string& drive : drives)
            addresses.push_back(HetAddress("PHYSICAL_DRIVE", "5000C7A1000A" + drive, expander));
        return addresses;
    };
    const std::string enclosure =
        "1 500605B0000A0001 [QJSN-ENC-1] 500605B0000A0001 [QJENCLOSUR      ] drives:";

    Schema::HostBusAdapter adapter(AdapterAddress());
    Operations::DiscoverStorageEnclosure::DiscoverBehindAdapter(adapter, behind({"0001"}));
    EXPECT_EQ(HetEnclosures(adapter), std::vector<std::string>{enclosure + " 0001"});
    Operations::DiscoverStorageEnclosure::DiscoverBehindAdapter(adapter, behind({"0002", "0001"}));
    EXPECT_EQ(HetEnclosures(adapter), std::vector<std::string>{enclosure + " 0001 0002"});
    Operations::DiscoverStorageEnclosure::DiscoverBehindAdapter(adapter, behind({"0003", "0002"}));
    EXPECT_EQ(HetEnclosures(adapter), std::vector<std::string>{enclosure + " 0002 0003"});

    // The same expander and processor on a second phy, which shows none of
    // the drives: the enclosure keeps those the first path showed.
    Common::list<std::string> twoPaths = behind({"0001", "0002"});
    twoPaths.push_back(HetAddress("EXPANDER", expander, "0000000000000000", "1"));
    twoPaths.push_back(HetAddress("SEP", "500605B0000A0001", expander, "1"));
    Operations::DiscoverStorageEnclosure::DiscoverBehindAdapter(adapter, twoPaths);
    EXPECT_EQ(HetEnclosures(adapter), std::vector<std::string>{enclosure + " 0002 0001"});
}

} // namespace
