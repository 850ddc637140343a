/*
 * Tests the firmware image decoder, the decoder key text and file-backed images. A test-only
 * encoder builds inputs by enciphering the plain bytes with XTEA, putting their CRC-32 in front
 * and enciphering everything again; the decode helper runs the result through Decoder::operate,
 * and the tests check round trips, damage and wrong keys. The DecoderKey fixture sets
 * CP_DECODER_KEY for one test and puts back its earlier value afterwards. FwImage is tested over
 * real files in a per-test temporary folder, and over ScriptedFile, whose static size, read result
 * and call counters each case resets before it builds an image.
 */
#include "os_common/image/fwImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "os_common/generic/crc32.h"
#include "platform/EnvironmentVariables.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// ---- a test-only encoder, the decoder's inverse ----------------------------

std::uint32_t loadLe(const std::uint8_t* b) {
    // Byte 0 is least significant: bytes 01 02 03 04 give 0x04030201.
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void storeLe(std::uint8_t* b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        // Inverse of loadLe: shifting by 0, 8, 16 and 24 writes the least significant byte first.
        b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

struct Key {
    std::uint64_t half1;
    std::uint64_t half2;
    // The 16 key bytes (half 1, then half 2, most significant first) read as
    // big-endian words.
    void words(std::uint32_t out[4]) const {
        // With half1 = 0x0102030405060708, out[0] is 0x01020304 and out[1] is 0x05060708.
        out[0] = static_cast<std::uint32_t>(half1 >> 32);
        out[1] = static_cast<std::uint32_t>(half1);
        out[2] = static_cast<std::uint32_t>(half2 >> 32);
        out[3] = static_cast<std::uint32_t>(half2);
    }
};

// Made up for the tests.
const Key kKey{0x5A17C0DE93B2F04Eull, 0x0D61E8A7C35B9912ull};

void encipherBlock(std::uint8_t* block, const std::uint32_t key[4], int cycles) {
    // XTEA's round constant; each cycle adds it to sum once.
    const std::uint32_t delta = 0x9E3779B9u;
    std::uint32_t left = loadLe(block);
    std::uint32_t right = loadLe(block + 4);
    std::uint32_t sum = 0;
    for (int i = 0; i < cycles; ++i) {
        // The left word takes its key word from sum & 3 before sum grows, and the right word from
        // bits 11 and 12 after it grows, matching the order xteaDecipherBlock must undo.
        left += (((right << 4) ^ (right >> 5)) + right) ^ (sum + key[sum & 3]);
        sum += delta;
        right += (((left << 4) ^ (left >> 5)) + left) ^ (sum + key[(sum >> 11) & 3]);
    }
    storeLe(block, left);
    storeLe(block + 4, right);
}

// Blocks that end before the end of the buffer.
void encipherPass(Bytes& buffer, const Key& key) {
    std::uint32_t words[4];
    key.words(words);
    // Because the test is offset + 8 < size, a block ending exactly at the end stays plain. Size 8
    // enciphers nothing; size 12 one block (offset 0); size 20 two blocks (offsets 0 and 8),
    // leaving the last 4 bytes plain.
    for (std::size_t offset = 0; offset + 8 < buffer.size(); offset += 8) {
        // 64 cycles here, against the 32 of the published vectors.
        encipherBlock(buffer.data() + offset, words, 64);
    }
}

// Inner pass over the plain image, its CRC-32 in front, outer pass over all.
Bytes encodeImage(const Bytes& plain, const Key& key = kKey) {
    Bytes inner = plain;
    encipherPass(inner, key);
    Bytes encoded(4);
    // The CRC is taken over the plain bytes, before the inner pass, and stored little-endian in
    // the first 4 bytes.
    storeLe(encoded.data(), Crc32(plain.data(), plain.size()).getValue());
    encoded.insert(encoded.end(), inner.begin(), inner.end());
    // The outer pass also enciphers the CRC, so it must come after the CRC and the inner bytes are
    // joined.
    encipherPass(encoded, key);
    return encoded;
}

Bytes madeUpBytes(std::size_t count) {
    Bytes bytes(count);
    // Seeding with the count makes each size give its own bytes, and the same bytes on every call,
    // so madeUpBytes(33) can be rebuilt later as the expected plain image.
    std::uint32_t state = 0x1234567u + static_cast<std::uint32_t>(count);
    for (std::uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // Only the top byte of each linear congruential step is kept.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// Runs the decoder; the result's bytes, or nothing with null. Size is what
// the decoder left in it.
bool decode(const Bytes& input, Bytes& output, std::uint64_t& size, const Key& key = kKey) {
    Corvane::Decoder decoder(key.half1, key.half2);
    // operate reads size as the input length and may rewrite it; on failure it is returned as the
    // decoder left it.
    size = input.size();
    const std::unique_ptr<std::uint8_t[]> result = decoder.operate(input.data(), size);
    output.clear();
    if (!result) {
        return false;
    }
    // The result holds size bytes, the plain length after decoding.
    output.assign(result.get(), result.get() + size);
    return true;
}

TEST(Decoder, RoundTripsEveryBlockLayout) {
    // Encoded sizes 4 (nothing but the CRC), 8 (outer block touches the end:
    // untouched), 12 (one outer block, no inner pass), 20 (inner pass over 8
    // of 16 bytes) and 4099 (tails in both passes).
    for (const std::size_t encodedSize : {4u, 8u, 12u, 20u, 4099u}) {
        // The plain image is 4 bytes shorter, since the CRC adds 4.
        const Bytes plain = madeUpBytes(encodedSize - 4);
        const Bytes encoded = encodeImage(plain);
        ASSERT_EQ(encodedSize, encoded.size());
        Bytes decoded;
        std::uint64_t size = 0;
        EXPECT_TRUE(decode(encoded, decoded, size)) << encodedSize;
        EXPECT_EQ(encodedSize - 4, size);
        EXPECT_EQ(plain, decoded) << encodedSize;
    }
}

TEST(Decoder, AnyDamageOrAnotherKeyGivesNull) {
    for (const std::size_t encodedSize : {20u, 37u}) {
        const Bytes encoded = encodeImage(madeUpBytes(encodedSize - 4));
        // Bit 0 of every byte is flipped in turn, the CRC bytes included; each single change must
        // make decoding fail.
        for (std::size_t at = 0; at < encoded.size(); ++at) {
            Bytes damaged = encoded;
            damaged[at] ^= 0x01;
            Bytes decoded;
            std::uint64_t size = 0;
            EXPECT_FALSE(decode(damaged, decoded, size)) << encodedSize << " byte " << at;
            // Even when decoding fails on damage, size has become the plain length, encoded size
            // minus 4.
            EXPECT_EQ(encodedSize - 4, size);
        }
        Bytes decoded;
        std::uint64_t size = 0;
        // A key differing only in its lowest bit must also fail.
        EXPECT_FALSE(decode(encoded, decoded, size, Key{kKey.half1, kKey.half2 ^ 1}));
    }
}

TEST(Decoder, InputsShorterThanTheCrcGiveNullAndKeepTheirSize) {
    Corvane::Decoder decoder(kKey.half1, kKey.half2);
    const std::uint8_t bytes[3] = {1, 2, 3};
    // Counts 0 to 3 are all shorter than the CRC; size must come back unchanged.
    for (std::uint64_t count = 0; count < 4; ++count) {
        std::uint64_t size = count;
        EXPECT_EQ(nullptr, decoder.operate(count == 0 ? nullptr : bytes, size)) << count;
        EXPECT_EQ(count, size);
    }
    std::uint64_t size = 8;
    // A null input with a nonzero size also gives null.
    EXPECT_EQ(nullptr, decoder.operate(nullptr, size));
}

TEST(Decoder, DecodeEntryAnswersAsOperate) {
    const Bytes good = encodeImage(madeUpBytes(33));
    Bytes damaged = good;
    // Bit 6 of byte 9 is flipped, inside the first enciphered block.
    damaged[9] ^= 0x40;
    const Bytes shortInput = {1, 2, 3};
    Corvane::Decoder decoder(kKey.half1, kKey.half2);
    const Bytes* const inputs[] = {&good, &damaged, &shortInput};
    for (const Bytes* input : inputs) {
        std::uint64_t operateSize = input->size();
        std::uint64_t decodeSize = input->size();
        const std::unique_ptr<std::uint8_t[]> operated =
            decoder.operate(input->data(), operateSize);
        const std::unique_ptr<std::uint8_t[]> decoded = decoder.decode(input->data(), decodeSize);
        EXPECT_EQ(operateSize, decodeSize) << input->size();
        // Both entries must agree on failure before their bytes are compared.
        ASSERT_EQ(operated == nullptr, decoded == nullptr) << input->size();
        if (decoded) {
            EXPECT_TRUE(std::equal(decoded.get(), decoded.get() + decodeSize, operated.get()));
        }
    }
    std::uint64_t size = 8;
    EXPECT_EQ(nullptr, decoder.decode(nullptr, size));
    // The good image decodes to its plain bytes through either entry.
    std::uint64_t goodSize = good.size();
    const std::unique_ptr<std::uint8_t[]> plain = decoder.decode(good.data(), goodSize);
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(madeUpBytes(33), Bytes(plain.get(), plain.get() + goodSize));
}

TEST(Decoder, BlockStepMatchesPublishedXteaVectors) {
    // The published vectors are 32-round XTEA with big-endian words; the
    // block step reads its words little-endian, so the words are stored that
    // way here.
    struct Vector {
        std::uint32_t key[4];
        std::uint32_t plain[2];
        std::uint32_t cipher[2];
    };
    const Vector vectors[] = {
        {{0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F},
         {0x41424344, 0x45464748},
         {0x497DF3D0, 0x72612CB5}},
        {{0, 0, 0, 0}, {0x41414141, 0x41414141}, {0xED23375A, 0x821A8C2D}},
    };
    for (const Vector& v : vectors) {
        std::uint8_t block[8];
        storeLe(block, v.cipher[0]);
        storeLe(block + 4, v.cipher[1]);
        // Deciphering the published ciphertext with 32 cycles must give the published plain words.
        Corvane::xteaDecipherBlock(block, v.key, 32);
        EXPECT_EQ(v.plain[0], loadLe(block));
        EXPECT_EQ(v.plain[1], loadLe(block + 4));
        // The test's encoder is the block step's inverse.
        encipherBlock(block, v.key, 32);
        EXPECT_EQ(v.cipher[0], loadLe(block));
        EXPECT_EQ(v.cipher[1], loadLe(block + 4));
    }
}

// ---- the decoder key ----------------------------------------------------------

// Sets or removes CP_DECODER_KEY for one test and puts it back afterwards.
class DecoderKey : public testing::Test {
protected:
    // hadValue records whether the variable existed, so TearDown can remove it rather than set it
    // to an empty value.
    void SetUp() override { hadValue = platform::getEnvironmentVariable(kName, previous); }
    void TearDown() override {
        // Passing null removes the variable.
        platform::setEnvironmentVariable(kName, hadValue ? &previous : nullptr);
    }
    void setKey(const std::u16string* value) {
        // ASSERT_TRUE inside a void helper ends only this helper on failure; the test goes on.
        ASSERT_TRUE(platform::setEnvironmentVariable(kName, value));
    }

    const std::u16string kName = u"CP_DECODER_KEY";
    bool hadValue = false;
    std::u16string previous;
};

TEST_F(DecoderKey, BuiltInKeyWithoutTheSettingAndTheSettingWhenSet) {
    setKey(nullptr);
    // With the variable removed the built-in text is used: four groups of four characters joined
    // by dashes plus a newline, 4 + 1 + 4 + 1 + 4 + 1 + 4 + 1 = 20 characters.
    const std::string builtIn = Corvane::buildDecoderKeyText();
    ASSERT_EQ(20u, builtIn.size());
    for (std::size_t at : {4u, 9u, 14u}) {
        EXPECT_EQ('-', builtIn[at]) << builtIn;
    }
    EXPECT_EQ('\n', builtIn.back());
    std::uint64_t half1 = 0;
    std::uint64_t half2 = 0;
    EXPECT_TRUE(Corvane::decomposeDecoderKey(builtIn, half1, half2));
    EXPECT_NE(half1, half2);

    // Building the key leaves the generator's sequence where it was.
    Corvane::seedRandom(77);
    const std::int32_t first = Corvane::nextRandom();
    Corvane::seedRandom(77);
    EXPECT_EQ(builtIn, Corvane::buildDecoderKeyText());
    EXPECT_EQ(first, Corvane::nextRandom());

    const std::u16string setting = u"ABCD-EFGH-ijkl-0123\n";
    setKey(&setting);
    // The setting is returned as it stands.
    EXPECT_EQ("ABCD-EFGH-ijkl-0123\n", Corvane::buildDecoderKeyText());
    const std::u16string bad = u"ABCD-EFGH";
    setKey(&bad);
    // Even a malformed setting is returned as it is; only decomposeDecoderKey rejects it.
    EXPECT_EQ("ABCD-EFGH", Corvane::buildDecoderKeyText());
}

TEST_F(DecoderKey, DecomposesFirstCharacterMostSignificant) {
    struct Case {
        const char* text;
        bool ok;
        std::uint64_t half1;
        std::uint64_t half2;
    };
    // Each character becomes one byte, the first most significant: "ABCD" gives 0x41424344.
    const Case cases[] = {
        {"ABCD-EFGH-ijkl-0123\n", true, 0x4142434445464748ull, 0x696A6B6C30313233ull},
        // The closing newline is white space in the pattern: none is needed.
        {"ABCD-EFGH-ijkl-0123", true, 0x4142434445464748ull, 0x696A6B6C30313233ull},
        {"\xFF\x01---EFGH-ijkl-0123", true, 0xFF012D2D45464748ull, 0x696A6B6C30313233ull},
        {"ABCD-EFGH-ijkl-012", false, 0, 0},
        {"ABCDEFGHijkl0123", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        std::uint64_t half1 = 0;
        std::uint64_t half2 = 0;
        EXPECT_EQ(c.ok, Corvane::decomposeDecoderKey(c.text, half1, half2)) << c.text;
        EXPECT_EQ(c.half1, half1) << c.text;
        EXPECT_EQ(c.half2, half2) << c.text;
    }
    // Key128 lays out half1 then half2, each most significant byte first.
    const EncryptionBase::Key128 key(0x0102030405060708ull, 0xF1F2F3F4F5F6F7F8ull);
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8}),
              Bytes(key.begin(), key.end()));
}

TEST_F(DecoderKey, DecoderFromTheKeyTextDecodesWhatThatKeyEncoded) {
    // A setting with no closing newline, which the pattern still accepts.
    const std::u16string setting = u"k3Y!-t3xt-f0r_-T35T";
    setKey(&setting);
    std::uint64_t half1 = 0;
    std::uint64_t half2 = 0;
    ASSERT_TRUE(Corvane::decomposeDecoderKey(Corvane::buildDecoderKeyText(), half1, half2));
    const Bytes plain = madeUpBytes(61);
    Bytes decoded;
    std::uint64_t size = 0;
    // The same halves drive the encoder and the decoder, so a round trip proves the text
    // decomposes consistently.
    EXPECT_TRUE(decode(encodeImage(plain, Key{half1, half2}), decoded, size, Key{half1, half2}));
    EXPECT_EQ(plain, decoded);
}

// ---- the image of a file ------------------------------------------------------

// A fresh folder per test, removed afterwards.
class FwImageFile : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The folder is named after the test, so tests do not share files.
        folder = fs::path(testing::TempDir()) / (std::string("cp-fwimage-") + info->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string path(const std::string& name) const { return (folder / name).string(); }
    void write(const std::string& name, const Bytes& bytes) {
        // trunc lets a test rewrite a file that already exists with fewer bytes.
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    static Bytes contents(ImageInterface& image) {
        const std::uint8_t* data = image.getData();
        // A failed load yields an empty vector rather than reading through null.
        return data == nullptr ? Bytes() : Bytes(data, data + image.getSize());
    }

    fs::path folder;
};

using FileImage = Corvane::FwImage<FileManager::FileHandler>;

TEST_F(FwImageFile, EmptyOrMissingFileIsTriedAgainAtTheNextCall) {
    write("empty.bin", {});
    FileImage empty(path("empty.bin"));
    EXPECT_EQ(nullptr, empty.getData());
    // An empty file counts as no image: null data and size 0.
    EXPECT_EQ(0u, empty.getSize());

    FileImage late(path("late.bin"));
    EXPECT_EQ(nullptr, late.getData());
    EXPECT_EQ(0u, late.getSize());
    // The file appears only after the image was built; the next getData loads it, so a failed load
    // is retried.
    write("late.bin", {7, 8, 9});
    EXPECT_EQ(Bytes({7, 8, 9}), contents(late));
}

// A file of 4 GiB and 100 bytes is far above the limit: it is refused, never
// read as its first 100 bytes.
TEST_F(FwImageFile, AFileBeyondFourGibibytesIsRefused) {
    write("large.bin", {});
    // Resizing makes a sparse file of 2^32 + 100 bytes without writing them.
    fs::resize_file(folder / "large.bin", (std::uint64_t{1} << 32) + 100);
    FileImage image(path("large.bin"));
    EXPECT_EQ(nullptr, image.getData());
    EXPECT_EQ(0u, image.getSize());
}

TEST_F(FwImageFile, IsReadOnceWhileTheReadSucceeds) {
    write("image.bin", {1, 2, 3, 4, 5});
    FileImage image(path("image.bin"));
    const std::uint8_t* first = image.getData();
    // The file is rewritten and then removed, yet the image keeps the bytes it already loaded.
    write("image.bin", {9});
    fs::remove(folder / "image.bin");
    EXPECT_EQ(first, image.getData());
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5}), contents(image));
}

