#pragma once

// The conversions between the engine's narrow text and the 16-bit text of
// the Windows wide calls. Everything that crosses between the two goes
// through these, so that a text means the same wherever it is converted:
// one rule narrows and the same rule widens back, for paths, messages and
// logs alike.
//
// 16-bit text to narrow text: UTF-16 decoded (a surrogate pair is one
// character), each character written as UTF-8. That is how a command line
// argument, a character of an XML file the engine reads and a name a folder
// lists become the engine's text, in both builds; UTF-8 is also what the
// storage library's narrow text, the simulated machine's files and the
// host's C library hold, and it loses no character that 16-bit text can
// carry. A lone surrogate has no UTF-8 form: textFromWide says so, and
// such a text never reaches the engine (an argument is refused, a listed
// name left out) rather than reach it as another text that would open
// another file. wideToUtf8 writes it as U+FFFD, for texts that only go to a
// log or a simulated answer.
//
// Narrow text to 16-bit text (textToWide): UTF-8 decoded where it is well
// formed; a byte that is not part of a well-formed UTF-8 sequence stands for
// the character of its value (0x80 to 0xFF, ISO 8859-1). The engine's own
// text comes back as it was given; a device's text (INQUIRY fields and the
// like, bytes the device chose, which never were UTF-8) keeps one character
// per byte wherever its bytes are no UTF-8, and reads the same whether it
// reaches a message, a log, the discovery file (whose writer escapes each
// character by this rule) or a property. Widening a byte's signed value
// instead would turn 0x80 to 0xFF into 0xFF80 to 0xFFFF, characters no one
// wrote; a strict UTF-8 decoder would turn a device's bytes into replacement
// characters that cannot be narrowed back.
//
// File names follow the same rule (fileNameToWide, fileNameFromWide): the
// engine's narrow text of a file name or path is UTF-8, in both builds; the
// wide calls are the system's on Windows, and on the simulated machine the
// host's calls take the same UTF-8. The file helpers of platform/Files.h are
// the only ones that cross.
//
// Header only: the simulated machine, which does not link the engine, uses
// the same conversions.

#include <string>

namespace platform {

// Appends the character's UTF-8 form.
inline void appendUtf8(std::string& out, char32_t c) {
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

// The UTF-8 form of the 16-bit text, a lone surrogate written as U+FFFD.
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
        appendUtf8(out, c);
    }
    return out;
}

// The character of the narrow text at index i by the rule above; i moves
// past it.
inline char32_t nextCharacter(const std::string& narrow, std::size_t& i) {
    const std::size_t size = narrow.size();
    const unsigned char lead = static_cast<unsigned char>(narrow[i]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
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
        ++i;
        return lead;
    }
    i += length;
    return c;
}

// The 16-bit text of the engine's narrow text (the rule above).
inline std::u16string textToWide(const std::string& narrow) {
    std::u16string out;
    out.reserve(narrow.size());
    for (std::size_t i = 0; i < narrow.size();) {
        const char32_t c = nextCharacter(narrow, i);
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// The engine's narrow text of a 16-bit text; false when it has none (a lone
// surrogate), and narrow then holds the text with U+FFFD in its place.
inline bool textFromWide(const std::u16string& wide, std::string& narrow) {
    narrow = wideToUtf8(wide);
    return textToWide(narrow) == wide;
}

// The wide form of a file name or path in the engine's narrow text.
inline std::u16string fileNameToWide(const std::string& narrow) {
    return textToWide(narrow);
}

// The engine's narrow text of a wide file name or path; false when it has
// none.
inline bool fileNameFromWide(const std::u16string& wide, std::string& narrow) {
    return textFromWide(wide, narrow);
}

} // namespace platform
