/*
 * Decodes firmware images and supplies the key for doing so. Decoder::operate copies the encoded
 * bytes, runs one XTEA decipher pass over the whole copy, takes the first four bytes as the stored
 * CRC-32, runs a second pass over the rest and returns that rest only when its CRC-32 matches. The
 * 128-bit key is built from two 64-bit halves that decomposeDecoderKey reads out of the text from
 * buildDecoderKeyText, which is either the CP_DECODER_KEY variable or text drawn from a private
 * linear congruential generator. seedRandom and nextRandom share that generator's state; the
 * built-in key reseeds it under a mutex and then puts the earlier state back.
 */
#include "os_common/image/fwImage.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "os_common/generic/crc32.h"
#include "platform/CodePage.h"
#include "platform/EnvironmentVariables.h"

// Shifts of 56, 48 and so on down to 0 take the bytes most significant first, so
// 0x0102030405060708 gives 01 02 03 04 05 06 07 08.
EncryptionBase::Key64::Key64(std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// The base already holds the first value's 8 bytes, and the second value's bytes are appended
// after them, giving 16 bytes.
EncryptionBase::Key128::Key128(std::uint64_t first, std::uint64_t second) : Key64(first) {
    const Key64 low(second);
    insert(end(), low.begin(), low.end());
}

namespace Corvane {

namespace {

const std::uint32_t kXteaDelta = 0x9E3779B9u;
const std::size_t kBlockSize = 8;
const std::size_t kCrcSize = 4;

std::uint32_t readLittleEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void writeLittleEndian32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Every whole block that ends before the end of the buffer; a block ending
// exactly at the end, and a shorter tail, stay as they are.
void decipherPass(std::uint8_t* buffer, std::uint64_t size, const std::uint32_t key[4],
                  std::int32_t cycles) {
    // With size 20 the blocks at 0 and 8 are deciphered (8 + 8 = 16 < 20) and bytes 16 to 19 stay.
    // With size 16 only the block at 0 is deciphered, since 8 + 8 is not below 16.
    for (std::uint64_t offset = 0; offset + kBlockSize < size; offset += kBlockSize) {
        xteaDecipherBlock(buffer + offset, key, cycles);
    }
}

// The built-in key's generator: a linear congruential sequence of its own,
// so that no other use of a random generator can change the key.
const std::uint32_t kRandomMultiplier = 1103515245u;
const std::uint32_t kRandomIncrement = 12345u;
const std::uint32_t kBuiltInKeySeed = 0x2C0F5A17u;
const char kKeyAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

std::uint32_t randomState = 1;
std::mutex randomMutex;

const char16_t kDecoderKeyVariable[] = u"CP_DECODER_KEY";

std::string builtInKeyText() {
    const std::lock_guard<std::mutex> lock(randomMutex);
    // The lock covers seeding, drawing and restoring. A fixed seed makes every call give the same
    // text, and the returned previous state is put back at the end so other users of the sequence
    // continue where they were.
    const std::uint32_t previous = seedRandom(kBuiltInKeySeed);
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // A dash goes before characters 4, 8 and 12, giving the four groups of four that
        // decomposeDecoderKey expects.
        if (i != 0 && i % 4 == 0) {
            text.push_back('-');
        }
        const std::int32_t value = nextRandom();
        // sizeof counts the terminating null, so the modulus is the 32 letters; a value of 40
        // picks index 8.
        text.push_back(kKeyAlphabet[value % (sizeof(kKeyAlphabet) - 1)]);
    }
    text.push_back('\n');
    seedRandom(previous);
    return text;
}

} // namespace

void xteaDecipherBlock(std::uint8_t* block, const std::uint32_t key[4], std::int32_t cycles) {
    std::uint32_t left = readLittleEndian32(block);
    std::uint32_t right = readLittleEndian32(block + 4);
    // Deciphering runs the rounds backwards, so sum starts at its value after the last encipher
    // round (cycles times delta, wrapped to 32 bits) and falls back to 0 by the end.
    std::uint32_t sum = static_cast<std::uint32_t>(cycles) * kXteaDelta;
    for (std::int32_t i = 0; i < cycles; ++i) {
        // The right word is undone first, with the key word chosen by bits 11 and 12 of sum, and
        // then the left word with the lowest two bits; this is the reverse of the encipher order.
        right -= (((left << 4) ^ (left >> 5)) + left) ^ (sum + key[(sum >> 11) & 3]);
        sum -= kXteaDelta;
        left -= (((right << 4) ^ (right >> 5)) + right) ^ (sum + key[sum & 3]);
    }
    writeLittleEndian32(block, left);
    writeLittleEndian32(block + 4, right);
}

Decoder::Decoder(std::uint64_t half1, std::uint64_t half2)
    : keyHalf1(half1), keyHalf2(half2), cycles(64) {}

std::unique_ptr<std::uint8_t[]> Decoder::decode(const std::uint8_t* input, std::uint64_t& size) {
    return Decoder::operate(input, size);
}

std::unique_ptr<std::uint8_t[]> Decoder::operate(const std::uint8_t* input, std::uint64_t& size) {
    // Too short to hold the CRC-32: nothing to decode, and size - 4 would
    // wrap around.
    if (input == nullptr || size < kCrcSize) {
        return nullptr;
    }
    const std::uint64_t plainSize = size - kCrcSize;
    // The input is const and deciphering works in place, hence the copy. With nothrow, a failed
    // allocation yields a null pointer, which is turned into MemoryErrorException below.
    std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[size]);
    std::unique_ptr<std::uint8_t[]> result(new (std::nothrow) std::uint8_t[plainSize]);
    if (!work || !result) {
        throw MemoryErrorException(__FILE__, __LINE__);
    }
    std::memcpy(work.get(), input, size);

    const EncryptionBase::Key128 keyBytes(keyHalf1, keyHalf2);
    std::uint32_t key[4];
    for (int i = 0; i < 4; ++i) {
        // Key bytes are joined most significant first, so key[0] is the top 32 bits of keyHalf1
        // and key[3] is the low 32 bits of keyHalf2. Block words, by contrast, are read
        // little-endian.
        key[i] = static_cast<std::uint32_t>(keyBytes[4 * i]) << 24 |
                 static_cast<std::uint32_t>(keyBytes[4 * i + 1]) << 16 |
                 static_cast<std::uint32_t>(keyBytes[4 * i + 2]) << 8 |
                 static_cast<std::uint32_t>(keyBytes[4 * i + 3]);
    }

    decipherPass(work.get(), size, key, cycles);
    // After the outer pass, the CRC sits in the first four bytes, little-endian.
    const std::uint32_t storedCrc = readLittleEndian32(work.get());
    std::memcpy(result.get(), work.get() + kCrcSize, plainSize);
    // A buffer of 8 bytes or fewer holds no block that the pass would touch, so the pass is
    // skipped.
    if (plainSize > kBlockSize) {
        decipherPass(result.get(), plainSize, key, cycles);
    }
    // The size is set before the check, so the caller sees the plain length even when null comes
    // back for a CRC mismatch.
    size = plainSize;
    if (Crc32(result.get(), plainSize).getValue() != storedCrc) {
        return nullptr;
    }
    return result;
}