TEST_F(FwImageFile, DecoderReplacesTheBytesOnlyWhenItSucceeds) {
    const Bytes plain = madeUpBytes(29);
    Bytes damaged = encodeImage(plain);
    // Bit 7 of byte 5 is flipped, inside the first outer block.
    damaged[5] ^= 0x80;
    write("damaged.bin", damaged);
    write("encoded.bin", encodeImage(plain));

    Corvane::Decoder decoder(kKey.half1, kKey.half2);
    FileImage bad(path("damaged.bin"));
    EXPECT_EQ(nullptr, bad.applyOperator(decoder));
    // A failed decode leaves the image holding the encoded bytes it loaded.
    EXPECT_EQ(damaged, contents(bad));

    FileImage good(path("encoded.bin"));
    const std::uint8_t* decoded = good.applyOperator(decoder);
    ASSERT_NE(nullptr, decoded);
    // On success applyOperator returns the image's new data pointer.
    EXPECT_EQ(decoded, good.getData());
    EXPECT_EQ(plain, contents(good));

    // An encoded image of a plain image of nothing decodes to no bytes, which
    // is no image.
    write("nothing.bin", encodeImage({}));
    FileImage nothing(path("nothing.bin"));
    EXPECT_EQ(nullptr, nothing.applyOperator(decoder));
    // An empty plain image counts as failure, so the 4 encoded bytes stay in place.
    EXPECT_EQ(4u, nothing.getSize());

    FileImage missing(path("missing.bin"));
    // A file that cannot be loaded gives the operator nothing to work on and yields null.
    EXPECT_EQ(nullptr, missing.applyOperator(decoder));
}

