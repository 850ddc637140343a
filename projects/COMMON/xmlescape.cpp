/*
 * Turns narrow text into ASCII that an XML parser reads back as the same characters.
 * AppendXmlEscaped reads one character at a time through platform::nextCharacter and writes for
 * each an entity reference, a hexadecimal character reference, a "?" or the character itself.
 * XmlEscaped wraps it into a new string.
 */
#include "projects/COMMON/xmlescape.h"

#include "platform/WideText.h"

namespace Common {

namespace {

// Writes at most six hex digits, from bits 20 to 23 down, skipping leading zeros but always
// writing the last digit. For example, 0x0D gives "&#xD;" and 0x20AC gives "&#x20AC;".
void AppendCharacterReference(std::string& out, char32_t c) {
    static const char digits[] = "0123456789ABCDEF";
    out += "&#x";
    bool started = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
        const unsigned digit = (c >> shift) & 0x0F;
        started = started || digit != 0 || shift == 0;
        if (started) {
            out += digits[digit];
        }
    }
    out += ';';
}

} // namespace

bool XmlCannotCarry(char32_t c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF;
}

void AppendXmlEscaped(std::string& out, const std::string& value, bool inAttribute) {
    for (std::size_t i = 0; i < value.size();) {
        // nextCharacter moves i past the bytes it read, since the loop has no other step.
        const char32_t c = platform::nextCharacter(value, i);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\t':
        case '\n':
            if (inAttribute) {
                AppendCharacterReference(out, c);
            } else {
                out += static_cast<char>(c);
            }
            break;
        case '\r':
            AppendCharacterReference(out, c);
            break;
        default:
            // This test comes before the 0x80 check, because U+FFFE and U+FFFF would otherwise
            // become character references.
            if (XmlCannotCarry(c)) {
                out += '?';
            } else if (c >= 0x80) {
                AppendCharacterReference(out, c);
            } else {
                out += static_cast<char>(c);
            }
            break;
        }
    }
}

std::string XmlEscaped(const std::string& value, bool inAttribute) {
    std::string out;
    out.reserve(value.size());
    AppendXmlEscaped(out, value, inAttribute);
    return out;
}

} // namespace Common