std::uint32_t seedRandom(std::uint32_t seed) {
    const std::uint32_t previous = randomState;
    randomState = seed;
    return previous;
}

std::int32_t nextRandom() {
    // The state wraps modulo 2^32 through unsigned arithmetic; bits 16 to 30 are returned, so
    // values run from 0 to 32767.
    randomState = randomState * kRandomMultiplier + kRandomIncrement;
    return static_cast<std::int32_t>((randomState >> 16) & 0x7FFF);
}

std::string buildDecoderKeyText() {
    // The setting replaces the built-in key; its value is a secret and is
    // never written anywhere.
    std::u16string value;
    // The variable's text is converted from UTF-16 to the ANSI code page and returned as it is;
    // its layout is only checked later by decomposeDecoderKey.
    if (platform::getEnvironmentVariable(kDecoderKeyVariable, value)) {
        return platform::toAnsiCodePage(value);
    }
    return builtInKeyText();
}

bool decomposeDecoderKey(const std::string& keyText, std::uint64_t& keyHalf1,
                         std::uint64_t& keyHalf2) {
    char c[16] = {};
    // Each %c reads any character, white space included, and each dash must match literally. The
    // final \n in the format matches any run of white space, including none, so the trailing
    // newline is optional. On empty input sscanf returns EOF, which is also below 16.
    const int read = std::sscanf(keyText.c_str(), "%c%c%c%c-%c%c%c%c-%c%c%c%c-%c%c%c%c\n", &c[0],
                                 &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8], &c[9],
                                 &c[10], &c[11], &c[12], &c[13], &c[14], &c[15]);
    if (read < 16) {
        return false;
    }
    keyHalf1 = 0;
    keyHalf2 = 0;
    for (int i = 0; i < 8; ++i) {
        // Each character is shifted in as an unsigned byte, with the first character highest: for
        // a text starting ABCD-EFGH, keyHalf1 becomes 0x4142434445464748.
        keyHalf1 = keyHalf1 << 8 | static_cast<unsigned char>(c[i]);
        keyHalf2 = keyHalf2 << 8 | static_cast<unsigned char>(c[8 + i]);
    }
    return true;
}

} // namespace Corvane
