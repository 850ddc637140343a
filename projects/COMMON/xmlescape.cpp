#include "projects/COMMON/xmlescape.h"

namespace Common {

namespace {

void AppendCharacterReference(std::string& out, unsigned char c) {
    static const char digits[] = "0123456789ABCDEF";
    out += "&#x";
    if (c >= 0x10) {
        out += digits[c >> 4];
    }
    out += digits[c & 0x0F];
    out += ';';
}

} // namespace

bool XmlCannotCarry(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

void AppendXmlEscaped(std::string& out, const std::string& value, bool inAttribute) {
    for (const char ch : value) {
        const unsigned char c = static_cast<unsigned char>(ch);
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
                out += ch;
            }
            break;
        case '\r':
            AppendCharacterReference(out, c);
            break;
        default:
            if (XmlCannotCarry(c)) {
                out += '?';
            } else if (c >= 0x80) {
                AppendCharacterReference(out, c);
            } else {
                out += ch;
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
