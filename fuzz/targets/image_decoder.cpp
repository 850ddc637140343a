// The firmware image decoder and its key text: the input's first line (its
// line feed included) is the key text as the setting would give it, the rest
// is an encoded image. A key text that does not read as a key leaves the
// built-in key. A decoded image is 4 bytes shorter than the encoded one.
// The same image is then read from a file and decoded in place, as a flash
// task holds its image: it must come out as the buffer did, a decoding that
// fails must leave the file's bytes, and decoding a decoded image again (it
// fails unless the plain bytes happen to carry their own CRC) must leave the
// decoded ones.

#include "fuzz/fuzzTarget.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "os_common/file/fileHandler.h"
#include "os_common/image/fwImage.h"

namespace fuzz_image_decoder {

bool holds(Corvane::FwImage<FileManager::FileHandler>& image, const std::uint8_t* bytes,
           std::uint64_t size) {
    return image.getSize() == size &&
           (size == 0 || std::memcmp(image.getData(), bytes, static_cast<std::size_t>(size)) == 0);
}

// The image file decoded through the image's operator, checked against the
// buffer's decoding (`plain`, null where it failed).
void decodeFile(const std::uint8_t* image, std::uint64_t imageSize, Corvane::Decoder& decoder,
                const std::uint8_t* plain, std::uint64_t plainSize) {
    const std::string path =
        cpfuzz::scratchFile("encoded.bin", image, static_cast<std::size_t>(imageSize));
    Corvane::FwImage<FileManager::FileHandler> file(path);
    const std::uint8_t* decoded = file.applyOperator(decoder);
    if (plain == nullptr || plainSize == 0) {
        // No image of no bytes: an empty file is no image at all.
        if (decoded != nullptr || !holds(file, image, imageSize) ||
            (imageSize == 0 && file.getData() != nullptr))
            std::abort();
        return;
    }
    if (decoded == nullptr || decoded != file.getData() || !holds(file, plain, plainSize))
        std::abort();
    if (file.applyOperator(decoder) == nullptr && !holds(file, plain, plainSize))
        std::abort();
}

} // namespace fuzz_image_decoder

CP_FUZZ_TARGET(image_decoder) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = text.find('\n');
    const std::size_t keyLength = cut == std::string::npos ? size : cut + 1;
    std::uint64_t half1 = 0;
    std::uint64_t half2 = 0;
    if (!Corvane::decomposeDecoderKey(text.substr(0, keyLength), half1, half2) &&
        !Corvane::decomposeDecoderKey(Corvane::buildDecoderKeyText(), half1, half2))
        std::abort();
    // The image in a buffer of exactly its size, so that a read past it is seen.
    const std::uint64_t imageSize = size - keyLength;
    std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[imageSize]);
    std::copy(data + keyLength, data + size, image.get());
    Corvane::Decoder decoder(half1, half2);
    std::uint64_t resultSize = imageSize;
    const std::unique_ptr<std::uint8_t[]> plain = decoder.operate(image.get(), resultSize);
    if (plain && resultSize + 4 != imageSize)
        std::abort();
    fuzz_image_decoder::decodeFile(image.get(), imageSize, decoder, plain.get(),
                                   plain ? resultSize : 0);
    return 0;
}
