#pragma once

// The two conversions between narrow text and the 16-bit text of the Windows
// wide calls. Everything that crosses between the two goes through these, so
// that a text means the same wherever it is converted.
//
// Bytes to 16-bit text, one rule: each byte becomes the character of the same
// value (0x00 to 0xFF, ISO 8859-1). The engine narrows the 16-bit text of its
// XML files by keeping the low byte of each character, so this is the
// widening that gives back the characters the text came from: a path or a
// name from a component file, narrowed and widened again, is the same path
// or name, and a device's text (INQUIRY fields and the like, bytes the device
// chose) keeps one character per byte. Widening the byte's signed value
// instead would turn 0x80 to 0xFF into 0xFF80 to 0xFFFF, characters no one
// wrote. The bytes are not read as UTF-8: a device text is not UTF-8, and a
// decoder would turn its bytes above 0x7F into replacement characters that
// cannot be narrowed back. (Device instance ids, the one text the storage
// library narrows to UTF-8 and widens again, are ASCII by the system's own
// rules, so both conversions agree on them.)
//
// 16-bit text to UTF-8, one rule: UTF-16 decoded (a surrogate pair is one
// character), each character written as UTF-8; a lone surrogate has no UTF-8
// form and becomes U+FFFD. UTF-8 is what the storage library's narrow text,
// the simulated machine's files and the host's C library hold, and it loses
// no character that the 16-bit text can carry.
//
// Header only: the simulated machine, which does not link the engine, uses
// the same conversions.

#include <string>

namespace platform {

inline std::u16string bytesToWide(const std::string& bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    return out;
}

inline std::string wideToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace platform
