/*
 * Converts between numbers, decimal and hex text and fixed-length byte fields, and copies into
 * bounded buffers with status codes. Every decimal parser goes through ReadDecimal and wraps
 * modulo the target width instead of failing, so a bad text reads as whatever digits lead it, or
 * 0. The hex readers work from the last character backwards, building a value from its low digits
 * first. The Safe copies clear or zero the destination on most failures and report one of the Safe
 * status constants; their trailing file and line arguments are not read.
 */
#include "projects/COMMON/stringutils.h"

#include <cstdio>
#include <cstring>

namespace Common {

namespace {

// Indexed by a value from 0 to 15 to get its upper-case digit.
const char kHexDigits[] = "0123456789ABCDEF";

// The six characters of the C locale's white space, tested without depending on locale or on the
// sign of char.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Value of a hex digit, or -1.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    // -1 lets callers stop at the first character that is not a hex digit.
    return -1;
}

// The decimal reading shared by every parser: unsigned arithmetic modulo
// 2^64, narrowed by the caller; `negative` tells whether a minus sign came.
std::uint64_t ReadDecimal(const std::string& text, bool& negative) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    // Leading white space is skipped, then at most one sign is taken.
    while (i < n && IsSpace(text[i])) {
        ++i;
    }
    negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint64_t value = 0;
    // Reading stops at the first non-digit, so "12ab" gives 12 while "" and "abc" give 0; overflow
    // wraps silently instead of saturating.
    while (i < n && IsDigit(text[i])) {
        value = value * 10u + static_cast<std::uint64_t>(text[i] - '0');
        ++i;
    }
    return value;
}

template <class U> U ParseUnsigned(const std::string& text) {
    bool negative = false;
    // Keeping only the low bits at the end gives the same result as keeping
    // them at every step, because the arithmetic is modulo a power of two.
    U value = static_cast<U>(ReadDecimal(text, negative));
    // Unsigned negation gives the two's complement: "-1" read as uint8 is 255.
    if (negative) {
        value = static_cast<U>(0u - value);
    }
    return value;
}

} // namespace

// ---- numbers to text -------------------------------------------------------

std::string ToString(int value) {
    // 21 bytes hold any 64-bit decimal text and its terminator, so snprintf never cuts these
    // results.
    char buffer[21];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

std::string ToString(unsigned char value) {
    char buffer[21];
    std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned int>(value));
    return buffer;
}

std::string ToString(unsigned int value) {
    char buffer[21];
    std::snprintf(buffer, sizeof buffer, "%u", value);
    return buffer;
}

std::string ToString(unsigned long long value) {
    // 20 digits hold the largest 64-bit value; digits come out lowest first and are reversed into
    // the text, and the do loop makes 0 give "0".
    char digits[20];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    std::string text;
    text.reserve(n);
    while (n > 0) {
        text.push_back(digits[--n]);
    }
    return text;
}

std::string UShortToString(unsigned short value) {
    char buffer[21];
    std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned int>(value));
    return buffer;
}

std::string PointerToString(const void* pointer) {
    // The address is written in decimal, not hex.
    return ToString(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
}

std::string DoubleToString(double value) {
    char buffer[1078];
    // %f gives six decimals and never an exponent, so 1e20 prints all 21 of its integer digits.
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return buffer;
}

std::string ToHexString(unsigned int value) {
    std::string text;
    // High byte first and always eight digits: 0x1A2B3C4D gives "1A2B3C4D", 0x1F gives "0000001F".
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += ByteToHexString(static_cast<unsigned char>(value >> shift));
    }
    return text;
}

std::string ByteToHexString(unsigned char value) {
    std::string text(2, '0');
    // High nibble first: 0x0F gives "0F".
    text[0] = kHexDigits[value >> 4];
    text[1] = kHexDigits[value & 0x0F];
    return text;
}

