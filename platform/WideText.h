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
// File names, one rule: the engine's narrow text of a file name or path is
// UTF-8, in both builds. Toward the system, fileNameToWide decodes it; a byte
// that is not part of a well-formed UTF-8 sequence stands for the character
// of its value (as bytesToWide reads it), so that a name the engine narrowed
// from its XML files by the low byte (ISO 8859-1) still names the file it was
// written for. From the system, fileNameFromWide encodes the wide name as
// UTF-8, and a name that does not come back the same through fileNameToWide
// (a lone surrogate) has no narrow form: the engine never sees it, rather than
// see a name that opens another file. The wide calls are the system's on
// Windows; on the simulated machine the host's calls take the same UTF-8. The
// file helpers of platform/Files.h are the only ones that cross; a command
// line argument becomes the engine's narrow text by the same rule.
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

// The wide form of a file name or path in the engine's narrow text (the
// file-name rule above).
inline std::u16string fileNameToWide(const std::string& narrow) {
    std::u16string out;
    out.reserve(narrow.size());
    const std::size_t size = narrow.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = static_cast<unsigned char>(narrow[i]);
        std::size_t length = 0;
        char32_t c = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            least = 0x10000;
        }
        bool wellFormed = length != 0 && i + length <= size;
        for (std::size_t k = 1; wellFormed && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(narrow[i + k]);
            wellFormed = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values above the last plane are not
        // UTF-8.
        if (!wellFormed || c < least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            out.push_back(lead);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return out;
}

// The engine's narrow text of a wide file name or path; false when it has
// none (the file-name rule above).
inline bool fileNameFromWide(const std::u16string& wide, std::string& narrow) {
    narrow = wideToUtf8(wide);
    return fileNameToWide(narrow) == wide;
}

} // namespace platform
