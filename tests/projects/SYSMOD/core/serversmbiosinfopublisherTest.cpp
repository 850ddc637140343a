#include "projects/SYSMOD/core/serversmbiosinfopublisher.h"

#include "platform/FirmwareTable.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/osdisks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A raw SMBIOS record built structure by structure.
struct RecordBuilder {
    Bytes bytes{0, 3, 1, 0, 0, 0, 0, 0};

    // formatted: the bytes after the 4-byte header.
    RecordBuilder& add(std::uint8_t type, const Bytes& formatted,
                       const std::vector<std::string>& strings) {
        bytes.push_back(type);
        bytes.push_back(static_cast<std::uint8_t>(4 + formatted.size()));
        bytes.push_back(0);
        bytes.push_back(0);
        bytes.insert(bytes.end(), formatted.begin(), formatted.end());
        for (const std::string& s : strings) {
            bytes.insert(bytes.end(), s.begin(), s.end());
            bytes.push_back(0);
        }
        if (strings.empty())
            bytes.push_back(0);
        bytes.push_back(0);
        return *this;
    }
};

// Answers the firmware-table call from a list of records, one per call (the
// last one repeats), and records the buffer sizes it was given.
class FakeFirmwareTable : public platform::FirmwareTable {
public:
    explicit FakeFirmwareTable(std::vector<Bytes> answers) : answers(std::move(answers)) {
        previous = platform::setFirmwareTable(this);
    }
    ~FakeFirmwareTable() override { platform::setFirmwareTable(previous); }

    std::uint32_t getSystemFirmwareTable(std::uint32_t provider, std::uint32_t tableId,
                                         void* buffer, std::uint32_t size) override {
        EXPECT_EQ(platform::kFirmwareTableProviderRsmb, provider);
        EXPECT_EQ(0u, tableId);
        sizes.push_back(size);
        const Bytes& record = answers[std::min(sizes.size(), answers.size()) - 1];
        if (!record.empty() && record.size() <= size)
            std::memcpy(buffer, record.data(), record.size());
        return static_cast<std::uint32_t>(record.size());
    }

    std::vector<Bytes> answers;
    std::vector<std::uint32_t> sizes;
    platform::FirmwareTable* previous;
};

Bytes filled(std::size_t size, std::uint8_t value) {
    RecordBuilder b;
    b.bytes.resize(size, value);
    return b.bytes;
}

TEST(ServerSMBIOSInfoPublisherTest, ReadsTheTableWithOneMoreCallWhenItIsLarge) {
    struct Case {
        const char* what;
        std::vector<Bytes> answers;
        std::vector<std::uint32_t> sizes;
        std::size_t length; // 0: no table
    };
    const std::vector<Case> cases = {
        {"fits", {filled(100, 0)}, {65536}, 100},
        {"above 64 KiB", {filled(70000, 0)}, {65536, 70000}, 70000},
        // Grew between the sizing call and the read: the answer for a buffer
        // it did not fit is never taken as the length.
        {"grew once", {filled(70000, 0), filled(80000, 0)}, {65536, 70000, 80000}, 80000},
        {"keeps growing",
         {filled(70000, 0), filled(80000, 0), filled(90000, 0)},
         {65536, 70000, 80000},
         0},
        {"call failed", {Bytes()}, {65536}, 0},
        {"shorter than the header", {Bytes{0, 3, 1, 0, 0, 0, 0}}, {65536}, 0},
    };
    for (const Case& c : cases) {
        FakeFirmwareTable fake(c.answers);
        ServerSMBIOSInfoPublisher publisher;
        EXPECT_EQ(c.sizes, fake.sizes) << c.what;
        EXPECT_EQ(c.length, publisher.GetTable().size()) << c.what;
        EXPECT_EQ(c.length != 0, publisher.HasTable()) << c.what;
        const std::uint8_t* cursor = nullptr;
        if (!publisher.HasTable()) {
            EXPECT_EQ(nullptr, publisher.FindNextStructure(0, cursor)) << c.what;
        }
    }
}

// The types of all structures the walk finds, in order.
std::vector<int> walk(const ServerSMBIOSInfoPublisher& publisher) {
    std::vector<int> types;
    for (int type = 0; type < 256; ++type) {
        const std::uint8_t* cursor = nullptr;
        while (publisher.FindNextStructure(static_cast<std::uint8_t>(type), cursor))
            types.push_back(type);
    }
    return types;
}

