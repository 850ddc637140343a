#include "os_common/installer/validatedImage.h"

#include "tests/fixtures/installerFiles.h"
#include "tests/fixtures/literalPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace {

using Corvane::ValidatedImage;

std::string validatedBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The road flashes from a copy of the bytes discovery saw: the file may be
// rewritten while it runs without changing what is sent.
TEST(ValidatedImage, FlashesTheBytesDiscoverySawOrNothing) {
    const installertest::WorkingFolder folder("validated-image");
    folder.write("FW.bin", std::string(1000, 'a'));
    const std::string discovered = ValidatedImage::fingerprint("FW.bin");
    ASSERT_FALSE(discovered.empty());
    std::string copy;
    {
        const ValidatedImage image("FW.bin", discovered);
        EXPECT_TRUE(image.unchanged());
        copy = image.path();
        EXPECT_NE("FW.bin", copy);
        folder.write("FW.bin", std::string(1000, 'b'));
        EXPECT_EQ(std::string(1000, 'a'), validatedBytes(copy));
    }
    EXPECT_FALSE(std::filesystem::exists(copy)) << "the copy goes with the flash";

    // Rewritten after discovery: same size, other bytes; or another size.
    EXPECT_FALSE(ValidatedImage("FW.bin", discovered).unchanged());
    folder.write("FW.bin", std::string(1001, 'a'));
    EXPECT_FALSE(ValidatedImage("FW.bin", discovered).unchanged());
    std::filesystem::remove(folder.path() / "FW.bin");
    EXPECT_FALSE(ValidatedImage("FW.bin", discovered).unchanged()) << "gone since discovery";

    // Unreadable at discovery and at the flash: the road reports it itself,
    // reading a name that holds nothing, not the file, which may hold an
    // image by the time the road reads it.
    EXPECT_TRUE(ValidatedImage::fingerprint("FW.bin").empty());
    {
        const ValidatedImage missing("FW.bin", "");
        EXPECT_TRUE(missing.unchanged());
        folder.write("FW.bin", std::string(1000, 'c'));
        EXPECT_NE("FW.bin", missing.path());
        EXPECT_FALSE(std::filesystem::exists(missing.path()));
        std::filesystem::remove(folder.path() / "FW.bin");
    }
    // An empty file is an image like any other, for the road to refuse.
    folder.write("FW.bin", "");
    EXPECT_TRUE(ValidatedImage("FW.bin", ValidatedImage::fingerprint("FW.bin")).unchanged());

    // The names a copy would take are someone else's (a file, a folder):
    // each is left as it was, during the flash and after it, and the copy
    // goes under a name no file had.
    folder.write("FW.bin", std::string(1000, 'a'));
    folder.write("FW.bin.validated", "someone else's");
    std::filesystem::create_directory(folder.path() / "FW.bin.validated.1");
    {
        const ValidatedImage image("FW.bin", discovered);
        EXPECT_TRUE(image.unchanged());
        EXPECT_EQ(std::string(1000, 'a'), validatedBytes(image.path()));
        EXPECT_EQ("someone else's", validatedBytes("FW.bin.validated"));
        copy = image.path();
    }
    EXPECT_FALSE(std::filesystem::exists(copy));
    std::filesystem::remove(folder.path() / "FW.bin");
    {
        const ValidatedImage missing("FW.bin", "");
        EXPECT_TRUE(missing.unchanged());
        EXPECT_FALSE(std::filesystem::exists(missing.path()));
    }
    EXPECT_EQ("someone else's", validatedBytes("FW.bin.validated"));
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "FW.bin.validated.1"));

    // No name of its own can be had: nothing is flashed at all, whether the
    // image could be copied or could not be read.
    for (int i = 2; i < 100; ++i) {
        folder.write("FW.bin.validated." + std::to_string(i), "taken");
    }
    EXPECT_FALSE(ValidatedImage("FW.bin", "").unchanged());
    folder.write("FW.bin", std::string(1000, 'a'));
    EXPECT_FALSE(ValidatedImage("FW.bin", discovered).unchanged());
    EXPECT_EQ("someone else's", validatedBytes("FW.bin.validated"));
}