std::string BytesToHexString(const unsigned char* bytes, std::size_t count,
                             const std::string& separator) {
    std::string text;
    if (bytes == nullptr) {
        return text;
    }
    for (std::size_t i = 0; i < count; ++i) {
        text += ByteToHexString(bytes[i]);
        // The separator goes only between bytes: {0x12, 0xAB} with ":" gives "12:AB".
        if (i + 1 < count) {
            text += separator;
        }
    }
    return text;
}

std::string BytesToHexStringReversed(const unsigned char* bytes, std::size_t count,
                                     const std::string& separator) {
    std::string text;
    if (bytes == nullptr) {
        return text;
    }
    // i-- > 0 walks from count-1 down to 0 and does nothing for count 0; {0x12, 0xAB} with ":"
    // gives "AB:12".
    for (std::size_t i = count; i-- > 0;) {
        text += ByteToHexString(bytes[i]);
        if (i > 0) {
            text += separator;
        }
    }
    return text;
}

// ---- decimal text to numbers -----------------------------------------------

void ParseInt8(std::uint8_t& out, const std::string& text) {
    // The value wraps to the width: "300" gives 44.
    out = ParseUnsigned<std::uint8_t>(text);
}

void ParseInt16(std::uint16_t& out, const std::string& text) {
    out = ParseUnsigned<std::uint16_t>(text);
}

void ParseInt64(std::uint64_t& out, const std::string& text) {
    out = ParseUnsigned<std::uint64_t>(text);
}

std::int32_t ParseDecimalInt(const std::string& text) {
    // Read as uint32 and then taken as signed, so "-5" gives -5 and "4294967295" gives -1.
    return static_cast<std::int32_t>(ParseUnsigned<std::uint32_t>(text));
}

std::uint8_t StringToInt8(const std::string& text) {
    return ParseUnsigned<std::uint8_t>(text);
}

std::uint16_t StringToInt16(const std::string& text) {
    return ParseUnsigned<std::uint16_t>(text);
}

std::int64_t StringToInt64(const std::string& text) {
    return static_cast<std::int64_t>(ParseUnsigned<std::uint64_t>(text));
}

// ---- text editing ----------------------------------------------------------

bool IsSpaceOrNul(char c) {
    // NUL counts as blank, so fields padded with zeros trim like fields padded with spaces.
    return c == '\0' || IsSpace(c);
}

std::string TrimLeft(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpaceOrNul(text[i])) {
        ++i;
    }
    // A text that is all blank gives the empty text.
    return text.substr(i);
}

std::string TrimRight(const std::string& text) {
    std::size_t n = text.size();
    while (n > 0 && IsSpaceOrNul(text[n - 1])) {
        --n;
    }
    return text.substr(0, n);
}

std::string Trim(const std::string& text) {
    return TrimLeft(TrimRight(text));
}

std::string ToUpper(const std::string& text) {
    std::string upper(text);
    for (char& c : upper) {
        // Only ASCII a to z change; every other byte, including those above 127, is kept.
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

// ---- fixed-length fields ---------------------------------------------------

std::string FixedFieldToString(const void* field, std::size_t length) {
    if (field == nullptr || length == 0) {
        return std::string();
    }
    const char* chars = static_cast<const char*>(field);
    // The field ends at its first NUL or after length bytes, so a full field without a terminator
    // is still read within its bounds.
    const void* zero = std::memchr(chars, 0, length);
    std::size_t n =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - chars) : length;
    return std::string(chars, n);
}

std::string FixedFieldToString2(const void* field, std::size_t length) {
    // Gives exactly the result of FixedFieldToString.
    return FixedFieldToString(field, length);
}

std::string BytesToDottedString(const unsigned char* bytes, std::uint16_t count) {
    std::string text;
    if (bytes == nullptr) {
        return text;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        const char c = static_cast<char>(bytes[i]);
        // Only digits and dots are kept: "1.2a.3 " gives "1.2.3".
        if (IsDigit(c) || c == '.') {
            text.push_back(c);
        }
    }
    return text;
}

// ---- hexadecimal text to numbers -------------------------------------------

std::uint8_t HexByteToValue(const std::string& text) {
    std::size_t begin = 0;
    // A "0x" prefix counts only when something follows it, and a lone leading "x" likewise; "0x"
    // alone is read from the right, stops at the x and gives 0.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        begin = 2;
    } else if (text.size() > 1 && (text[0] == 'x' || text[0] == 'X')) {
        begin = 1;
    }
    unsigned int value = 0;
    unsigned int multiplier = 1;
    // At most the last two characters are read, right to left: "0x1F3" gives 0xF3, and "G5" stops
    // at G and gives 5, so the result always fits a byte.
    for (std::size_t i = text.size(); i > begin && text.size() - i < 2; --i) {
        const int digit = HexDigitValue(text[i - 1]);
        if (digit < 0) {
            break;
        }
        value += static_cast<unsigned int>(digit) * multiplier;
        multiplier *= 16;
    }
    return static_cast<std::uint8_t>(value);
}