class ThrowingOperator : public ImageOperator {
public:
    std::unique_ptr<std::uint8_t[]> operate(const std::uint8_t*, std::uint64_t&) override {
        // A std::exception-derived throw makes applyOperator return null; the int thrown otherwise
        // must reach the caller.
        if (standard) {
            throw std::runtime_error("operator failed");
        }
        throw 42;
    }
    bool standard = true;
};

TEST_F(FwImageFile, OperatorExceptionsLeaveTheImageAsItWas) {
    write("image.bin", {1, 2, 3});
    FileImage image(path("image.bin"));
    ThrowingOperator failing;
    EXPECT_EQ(nullptr, image.applyOperator(failing));
    EXPECT_EQ(Bytes({1, 2, 3}), contents(image));
    failing.standard = false;
    // The int escapes applyOperator, and the image's bytes still stay as they were.
    EXPECT_THROW(image.applyOperator(failing), int);
    EXPECT_EQ(Bytes({1, 2, 3}), contents(image));
}

// A file whose size and read result the test decides.
struct ScriptedFile {
    // Static, because the image creates its ScriptedFile objects from its template argument and
    // the test has no instance to reach; each case resets these before building an image.
    static std::int64_t length;
    static std::int64_t delivered;
    static int opens;
    static int reads;

