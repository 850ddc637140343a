/*
 * String helpers for trimming, prefix, suffix and substring tests, replacement, splitting and
 * joining, decimal and hex conversion, and a hex dump of raw bytes. White space and printable
 * checks use fixed ASCII ranges rather than the current locale. Only replaceAll changes its
 * argument; the other functions leave their inputs untouched.
 */
#include "os_common/generic/stringUtils.h"

#include <algorithm>
#include <cctype>
#include <ios>
#include <sstream>

namespace {

// The classic locale's white space, independent of any locale set at run time.
bool isClassicSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isClassicPrint(unsigned char c) {
    // Printable ASCII from space to tilde. hexDump shows every other byte as a dot.
    return c >= 0x20 && c <= 0x7E;
}

char upperChar(char c) {
    // The cast to unsigned char keeps negative char values out of toupper, which takes only
    // unsigned char values or EOF.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

char lowerChar(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

int hexDigitCount64(std::uint64_t magnitude) {
    // Starts at 1, so 0 still needs one digit; 0x100 gives 3.
    int digits = 1;
    while (magnitude >= 16) {
        magnitude /= 16;
        ++digits;
    }
    return digits;
}

} // namespace

std::string trimLeft(const std::string& text) {
    size_t start = 0;
    // All-white-space text gives an empty string.
    while (start < text.size() && isClassicSpace(text[start])) {
        ++start;
    }
    return text.substr(start);
}

std::string trimRight(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && isClassicSpace(text[end - 1])) {
        --end;
    }
    return text.substr(0, end);
}

std::string trim(const std::string& text) {
    return trimLeft(trimRight(text));
}

bool startsWith(const std::string& text, const std::string& prefix, bool caseSensitive) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Without case sensitivity, each text character may match either case of the prefix
        // character. An empty prefix always matches.
        const char p = prefix[i];
        const char t = text[i];
        if (caseSensitive) {
            if (t != p) {
                return false;
            }
        } else if (t != lowerChar(p) && t != upperChar(p)) {
            return false;
        }
    }
    return true;
}

bool endsWith(const std::string& text, const std::string& suffix, bool caseSensitive) {
    // Reversing both strings turns the suffix test into a prefix test, at the cost of two copies.
    return startsWith(std::string(text.rbegin(), text.rend()),
                      std::string(suffix.rbegin(), suffix.rend()), caseSensitive);
}

bool contains(const std::string& text, const std::string& part, bool caseSensitive) {
    if (caseSensitive) {
        return text.find(part) != std::string::npos;
    }
    // Both sides are uppercased. An empty part is found in any text.
    return toUpper(text).find(toUpper(part)) != std::string::npos;
}

std::string toUpper(const std::string& text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), upperChar);
    return result;
}

void replaceAll(std::string& text, const std::string& pattern, const std::string& replacement) {
    if (pattern.empty() || text.empty()) {
        return;
    }
    size_t position = text.find(pattern);
    while (position != std::string::npos) {
        text.replace(position, pattern.size(), replacement);
        // The search resumes after the inserted replacement, so a replacement that contains the
        // pattern is not scanned again. Text "aa" with pattern "a" and replacement "aa" ends as
        // "aaaa".
        position = text.find(pattern, position + replacement.size());
    }
}

std::vector<std::string> split(const std::string& text, const std::string& delimiters,
                               bool keepEmpty) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Each character of delimiters separates on its own. For "a,,b," with ",", keepEmpty false
        // gives a and b; keepEmpty true gives a, empty, b, empty.
        if (delimiters.find(text[i]) == std::string::npos) {
            continue;
        }
        if (keepEmpty || i > start) {
            pieces.push_back(text.substr(start, i - start));
        }
        start = i + 1;
    }
    // Empty text gives no pieces either way.
    if (start < text.size()) {
        pieces.push_back(text.substr(start));
    } else if (keepEmpty && !text.empty()) {
        // The text ended with a delimiter.
        pieces.emplace_back();
    }
    return pieces;
}

