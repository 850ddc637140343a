#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// Number and text conversions of the storage library. Texts are 8-bit; the
// character classes are those of the classic locale whatever the process
// locale is.
namespace Common {

// ---- numbers to text -------------------------------------------------------
std::string ToString(int value);                // "%d"
std::string ToString(unsigned char value);      // "%u"
std::string ToString(unsigned int value);       // "%u"
std::string ToString(unsigned long long value); // decimal, "0" for zero
std::string UShortToString(unsigned short value);

// Fixed-width 64-bit numbers are `unsigned long` on some hosts; they render
// like the type of the same width.
template <class U, std::enable_if_t<std::is_same<U, unsigned long>::value, int> = 0>
std::string ToString(U value) {
    using Same = std::conditional_t<sizeof(unsigned long) == sizeof(unsigned long long),
                                    unsigned long long, unsigned int>;
    return ToString(static_cast<Same>(value));
}

std::string PointerToString(const void* pointer); // the address in decimal
std::string DoubleToString(double value);         // "%f"
std::string ToHexString(unsigned int value);      // eight upper-case hex digits
std::string ByteToHexString(unsigned char value); // two upper-case hex digits
// Two-digit texts of the bytes with the separator between neighbours; the
// empty text for a null pointer or a count of 0.
std::string BytesToHexString(const unsigned char* bytes, std::size_t count,
                             const std::string& separator);
// The same from the last byte to the first: the hex form of a little-endian
// number, most significant byte first.
std::string BytesToHexStringReversed(const unsigned char* bytes, std::size_t count,
                                     const std::string& separator);

// ---- decimal text to numbers -----------------------------------------------
// Leading white space skipped, one optional sign, then decimal digits up to
// the first other character, kept in the width of the result (no overflow
// check); a minus sign negates in that width. No digits give 0.
void ParseInt8(std::uint8_t& out, const std::string& text);
void ParseInt16(std::uint16_t& out, const std::string& text);
void ParseInt64(std::uint64_t& out, const std::string& text);
std::uint8_t StringToInt8(const std::string& text);
std::uint16_t StringToInt16(const std::string& text);
std::int64_t StringToInt64(const std::string& text);
// The same reading in 32-bit arithmetic (wrapping modulo 2^32), as a signed
// value: a text of 2^31 or more keeps its unsigned bits.
std::int32_t ParseDecimalInt(const std::string& text);

// ---- text editing ----------------------------------------------------------
bool IsSpaceOrNul(char c);
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);
std::string Trim(const std::string& text);
std::string ToUpper(const std::string& text);

// ---- fixed-length fields ---------------------------------------------------
// The characters up to the first 0 byte or the length; no trimming.
std::string FixedFieldToString(const void* field, std::size_t length);
std::string FixedFieldToString2(const void* field, std::size_t length);
// Only the digits and dots of the field, in order.
std::string BytesToDottedString(const unsigned char* bytes, std::uint16_t count);

// ---- hexadecimal text to numbers -------------------------------------------
// The value of the last one or two hex digits, after an optional "0x" or "x".
std::uint8_t HexByteToValue(const std::string& text);
// Every pair of characters (the last may be single) as one byte.
std::string HexStringToByteString(const std::string& text);
// Fills at most `length` bytes from pairs of characters; the rest is untouched.
void HexStringToBytes(const std::string& text, unsigned char* buffer, std::size_t length);
// 0: the value; 1: empty text; 2: more than 8 characters; 4: a character that
// is not a hex digit (out holds the value of the digits to its right).
int HexStringToUInt32(const std::string& text, std::uint32_t& out);

// Nearest multiple of 5, at most 255 (253 and 254 give 255).
std::uint8_t RoundToMultipleOf5(std::uint8_t value);

// ---- bounded copies --------------------------------------------------------
// The results of the bounds-checked runtime copies: 0 success, 22 a bad
// argument, 34 a destination too small, 80 a copy cut at the destination's
// end when the count asked for that (SafeTruncate). On failure the
// destination is cleared where there is one (memory: every byte; text: the
// first character). The source file and line of the caller are accepted for
// the caller's convenience and not used.
constexpr int SafeOk = 0;
constexpr int SafeInvalid = 22;
constexpr int SafeRange = 34;
constexpr int SafeTruncated = 80;
constexpr std::size_t SafeTruncate = static_cast<std::size_t>(-1);

int SafeMemcpy(void* destination, std::size_t destinationSize, const void* source,
               std::size_t count, const char* file = nullptr, int line = 0);
int SafeStrcpy(char* destination, std::size_t destinationSize, const char* source,
               const char* file = nullptr, int line = 0);
int SafeStrcat(char* destination, std::size_t destinationSize, const char* source,
               const char* file = nullptr, int line = 0);
int SafeStrncpy(char* destination, std::size_t destinationSize, const char* source,
                std::size_t count, const char* file = nullptr, int line = 0);
int SafeStrncat(char* destination, std::size_t destinationSize, const char* source,
                std::size_t count, const char* file = nullptr, int line = 0);

} // namespace Common
