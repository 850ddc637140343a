#pragma once

// A read-only view over a command's answer buffer. Answers are outside input:
// every read is bounded by the buffer, a byte outside it reads 0 and a text
// stops at the buffer's end, so a decoder can follow a device's offsets and
// lengths without checking each one first.

#include <cstddef>
#include <cstdint>
#include <string>

#include "projects/COMMON/copyptr.h"

namespace Operations {

class AnswerView {
public:
    AnswerView() : bytes(nullptr), length(0) {}
    AnswerView(const void* data, std::size_t size)
        : bytes(static_cast<const std::uint8_t*>(data)), length(data ? size : 0) {}
    // The whole buffer of a command (or a holder of one), at its current size.
    template <class T>
    explicit AnswerView(const Common::copy_ptr<T>& buffer)
        : AnswerView(buffer.Get(), static_cast<std::size_t>(buffer.Size())) {}

    std::size_t Size() const { return length; }
    const std::uint8_t* Data() const { return bytes; }
    // True when the n bytes from `at` all lie inside the buffer.
    bool Holds(std::size_t at, std::size_t n) const { return at <= length && n <= length - at; }

    std::uint8_t U8(std::size_t at) const { return at < length ? bytes[at] : 0; }
    // Little-endian fields; the bytes past the end read 0 (an offset near
    // the top of the range does not wrap back into the buffer).
    std::uint16_t U16(std::size_t at) const {
        return static_cast<std::uint16_t>(At(at, 0) | At(at, 1) << 8);
    }
    std::uint32_t U32(std::size_t at) const {
        std::uint32_t v = 0;
        for (std::size_t i = 4; i-- > 0;)
            v = v << 8 | At(at, i);
        return v;
    }
    std::uint64_t U64(std::size_t at) const {
        std::uint64_t v = 0;
        for (std::size_t i = 8; i-- > 0;)
            v = v << 8 | At(at, i);
        return v;
    }
    // Bit `bit` of the byte at `at`, or of the 16- or 32-bit field there.
    bool Bit8(std::size_t at, unsigned bit) const { return (U8(at) >> bit & 1u) != 0; }
    bool Bit16(std::size_t at, unsigned bit) const { return (U16(at) >> bit & 1u) != 0; }
    bool Bit32(std::size_t at, unsigned bit) const { return (U32(at) >> bit & 1u) != 0; }

    // The characters of a fixed-width text field, cut at the first NUL and at
    // the buffer's end.
    std::string Text(std::size_t at, std::size_t width) const {
        std::string out;
        for (std::size_t i = 0; i < width && at + i < length && at + i >= at; ++i) {
            const char c = static_cast<char>(bytes[at + i]);
            if (c == '\0')
                break;
            out.push_back(c);
        }
        return out;
    }
    // The field's bytes as they are (NULs kept), cut at the buffer's end.
    std::string Chars(std::size_t at, std::size_t width) const {
        if (at >= length)
            return std::string();
        const std::size_t n = width < length - at ? width : length - at;
        return std::string(reinterpret_cast<const char*>(bytes + at), n);
    }
    // Upper-case hex digit pairs of the bytes inside the buffer.
    std::string Hex(std::size_t at, std::size_t count) const {
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        for (std::size_t i = 0; i < count && at + i < length && at + i >= at; ++i) {
            out.push_back(digits[bytes[at + i] >> 4]);
            out.push_back(digits[bytes[at + i] & 0x0F]);
        }
        return out;
    }
    // The part of the buffer from `at`, at most n bytes long (empty outside).
    AnswerView Sub(std::size_t at, std::size_t n) const {
        if (at >= length)
            return AnswerView();
        return AnswerView(bytes + at, n < length - at ? n : length - at);
    }

private:
    std::uint8_t At(std::size_t at, std::size_t i) const {
        return at < length && i < length - at ? bytes[at + i] : 0;
    }
    const std::uint8_t* bytes;
    std::size_t length;
};

} // namespace Operations