// The flash tasks take discovery's fingerprints by file name and check the
// bytes they read: every file a task may read must be in the folder's list,
// and nothing else.
TEST(ValidatedImage, FolderFingerprintsCoverEveryFileATaskMayRead) {
    const installertest::WorkingFolder folder("validated-folder");
    folder.write("A.bin", "a");
    folder.write("B.LOD", "b");
    folder.write("qj-sb20.bin.fw", "c");
    folder.write("CP000001.xml", "<cp/>");
    folder.write("A.bin.validated", "a");
    std::filesystem::create_directory(folder.path() / "D.bin");

    const auto found = ValidatedImage::folderFingerprints(".");
    const std::map<std::string, std::string> expected = {
        {"A.bin", ValidatedImage::fingerprint("A.bin")},
        {"B.LOD", ValidatedImage::fingerprint("B.LOD")},
        {"qj-sb20.bin.fw", ValidatedImage::fingerprint("qj-sb20.bin.fw")},
        // Listed, unreadable: a folder in the image's place.
        {"D.bin", ""},
    };
    EXPECT_EQ(expected, found);
}

// A package may name its image "FW.bin." or "FW.bin ", which Windows reads
// as "FW.bin": the road's image of that name is its own bytes (natively, where
// the name is an ordinary one) or nothing, and no fingerprint holds the bytes
// of "FW.bin" under another name.
TEST(ValidatedImage, ANameEndingInADotOrABlankIsNeverTheImageOfAnother) {
    const installertest::WorkingFolder folder("validated-dot");
    const std::string image(1000, 'a');
    folder.write("FW.bin", image);
    const std::map<std::u16string, std::string> others = {{u"FW.bin.", "dot"},
                                                          {u"FW.bin ", "blank"}};
    for (const auto& other : others) {
        installertest::writeFile(literalpath::in(folder.path(), other.first), other.second);
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(image.data());
    const std::string imageFingerprint = ValidatedImage::fingerprint(data, image.size());
    for (const auto& other : others) {
        const std::string name = std::filesystem::path(other.first).string();
        SCOPED_TRACE(other.second);
        const std::string found = ValidatedImage::fingerprint(name);
        EXPECT_NE(imageFingerprint, found);
        if (!found.empty()) {
            EXPECT_EQ(ValidatedImage::fingerprint(
                          reinterpret_cast<const std::uint8_t*>(other.second.data()),
                          other.second.size()),
                      found);
        }
        const ValidatedImage road(name, found);
        if (road.unchanged()) {
            EXPECT_NE(image, validatedBytes(road.path()));
        }
    }
    const std::map<std::string, std::string> expected = {{"FW.bin", imageFingerprint}};
    EXPECT_EQ(expected, ValidatedImage::folderFingerprints("."));
    std::error_code ignored;
    for (const auto& other : others) {
        std::filesystem::remove(literalpath::in(folder.path(), other.first), ignored);
    }
}

TEST(ValidatedImage, BytesReadAtTheFlashMatchOnlyWhatDiscoverySaw) {
    const installertest::WorkingFolder folder("validated-bytes");
    const std::string bytes(1000, 'a');
    folder.write("FW.bin", bytes);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // One fingerprint of a file and of the same bytes in memory.
    ASSERT_EQ(ValidatedImage::fingerprint("FW.bin"), ValidatedImage::fingerprint(data, 1000));
    const std::map<std::string, std::string> discovered = ValidatedImage::folderFingerprints(".");
    const std::string other(1000, 'b');

    struct Case {
        const char* what;
        std::map<std::string, std::string> discovered;
        std::string name;
        const std::string* bytes;
        std::size_t size;
        bool same;
    };
    const std::vector<Case> cases = {
        {"the bytes discovery saw", discovered, "FW.bin", &bytes, 1000, true},
        {"Windows spells the name in another case", discovered, "fw.BIN", &bytes, 1000, true},
        {"other bytes of the same size", discovered, "FW.bin", &other, 1000, false},
        {"the same bytes cut short", discovered, "FW.bin", &bytes, 999, false},
        {"a file that came into the folder since", discovered, "NEW.bin", &bytes, 1000, false},
        {"a file discovery could not read", {{"FW.bin", ""}}, "FW.bin", &bytes, 1000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.same, ValidatedImage::sameAsDiscovered(
                              c.discovered, c.name,
                              reinterpret_cast<const std::uint8_t*>(c.bytes->data()), c.size))
            << c.what;
    }
}

} // namespace