TEST(ServerSMBIOSInfoPublisherTest, WalkSkipsEveryKindOfStringSetAndStopsAtTruncation) {
    RecordBuilder b;
    b.add(0, Bytes(20, 0), {"Vendor", "1.0"})
        .add(8, Bytes(5, 0), {}) // empty string set
        .add(4, Bytes(38, 0), {"CPU0"})
        .add(4, Bytes(38, 0), {})
        .add(1, Bytes(4, 1), {"Maker"}) // a type 1 ending before its SKU and family
        .add(127, Bytes(), {});
    FakeFirmwareTable fake({b.bytes});
    ServerSMBIOSInfoPublisher publisher;
    const std::uint8_t* cursor = nullptr;
    const std::uint8_t* first = publisher.FindNextStructure(4, cursor);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, cursor);
    const std::uint8_t* second = publisher.FindNextStructure(4, cursor);
    ASSERT_NE(nullptr, second);
    EXPECT_GT(second, first);
    EXPECT_EQ(nullptr, publisher.FindNextStructure(4, cursor));
    EXPECT_EQ(nullptr, cursor);
    EXPECT_EQ((std::vector<int>{0, 1, 4, 4, 8, 127}), walk(publisher));

    // A last structure whose formatted area runs past the end is not found,
    // and neither is anything the walk would read beyond the table.
    Bytes truncated = b.bytes;
    truncated.resize(truncated.size() - 6); // the type 127 structure is gone
    // A type 9 claiming 17 formatted bytes where the table holds 6.
    truncated.insert(truncated.end(), {9, 17, 0, 0, 1, 2});
    FakeFirmwareTable fakeTruncated({truncated});
    ServerSMBIOSInfoPublisher cut;
    EXPECT_EQ((std::vector<int>{0, 1, 4, 4, 8}), walk(cut));
}

TEST(ServerSMBIOSInfoPublisherTest, StringsAndFieldsStayInsideTheirStructureAndTable) {
    const std::string longText(1500, 'x');
    RecordBuilder b;
    b.add(1, Bytes{1, 2, 0, 4}, {"Maker", "Product", longText}).add(8, Bytes(5, 0), {});
    // The last string set is not terminated: the table ends inside it.
    b.add(11, Bytes{1}, {"Tail"});
    b.bytes.resize(b.bytes.size() - 2);
    FakeFirmwareTable fake({b.bytes});
    ServerSMBIOSInfoPublisher publisher;

    const std::uint8_t* cursor = nullptr;
    const std::uint8_t* system = publisher.FindNextStructure(1, cursor);
    ASSERT_NE(nullptr, system);
    const std::uint8_t* strings = ServerSMBIOSInfoPublisher::GetStringSet(system);
    EXPECT_EQ("Maker", publisher.GetString(1, strings));
    EXPECT_EQ("Product", publisher.GetString(2, strings));
    EXPECT_EQ(std::string(1023, 'x'), publisher.GetString(3, strings));
    EXPECT_EQ("", publisher.GetString(0, strings));
    EXPECT_EQ("", publisher.GetString(4, strings));
    EXPECT_EQ("Product", publisher.GetStringField(system, 5));
    EXPECT_EQ("", publisher.GetStringField(system, 6));
    // Offset 25 lies beyond this structure's 8 formatted bytes.
    std::uint8_t value = 0xEE;
    EXPECT_FALSE(ServerSMBIOSInfoPublisher::GetByte(system, 25, value));
    EXPECT_EQ("", publisher.GetStringField(system, 25));

    cursor = nullptr;
    const std::uint8_t* empty = publisher.FindNextStructure(8, cursor);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ("", publisher.GetString(1, ServerSMBIOSInfoPublisher::GetStringSet(empty)));

    cursor = nullptr;
    const std::uint8_t* tail = publisher.FindNextStructure(11, cursor);
    ASSERT_NE(nullptr, tail);
    EXPECT_EQ("Tail", publisher.GetString(1, ServerSMBIOSInfoPublisher::GetStringSet(tail)));
    EXPECT_EQ("", publisher.GetString(2, ServerSMBIOSInfoPublisher::GetStringSet(tail)));
    // A string set outside the table reads empty.
    const std::uint8_t outside[] = {'x', 0, 0};
    EXPECT_EQ("", publisher.GetString(1, outside));
}

// The parent the server is handed to.
class Parent : public Core::DeviceSubscriber {
public:
    bool AddDevice(Common::shared_ptr<Core::Device> device) override {
        added.push_back(device);
        return true;
    }
    Core::DeviceList::iterator RemoveDevice(Common::shared_ptr<Core::Device>) override {
        return list.End();
    }
    std::vector<Common::shared_ptr<Core::Device>> added;
    Core::DeviceList list;
};

Bytes systemInfo(std::uint8_t productString) {
    Bytes formatted(23, 0); // version 2.4 and later: SKU at 25, family at 26
    formatted[0] = 1;       // manufacturer
    formatted[1] = productString;
    formatted[2] = 3;  // version
    formatted[3] = 4;  // serial number
    formatted[21] = 5; // SKU
    formatted[22] = 6; // family
    return formatted;
}

