#include "os_common/installer/validatedImage.h"

#include "tests/fixtures/installerFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

    // Unreadable at discovery and at the flash: the road reports it itself.
    EXPECT_TRUE(ValidatedImage::fingerprint("FW.bin").empty());
    const ValidatedImage missing("FW.bin", "");
    EXPECT_TRUE(missing.unchanged());
    EXPECT_EQ("FW.bin", missing.path());
    // An empty file is an image like any other, for the road to refuse.
    folder.write("FW.bin", "");
    EXPECT_TRUE(ValidatedImage("FW.bin", ValidatedImage::fingerprint("FW.bin")).unchanged());
}

} // namespace
