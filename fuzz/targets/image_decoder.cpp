// The firmware image decoder and its key text: the input's first line (its
// line feed included) is the key text as the setting would give it, the rest
// is an encoded image. A key text that does not read as a key leaves the
// built-in key. A decoded image is 4 bytes shorter than the encoded one.

#include "fuzz/fuzzTarget.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "os_common/image/fwImage.h"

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
    return 0;
}
