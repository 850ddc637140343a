#include "os_common/image/fwImageImpl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../fixtures/firmwareFileNames.h"
#include "../../fixtures/testDevices.h"
#include "os_common/file/directory.h"

namespace fs = std::filesystem;
using Corvane::FirmwareFileFields;
using imagetest::encodeFirmwareFields;
using imagetest::FieldList;
using imagetest::firmwareFileName;

namespace {

TEST(FirmwareFileName, FieldsAreDecodedFromTheBaseName) {
    struct Case {
        std::string path;
        FirmwareFileFields fields;
    };
    const std::string ctrl10 = encodeFirmwareFields({{'t', "ctrl"}, {'v', "1.0"}}, false);
    const Case cases[] = {
        // The last field may go without its zero byte; a version has dots.
        {".\\" + ctrl10 + ".bin", {{'t', "ctrl"}, {'v', "1.0"}}},
        {ctrl10, {{'t', "ctrl"}, {'v', "1.0"}}},
        {encodeFirmwareFields({{'v', "1.0.2b"}}) + ".fw.lod", {{'v', "1.0.2b"}}},
        // Only the name after the last separator counts, up to its first dot.
        {"746900.d\\sub.7462\\" + ctrl10 + ".BIN", {{'t', "ctrl"}, {'v', "1.0"}}},
        {"images/" + ctrl10 + ".bin", {{'t', "ctrl"}, {'v', "1.0"}}},
        // An odd last digit is ignored.
        {"7461620.bin", {{'t', "ab"}}},
        {"746162007.bin", {{'t', "ab"}}},
        // A pair that does not start with a hexadecimal digit is a zero byte,
        // here ending 't'; a sign is no digit either.
        {"7461g262.bin", {{'t', "a"}, {'b', ""}}},
        {"7461-162.bin", {{'t', "a"}, {'b', ""}}},
        // A pair counts by its leading digits: "6g" is 6.
        {"74616g.bin", {{'t', "a\x06"}}},
        // Zero bytes where a key is due change nothing.
        {"000074610000.bin", {{'t', "a"}}},
        // A later field replaces an earlier one with the same key.
        {encodeFirmwareFields({{'t', "ctrl"}, {'i', "P1"}, {'t', "disk"}}) + ".bin",
         {{'t', "disk"}, {'i', "P1"}}},
        {encodeFirmwareFields({{'i', ""}}) + ".bin", {{'i', ""}}},
        // Plain names: no fields, or stray keys that mean nothing.
        {"romimage.bin", {}},
        {"image.bin", {{0x0A, ""}}},
        {"", {}},
        {".bin", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.fields, Corvane::parseFirmwareFileName(c.path)) << c.path;
    }
    EXPECT_EQ("1.0", Corvane::getFirmwareFileVersion(".\\" + ctrl10 + ".bin"));
    EXPECT_EQ("", Corvane::getFirmwareFileVersion(".\\romimage.bin"));
}

TEST(FirmwareFileName, HexBytesAdvanceTheCursorByTwo) {
    const char text[] = "FfzA0";
    const char* cursor = text;
    EXPECT_EQ(0xFF, Corvane::parseHexByte(cursor));
    EXPECT_EQ(0, Corvane::parseHexByte(cursor));
    EXPECT_EQ(text + 4, cursor);
}

// A real folder per test, removed afterwards.
class FirmwareFileChoice : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::path(testing::TempDir()) / (std::string("cp-image-") + info->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // Fills the folder with made-up images of the given names.
    void fill(const std::vector<std::string>& names) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const std::string& name : names) {
            std::ofstream(folder / name, std::ios::binary) << "made-up image " << name;
        }
    }
    std::string choose(hal::DeviceBase* device) {
        FileManager::Directory listing(folder.string().c_str());
        const std::string chosen = Corvane::findFirmwareFile(listing, device);
        if (chosen.empty()) {
            return chosen;
        }
        const std::string prefix = folder.string() + "\\";
        EXPECT_EQ(prefix, chosen.substr(0, prefix.size()));
        return chosen.substr(prefix.size());
    }

    fs::path folder;
    devicetest::TestStorageApi api;
};

