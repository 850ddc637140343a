/*
 * Checks the storage API's name table, its NVMe interface test and its echo buffer test against
 * the test double. Each identifier starts as its short name qualified by the storage API prefix.
 * Rebinding one name changes both the member and its table entry. The echo buffer test writes a
 * pattern and reads it back. It reports how much it tested through its length argument.
 */
#include "os_common/hal/storageApiInterface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../fixtures/testDevices.h"
#include "os_common/hal/storageApiExtension.h"
#include "os_common/hal/storageApiQuor.h"

using devicetest::TestStorageApi;

TEST(StorageApiInterface, IdentifiersStartQualifiedAndRebindTogether) {
    TestStorageApi api;
    EXPECT_EQ("::hal::STORAGE_API::AttrType", api.AttrType);
    EXPECT_EQ("::hal::STORAGE_API::PhysicalDriveAttrSuppGPLLogQWMaskC0",
              api.PhysicalDriveAttrSuppGPLLogQWMaskC0);
    // The table is held by reference, so the rebinding further down shows up here without fetching
    // it again.
    const hal::StorageApiInterface::SymbolTable& table = api.getSymbolTable();
    ASSERT_EQ(209u, table.size());
    ASSERT_EQ(209u, hal::StorageApiInterface::shortNames().size());
    std::vector<std::string> external;
    for (const auto& entry : table) {
        EXPECT_EQ("::hal::STORAGE_API::" + entry.first, entry.second);
        if (hal::StorageApiInterface::isExternalShortName(entry.first)) {
            external.push_back(entry.first);
        }
    }
    // Of the 209 short names, 26 are external. Those checked here all start with
    // PhysicalDriveAttr, and a controller attribute is not external.
    EXPECT_EQ(26u, external.size());
    EXPECT_TRUE(hal::StorageApiInterface::isExternalShortName("PhysicalDriveAttrFirmware"));
    EXPECT_TRUE(hal::StorageApiInterface::isExternalShortName("PhysicalDriveAttrVendorValueQJ"));
    EXPECT_FALSE(hal::StorageApiInterface::isExternalShortName("CtrlAttrFirmware"));

    EXPECT_TRUE(api.rebindIdentifier("CtrlAttrFirmware", "ATTR_NAME_FIRMWARE_VERSION"));
    EXPECT_EQ("ATTR_NAME_FIRMWARE_VERSION", api.CtrlAttrFirmware);
    EXPECT_EQ("ATTR_NAME_FIRMWARE_VERSION", table.at("CtrlAttrFirmware"));
    // An unknown short name is refused, and it adds no entry to the table.
    EXPECT_FALSE(api.rebindIdentifier("NoSuchName", "X"));
    EXPECT_EQ(0u, table.count("NoSuchName"));
}

TEST(StorageApiInterface, NvmeInterfaceValues) {
    for (const char* value :
         {"ATTR_VALUE_INTERFACE_NVME_SSD", "ATTR_VALUE_INTERFACE_NVME_SSD_4K",
          "ATTR_VALUE_INTERFACE_NVME_HDD", "ATTR_VALUE_INTERFACE_NVME_HDD_4K"}) {
        EXPECT_TRUE(hal::StorageApiQuor::isNvmeInterface(value)) << value;
    }
    EXPECT_FALSE(hal::StorageApiQuor::isNvmeInterface("ATTR_VALUE_INTERFACE_SAS_HDD"));
    // Matching is case-sensitive, so the lowercase form is not NVMe.
    EXPECT_FALSE(hal::StorageApiQuor::isNvmeInterface("attr_value_interface_nvme_ssd"));
}

TEST(StorageApiInterface, EchoBufferTest) {
    struct Case {
        const char* name;
        std::uint64_t length;
        bool write, read;
        std::size_t corruptAt;
        bool expected;
        std::uint64_t testedLength;
        std::int32_t writes;
        std::size_t written; // bytes the echo buffer received
    };
    // The all-ones value means no byte is corrupted on read-back.
    const std::size_t none = static_cast<std::size_t>(-1);
    // Lengths go down to whole 512-byte blocks, up to 4096. 1300 gives 1024, 5000 gives 4096, and
    // 511 fails with length 0 and no write. A failed read also leaves length 0.
    const std::vector<Case> cases = {
        {"below one block", 511, true, true, none, false, 0, 0, 0},
        {"capped", 5000, true, true, none, true, 4096, 1, 4096},
        {"whole blocks", 1300, true, true, none, true, 1024, 1, 1024},
        {"one byte differs", 1024, true, true, 1023, false, 1024, 1, 1024},
        {"write fails", 1024, false, true, none, false, 1024, 1, 0},
        {"read fails", 1024, true, false, none, false, 0, 1, 1024},
    };
    for (const Case& c : cases) {
        TestStorageApi api;
        api.acceptWriteBuffer = c.write;
        api.acceptReadBuffer = c.read;
        api.corruptReadAt = c.corruptAt;
        std::uint64_t length = c.length;
        EXPECT_EQ(c.expected, api.SCSI_EchoBufferTest("D", length)) << c.name;
        EXPECT_EQ(c.testedLength, length) << c.name;
        EXPECT_EQ(c.writes, api.callCount("SCSI_WriteBuffer")) << c.name;
        if (c.writes != 0) {
            EXPECT_EQ(0x0A, api.lastWriteBufferMode) << c.name;
        }
        EXPECT_EQ(std::vector<std::uint8_t>(c.written, 'W'), api.echoBuffer) << c.name;
        // A read-back is issued only after a write that succeeded.
        EXPECT_EQ(c.write && c.writes != 0 ? 1 : 0, api.callCount("SCSI_ReadBuffer")) << c.name;
    }
}