std::string HexStringToByteString(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // Each two characters make one byte; an odd last character is read alone, so "ABC" gives
        // 0xAB then 0x0C.
        bytes.push_back(static_cast<char>(HexByteToValue(text.substr(i, 2))));
    }
    return bytes;
}

void HexStringToBytes(const std::string& text, unsigned char* buffer, std::size_t length) {
    if (buffer == nullptr) {
        return;
    }
    // Unlike HexStringToByteString, an odd trailing character is dropped and at most length bytes
    // are written; buffer bytes past the pairs are left as they were.
    const std::size_t pairs = text.size() / 2;
    for (std::size_t i = 0; i < pairs && i < length; ++i) {
        buffer[i] = HexByteToValue(text.substr(2 * i, 2));
    }
}

int HexStringToUInt32(const std::string& text, std::uint32_t& out) {
    // strlen stops at an embedded NUL, so only the text before it is read.
    const std::size_t length = std::strlen(text.c_str());
    // Results: 1 for empty, 2 for more than eight characters, 4 for a non-hex character, 0 for
    // success.
    if (length == 0) {
        return 1;
    }
    if (length > 8) {
        return 2;
    }
    std::uint32_t value = 0;
    std::uint32_t multiplier = 1;
    for (std::size_t i = length; i > 0; --i) {
        const int digit = HexDigitValue(text[i - 1]);
        if (digit < 0) {
            // On a bad character out holds the digits to its right: "1G2F" stores 0x2F and returns
            // 4.
            out = value;
            return 4;
        }
        value += static_cast<std::uint32_t>(digit) * multiplier;
        multiplier *= 16;
    }
    out = value;
    return 0;
}

std::uint8_t RoundToMultipleOf5(std::uint8_t value) {
    const unsigned int v = value;
    const unsigned int remainder = v % 5;
    // Remainders 0 to 2 round down and 3 or 4 round up: 12 gives 10, 13 gives 15, 254 gives 255.
    unsigned int rounded = remainder <= 2 ? v - remainder : v + (5 - remainder);
    if (rounded > 255) {
        rounded = 255;
    }
    return static_cast<std::uint8_t>(rounded);
}

// ---- bounded copies --------------------------------------------------------

int SafeMemcpy(void* destination, std::size_t destinationSize, const void* source,
               std::size_t count, const char*, int) {
    // A zero count succeeds before either pointer is checked, so a null destination with count 0
    // is accepted.
    if (count == 0) {
        return SafeOk;
    }
    if (destination == nullptr) {
        return SafeInvalid;
    }
    if (source == nullptr) {
        // Without a source the whole destination is zeroed, so it holds no stale bytes.
        std::memset(destination, 0, destinationSize);
        return SafeInvalid;
    }
    if (destinationSize < count) {
        // When the count does not fit, all destinationSize bytes are zeroed and nothing is copied.
        std::memset(destination, 0, destinationSize);
        return SafeRange;
    }
    std::memcpy(destination, source, count);
    return SafeOk;
}