std::string join(const std::vector<std::string>& pieces, const std::string& separator) {
    std::string result;
    // No pieces gives an empty string.
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i != 0) {
            result += separator;
        }
        result += pieces[i];
    }
    return result;
}

std::string join(const std::vector<std::string>& pieces, char separator) {
    return join(pieces, std::string(1, separator));
}

std::string joinWithBackslash(const std::vector<std::string>& pieces) {
    return join(pieces, '\\');
}

std::string toString(std::int32_t value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

std::string toString(std::uint32_t value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

std::string toString(std::uint64_t value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

std::string toHexString(std::uint64_t value, bool upperCase) {
    std::ostringstream stream;
    stream << std::hex;
    if (upperCase) {
        stream << std::uppercase;
    }
    // No prefix or padding is added, so 255 gives ff, or FF in upper case.
    stream << value;
    return stream.str();
}

std::uint32_t stringToUnsigned(const std::string& text) {
    std::istringstream stream(text);
    std::uint32_t value = 0;
    stream >> value;
    // Text that does not start with a number, or a value out of range, sets failbit and gives 0.
    // Text after the number is ignored.
    return stream.fail() ? 0 : value;
}

std::int32_t stringToInt(const std::string& text, int base) {
    std::istringstream stream(text);
    // Base 16 reads hex; any other base reads decimal.
    if (base == 16) {
        stream >> std::hex;
    }
    std::int32_t value = 0;
    stream >> value;
    return stream.fail() ? 0 : value;
}

int hexDigitCount(std::int32_t value) {
    // Widening to 64 bits lets -2147483648 be negated without overflow, giving 0x80000000 and 8
    // digits. The sign takes no digit.
    const std::int64_t wide = value;
    return hexDigitCount64(static_cast<std::uint64_t>(wide < 0 ? -wide : wide));
}

std::string hexDump(const void* data, std::size_t count) {
    if (data == nullptr || count == 0) {
        return std::string();
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    static const char digits[] = "0123456789ABCDEF";
    const std::size_t rows = count / 16 + (count % 16 != 0 ? 1 : 0);
    // The offset column is as wide as the last row offset needs. For 40 bytes there are 3 rows,
    // and the last offset, 0x20, needs width 2.
    const int width = hexDigitCount64(static_cast<std::uint64_t>(rows - 1) * 16);
    const std::size_t w = static_cast<std::size_t>(width);

    std::string out;
    out.reserve((rows + 2) * (16 * 3 + 2 + w + 3 + 16 + 1));
    // The header lists byte positions from high to low because each row prints its bytes in
    // reverse.
    out += "0F 0E 0D 0C OB 0A 09 08 07 06 05 04 03 02 01 00 | ";
    out.append(w, ' ');
    out += " | 0123456789ABCDEF\n";
    out += "-- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- | ";
    out.append(w, '-');
    out += " | ----------------\n";

    for (std::size_t row = 0; row < rows; ++row) {
        const std::size_t offset = row * 16;
        const std::size_t used = std::min<std::size_t>(16, count - offset);
        const std::size_t missing = 16 - used;
        // A short last row is padded on the left so its bytes stay under their columns. 8 missing
        // bytes give 24 spaces.
        out.append(missing * 3, ' ');
        for (std::size_t i = used; i-- > 0;) {
            const unsigned char b = bytes[offset + i];
            out += digits[b >> 4];
            out += digits[b & 0x0F];
            out += ' ';
        }
        out += "| ";
        std::string offsetText(w, '0');
        std::uint64_t rest = offset;
        // Fills hex digits from the right, leaving zeros in front: offset 0x20 at width 3 prints
        // 020.
        for (std::size_t i = w; i-- > 0 && rest != 0;) {
            offsetText[i] = digits[rest & 0x0F];
            rest >>= 4;
        }
        out += offsetText;
        out += " | ";
        // The ASCII column runs in forward order, and the missing bytes are padded on the right.
        for (std::size_t i = 0; i < used; ++i) {
            const unsigned char b = bytes[offset + i];
            out += isClassicPrint(b) ? static_cast<char>(b) : '.';
        }
        out.append(missing, ' ');
        out += '\n';
    }
    return out;
}