    ScriptedFile(const char*, std::int32_t) {}
    bool open(const char*, std::int32_t) {
        ++opens;
        return true;
    }
    bool close() { return true; }
    std::int64_t size() { return length; }
    void rewind() {}
    // Returns at most delivered bytes per call, each set to 0xA5, so a short read can be staged.
    std::int64_t read(void* buffer, std::uint64_t count) {
        ++reads;
        const std::int64_t got =
            std::min<std::int64_t>(delivered, static_cast<std::int64_t>(count));
        std::fill_n(static_cast<std::uint8_t*>(buffer), got, 0xA5);
        return got;
    }
};
std::int64_t ScriptedFile::length = 0;
std::int64_t ScriptedFile::delivered = 0;
int ScriptedFile::opens = 0;
int ScriptedFile::reads = 0;

TEST(FwImage, SizesThatDoNotFitAndShortReadsAreUnreadable) {
    struct Case {
        std::int64_t length;
        std::int64_t delivered;
        bool readable;
        int reads;
    };
    const Case cases[] = {
        {16, 16, true, 1},
        {16, 15, false, 2},
        {-1, 0, false, 0},
        // Sizes from 2^31 on would not fit the 32-bit sizes of the flash
        // commands: refused before anything is allocated or read.
        {0x80000000ll, 0x80000000ll, false, 0},
        {0x100000010ll, 0x100000010ll, false, 0},
    };
    for (const Case& c : cases) {
        ScriptedFile::length = c.length;
        ScriptedFile::delivered = c.delivered;
        ScriptedFile::opens = 0;
        ScriptedFile::reads = 0;
        Corvane::FwImage<ScriptedFile> image("scripted");
        EXPECT_EQ(c.readable, image.getData() != nullptr) << c.length;
        // An unreadable image reports size 0, not the file's length.
        EXPECT_EQ(c.readable ? static_cast<std::uint64_t>(c.length) : 0u, image.getSize());
        EXPECT_EQ(c.reads, ScriptedFile::reads) << c.length;
        // A failed load is tried again at the next call (getSize here); a good
        // one is not.
        EXPECT_EQ(c.readable ? 1 : 2, ScriptedFile::opens) << c.length;
    }
}

} // namespace