namespace {

// Length of a terminated text within `size` bytes, or `size` when there is
// no terminator there.
std::size_t BoundedLength(const char* text, std::size_t size) {
    const void* zero = std::memchr(text, 0, size);
    return zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : size;
}

// Appends up to `count` characters of source at offset `at`; the common tail
// of the four text copies.
int CopyText(char* destination, std::size_t destinationSize, std::size_t at, const char* source,
             std::size_t count) {
    std::size_t n = 0;
    // The source is read only up to count characters, so a source without a terminator is read for
    // at most count bytes.
    while (n < count && source[n] != '\0') {
        ++n;
    }
    // Text and terminator must both fit: with size 8 and at 3, five characters give 8 and fail,
    // leaving no room for the NUL.
    if (at + n >= destinationSize) {
        if (count == SafeTruncate) {
            // Only a count of SafeTruncate asks for a cut copy, filled to the last byte: size 8
            // and at 3 copy four characters.
            const std::size_t fit = destinationSize - 1 - at;
            std::memcpy(destination + at, source, fit);
            destination[at + fit] = '\0';
            return SafeTruncated;
        }
        // Otherwise the whole destination becomes the empty text, including any text a
        // concatenation kept.
        destination[0] = '\0';
        return SafeRange;
    }
    std::memcpy(destination + at, source, n);
    destination[at + n] = '\0';
    return SafeOk;
}

} // namespace

int SafeStrcpy(char* destination, std::size_t destinationSize, const char* source, const char*,
               int) {
    if (destination == nullptr || destinationSize == 0) {
        return SafeInvalid;
    }
    if (source == nullptr) {
        destination[0] = '\0';
        return SafeInvalid;
    }
    const int result = CopyText(destination, destinationSize, 0, source, std::strlen(source));
    // The count here is the full source length, and a truncation result is reported as SafeRange.
    return result == SafeTruncated ? SafeRange : result;
}

int SafeStrcat(char* destination, std::size_t destinationSize, const char* source, const char*,
               int) {
    if (destination == nullptr || destinationSize == 0) {
        return SafeInvalid;
    }
    if (source == nullptr) {
        destination[0] = '\0';
        return SafeInvalid;
    }
    const std::size_t at = BoundedLength(destination, destinationSize);
    // The destination must already hold a terminated text within its size; without one it is
    // emptied and SafeInvalid returned.
    if (at == destinationSize) {
        destination[0] = '\0';
        return SafeInvalid;
    }
    const int result = CopyText(destination, destinationSize, at, source, std::strlen(source));
    // A source that does not fit after the existing text empties the whole destination, not just
    // the appended part.
    return result == SafeTruncated ? SafeRange : result;
}

int SafeStrncpy(char* destination, std::size_t destinationSize, const char* source,
                std::size_t count, const char*, int) {
    // A zero count with no buffer at all is a successful no-op.
    if (count == 0 && destination == nullptr && destinationSize == 0) {
        return SafeOk;
    }
    if (destination == nullptr || destinationSize == 0) {
        return SafeInvalid;
    }
    if (count == 0) {
        // A zero count empties the destination and succeeds, even when source is null.
        destination[0] = '\0';
        return SafeOk;
    }
    if (source == nullptr) {
        destination[0] = '\0';
        return SafeInvalid;
    }
    // Passing count through lets a SafeTruncate count return SafeTruncated, which SafeStrcpy never
    // does.
    return CopyText(destination, destinationSize, 0, source, count);
}

int SafeStrncat(char* destination, std::size_t destinationSize, const char* source,
                std::size_t count, const char*, int) {
    if (count == 0 && destination == nullptr && destinationSize == 0) {
        return SafeOk;
    }
    if (destination == nullptr || destinationSize == 0) {
        return SafeInvalid;
    }
    // A null source is accepted only with count 0, which appends nothing.
    if (source == nullptr && count != 0) {
        destination[0] = '\0';
        return SafeInvalid;
    }
    const std::size_t at = BoundedLength(destination, destinationSize);
    if (at == destinationSize) {
        destination[0] = '\0';
        return SafeInvalid;
    }
    if (count == 0) {
        // A zero count returns after the terminator check and leaves the text unchanged.
        return SafeOk;
    }
    return CopyText(destination, destinationSize, at, source, count);
}

} // namespace Common