TEST_F(FirmwareFileChoice, ChoosesByClassThenProductThenLoneFile) {
    devicetest::TestController ctrl("ctrl-1", &api, "1.00", "P2");
    devicetest::TestDisk disk("disk-1", &api, "A1", hal::FlashDevice::Disk::Sas, "P2");
    devicetest::TestSep sep("sep-1", &api, "0.9", "S7");

    const std::string ctrlP2 = firmwareFileName({{'t', "ctrl"}, {'i', "P2"}, {'v', "0003"}});
    const std::string ctrlAny = firmwareFileName({{'t', "ctrl"}, {'v', "0002"}});
    // A class-only file whose name sorts before every other one.
    const std::string ctrlAnyFirst = firmwareFileName({{'a', "0"}, {'t', "ctrl"}});
    const std::string ctrlP9 = firmwareFileName({{'t', "ctrl"}, {'i', "P9"}});
    const std::string diskAny = firmwareFileName({{'t', "disk"}});
    const std::string sepS7 = firmwareFileName({{'t', "sep"}, {'i', "S7"}}, ".Lod");
    const std::string onlyP2 = firmwareFileName({{'i', "P2"}});
    const std::string onlyP9 = firmwareFileName({{'i', "P9"}});
    const std::string onlyVersion = firmwareFileName({{'v', "5.1"}}, ".fuf");
    const std::string typeX = firmwareFileName({{'t', "xyz"}});

    struct Case {
        std::vector<std::string> files;
        hal::DeviceBase* device;
        std::string chosen;
    };
    const Case cases[] = {
        // Class and product beat class alone, whatever the path order.
        {{ctrlAnyFirst, ctrlP2}, &ctrl, ctrlP2},
        {{ctrlAny, ctrlP2}, &ctrl, ctrlP2},
        {{ctrlAny, ctrlAnyFirst}, &ctrl, ctrlAnyFirst},
        {{ctrlP9, ctrlAny}, &ctrl, ctrlAny},
        {{ctrlP9, ctrlP2, diskAny}, &disk, diskAny},
        {{ctrlP2, diskAny, sepS7}, &sep, sepS7},
        // A file for another product is no file for this one.
        {{ctrlP9, diskAny}, &ctrl, ""},
        {{ctrlP2, typeX}, &disk, ""},
        // The class is told by the device, not its product id.
        {{ctrlP2, sepS7}, &disk, ""},
        // Two plain files: no way to tell which one.
        {{"romimage.bin", "other.bin"}, &ctrl, ""},
        // Extensions in any case; the name must end with one.
        {{firmwareFileName({{'t', "ctrl"}}, ".BIN"), "romimage.bin"},
         &ctrl,
         firmwareFileName({{'t', "ctrl"}}, ".BIN")},
        {{firmwareFileName({{'t', "ctrl"}}, ".bIn"), diskAny},
         &ctrl,
         firmwareFileName({{'t', "ctrl"}}, ".bIn")},
        {{firmwareFileName({{'t', "ctrl"}}, ".bin.fw")}, &ctrl, ""},
        {{firmwareFileName({{'t', "ctrl"}}, ".bin.fw"), "notes.txt", "romimage.Bet"},
         &ctrl,
         "romimage.Bet"},
        // A lone file serves a device its name does not point away from...
        {{"romimage.bin"}, &disk, "romimage.bin"},
        {{onlyVersion}, &sep, onlyVersion},
        {{onlyP2}, &ctrl, onlyP2},
        {{onlyP2}, &disk, onlyP2},
        // ...and no device of another class or product.
        {{ctrlP9}, &ctrl, ""},
        {{ctrlAny}, &disk, ""},
        {{onlyP9}, &ctrl, ""},
        {{typeX}, &ctrl, ""},
        {{sepS7}, &ctrl, ""},
        {{}, &ctrl, ""},
    };
    for (const Case& c : cases) {
        fill(c.files);
        std::string files;
        for (const std::string& name : c.files) {
            files += name + " ";
        }
        EXPECT_EQ(c.chosen, choose(c.device)) << files << "for " << c.device->getId();
    }
}

TEST_F(FirmwareFileChoice, MissingFolderOrDeviceChoosesNothingForeign) {
    fill({firmwareFileName({{'t', "ctrl"}})});
    EXPECT_EQ("", choose(nullptr));
    fill({"romimage.bin"});
    EXPECT_EQ("romimage.bin", choose(nullptr));
    FileManager::Directory missing((folder / "missing").string().c_str());
    devicetest::TestController ctrl("ctrl-1", &api, "1.00", "P2");
    EXPECT_EQ("", Corvane::findFirmwareFile(missing, &ctrl));
}

} // namespace
