#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/file/fileHandler.h"

// The firmware image of one file, held in memory, and the operators that may
// replace its bytes.

// Turns one byte buffer into another.
class ImageOperator {
public:
    virtual ~ImageOperator() = default;
    // A new buffer that the caller owns, or null when the operation fails. On
    // entry size is the input's length, on return the result's.
    virtual std::unique_ptr<std::uint8_t[]> operate(const std::uint8_t* input,
                                                    std::uint64_t& size) = 0;
};

class ImageInterface {
public:
    CP_DECLARE_EXCEPTION(FailedReadImageException, RuntimeExceptionBase,
                         "Failed to read image into memory");
    CP_DECLARE_EXCEPTION(FailedImageOperatorException, RuntimeExceptionBase,
                         "Operation on image failed");

    virtual ~ImageInterface() = default;
    // The image bytes; null when the file cannot be read.
    virtual const std::uint8_t* getData() = 0;
    virtual std::uint64_t getSize() = 0;
    // Replaces the bytes by the operator's result and returns them; null, with
    // the image left as it was, when the operator fails.
    virtual const std::uint8_t* applyOperator(ImageOperator& imageOperator) = 0;
};

// A cipher over whole images; its keys are byte vectors.
class EncryptionBase : public ImageOperator {
public:
    // The 8 bytes of the value, most significant first.
    class Key64 : public std::vector<std::uint8_t> {
    public:
        explicit Key64(std::uint64_t value);
    };
    // The 8 bytes of the first value, then those of the second, each most
    // significant first.
    class Key128 : public Key64 {
    public:
        Key128(std::uint64_t first, std::uint64_t second);
    };
};

namespace Corvane {

// Images larger than this are refused: every road that carries an image to a
// device counts its bytes in 32 bits, and a size cut short there would flash
// part of an image.
const std::uint64_t kMaxFirmwareImageSize = 0x7FFFFFFFu;

// The whole file in memory, read on first use. A file that cannot be read
// (missing, empty, too large, short read) leaves no bytes and a size of 0,
// and is tried again at the next call; file errors never leave the object.
template <class File> class FwImage : public ImageInterface {
public:
    CP_DECLARE_EXCEPTION(FailedAllocMemoryException, RuntimeExceptionBase,
                         "Failed to allocate memory for FW image");

    // Reads nothing yet.
    explicit FwImage(const std::string& path)
        : file(path.c_str(), FileManager::ModeRead | FileManager::ModeBinary), size(0) {}
    FwImage(const FwImage&) = delete;
    FwImage& operator=(const FwImage&) = delete;
    ~FwImage() override = default;

    const std::uint8_t* getData() override {
        if (!data) {
            load();
        }
        return data.get();
    }

    std::uint64_t getSize() override {
        if (!data) {
            load();
        }
        return size;
    }

    const std::uint8_t* applyOperator(ImageOperator& imageOperator) override {
        if (!data) {
            load();
        }
        if (!data) {
            return nullptr;
        }
        try {
            std::uint64_t resultSize = size;
            std::unique_ptr<std::uint8_t[]> result = imageOperator.operate(data.get(), resultSize);
            if (!result || resultSize == 0) {
                throw FailedImageOperatorException(__FILE__, __LINE__);
            }
            data = std::move(result);
            size = resultSize;
            return data.get();
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    void load() {
        size = 0;
        data.reset();
        try {
            readFile();
        } catch (const std::exception&) {
            size = 0;
            data.reset();
            file.close();
        } catch (...) {
            size = 0;
            data.reset();
            file.close();
            throw;
        }
    }

private:
    void readFile() {
        // A stream left open by an earlier failure would make open refuse.
        file.close();
        if (!file.open(nullptr, -1)) {
            throw FailedReadImageException(__FILE__, __LINE__);
        }
        const std::int64_t length = file.size();
        if (length < 0 || static_cast<std::uint64_t>(length) > kMaxFirmwareImageSize) {
            throw FailedReadImageException(__FILE__, __LINE__) << "Image size " << length;
        }
        if (length > 0) {
            const auto count = static_cast<std::size_t>(length);
            std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[count]());
            if (!buffer) {
                throw FailedAllocMemoryException(__FILE__, __LINE__);
            }
            file.rewind();
            if (file.read(buffer.get(), count) != length) {
                throw FailedReadImageException(__FILE__, __LINE__);
            }
            data = std::move(buffer);
            size = count;
        }
        file.close();
    }

    File file;
    std::uint64_t size;
    std::unique_ptr<std::uint8_t[]> data;
};

// Decodes an image that was enciphered twice with XTEA and carries the CRC-32
// of the plain image (see operate).
class Decoder : public EncryptionBase {
public:
    CP_DECLARE_EXCEPTION(MemoryErrorException, RuntimeExceptionBase,
                         "Memory error: allocation failed");

    Decoder(std::uint64_t keyHalf1, std::uint64_t keyHalf2);
    ~Decoder() override = default;

    // The plain image of an encoded one, or null when the input is shorter
    // than its CRC-32 or the CRC-32 does not match. Encoded layout: an outer
    // XTEA pass over the whole buffer, under it the CRC-32 (little-endian)
    // and the inner-enciphered plain image. Each pass covers the 8-byte
    // blocks that end before the end of its buffer; the rest stays plain.
    std::unique_ptr<std::uint8_t[]> operate(const std::uint8_t* input,
                                            std::uint64_t& size) override;
    // The same decoding under its own name, for callers that hold a decoder
    // rather than an image operator.
    virtual std::unique_ptr<std::uint8_t[]> decode(const std::uint8_t* input, std::uint64_t& size);

private:
    std::uint64_t keyHalf1;
    std::uint64_t keyHalf2;
    std::int32_t cycles;
};

// Deciphers one 8-byte block in place: two little-endian 32-bit words, the
// key as four 32-bit words, the given number of cycles.
void xteaDecipherBlock(std::uint8_t* block, const std::uint32_t key[4], std::int32_t cycles);

// The decoder key as text, 16 characters in four groups of four separated by
// "-" and ended by a newline: the value of the environment variable
// CP_DECODER_KEY when it is set, else the built-in key.
std::string buildDecoderKeyText();

// Splits a key text into its two halves, each the eight characters as one
// number, first character most significant. False when fewer than 16 key
// characters can be read.
bool decomposeDecoderKey(const std::string& keyText, std::uint64_t& keyHalf1,
                         std::uint64_t& keyHalf2);

// The key generator's own pseudo-random sequence: 32-bit state, 15-bit
// values. seedRandom returns the state it replaces.
std::uint32_t seedRandom(std::uint32_t seed);
std::int32_t nextRandom();

} // namespace Corvane