TEST(ServerSMBIOSInfoPublisherTest, PublishesTheServerFromTheFirstBiosAndSystemStructures) {
    namespace Names = Interface::ZivozudIzo::Server;
    const std::vector<std::string> systemStrings = {"Maker", "Server 9", "v2",
                                                    "SN1",   "SKU7",     "Family"};
    RecordBuilder b;
    b.add(0, Bytes{1, 2, 0, 0xF0, 3, 0xFF}, {"BIOS Maker", "B.01", "01/02/2026"})
        .add(4, Bytes(38, 0), {"CPU 1"})
        .add(1, systemInfo(2), systemStrings)
        .add(1, systemInfo(1), {"Other", "Other"})
        .add(4, Bytes(38, 0), {"CPU 2"});
    FakeFirmwareTable fake({b.bytes});
    ServerSMBIOSInfoPublisher publisher;
    Common::shared_ptr<Schema::Server> server(new Schema::Server());
    Parent parent;
    EXPECT_TRUE(publisher.PublishServer(server, parent));
    ASSERT_EQ(1u, parent.added.size());
    EXPECT_EQ("3.1", server->GetAttribute(Names::ATTR_NAME_SMBIOS_VERSION));
    EXPECT_EQ("BIOS Maker", server->GetAttribute(Names::ATTR_NAME_BIOS_VENDOR));
    EXPECT_EQ("B.01", server->GetAttribute(Names::ATTR_NAME_BIOS_VERSION));
    EXPECT_EQ("01/02/2026", server->GetAttribute(Names::ATTR_NAME_BIOS_RELEASE_DATE));
    EXPECT_EQ("Maker", server->GetAttribute(Names::ATTR_NAME_PRODUCT_MANUFACTURER));
    EXPECT_EQ("Server 9", server->GetAttribute(Names::ATTR_NAME_PRODUCT_NAME));
    EXPECT_EQ("v2", server->GetAttribute(Names::ATTR_NAME_PRODUCT_VERSION));
    EXPECT_EQ("SN1", server->GetAttribute(Names::ATTR_NAME_PRODUCT_SERIAL_NUMBER));
    EXPECT_EQ("SKU7", server->GetAttribute(Names::ATTR_NAME_PRODUCT_SKU));
    EXPECT_EQ("Family", server->GetAttribute(Names::ATTR_NAME_PRODUCT_FAMILY));
    EXPECT_EQ("2", server->GetAttribute(Names::ATTR_NAME_PROCESSOR_SOCKETS));
    EXPECT_EQ("SERVER:Server 9", server->GetKey());
}

TEST(ServerSMBIOSInfoPublisherTest, PublishesOnlyWhatTheTableHolds) {
    namespace Names = Interface::ZivozudIzo::Server;
    {
        // Product name string 0; a type 1 of an older version ends before
        // SKU and family: bytes 25 and 26 lie in its string set and read as
        // string numbers 1 and 2 there.
        Bytes shortSystem(4, 0);
        shortSystem[0] = 1;
        RecordBuilder b;
        b.add(1, shortSystem, {"Maker", "abcdefghijk\x01\x02"});
        FakeFirmwareTable fake({b.bytes});
        ServerSMBIOSInfoPublisher publisher;
        Common::shared_ptr<Schema::Server> server(new Schema::Server());
        Parent parent;
        EXPECT_TRUE(publisher.PublishServer(server, parent));
        EXPECT_EQ(1u, parent.added.size());
        EXPECT_EQ("Maker", server->GetAttribute(Names::ATTR_NAME_PRODUCT_MANUFACTURER));
        for (const char* absent :
             {Names::ATTR_NAME_PRODUCT_NAME, Names::ATTR_NAME_PRODUCT_SKU,
              Names::ATTR_NAME_PRODUCT_FAMILY, Names::ATTR_NAME_PROCESSOR_SOCKETS,
              Names::ATTR_NAME_BIOS_VENDOR})
            EXPECT_FALSE(server->HasAttribute(absent)) << absent;
        EXPECT_EQ("SERVER:", server->GetKey());
    }
    {
        // Neither BIOS nor system information: false, yet handed over.
        RecordBuilder b;
        b.add(4, Bytes(38, 0), {});
        FakeFirmwareTable fake({b.bytes});
        ServerSMBIOSInfoPublisher publisher;
        Common::shared_ptr<Schema::Server> server(new Schema::Server());
        Parent parent;
        EXPECT_FALSE(publisher.PublishServer(server, parent));
        EXPECT_EQ(1u, parent.added.size());
        EXPECT_EQ("1", server->GetAttribute(Names::ATTR_NAME_PROCESSOR_SOCKETS));
    }
    {
        // No table: nothing published, nothing handed over.
        FakeFirmwareTable fake({Bytes()});
        ServerSMBIOSInfoPublisher publisher;
        Common::shared_ptr<Schema::Server> server(new Schema::Server());
        Parent parent;
        EXPECT_FALSE(publisher.PublishServer(server, parent));
        EXPECT_TRUE(parent.added.empty());
        EXPECT_FALSE(server->HasAttribute(Names::ATTR_NAME_SMBIOS_VERSION));
    }
}

} // namespace

namespace {

// On either build's own backend (the simulated machine, or the real calls
// under wine) reading the table and walking the volumes must not fail.
TEST(OsBackends, TheSmbiosReadAndTheVolumeWalkRunOnThisBuildsBackend) {
    ServerSMBIOSInfoPublisher publisher;
    const std::uint8_t* cursor = nullptr;
    while (publisher.FindNextStructure(4, cursor) != nullptr) {
    }
    Interface::SysMod::PartitionList partitions;
    Interface::SysMod::GetMountPointInformation(0, partitions);
    EXPECT_EQ(0u, partitions.Size());
}

} // namespace
