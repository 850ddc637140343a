#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Text and number helpers on 8-bit strings. None of them throws on bad text: a
// failed parse gives 0, an empty input an empty result. White space and
// letter case follow the classic "C" locale, character by character.
//
// Inside a class derived from PrintableInterface the member toString() hides
// these free functions: call them as ::toString(value).

std::string trimLeft(const std::string& text);
std::string trimRight(const std::string& text);
std::string trim(const std::string& text);

// Without caseSensitive a character of the text matches the lower-case or the
// upper-case form of the pattern's character. An empty prefix, suffix or part
// always matches.
bool startsWith(const std::string& text, const std::string& prefix, bool caseSensitive);
bool endsWith(const std::string& text, const std::string& suffix, bool caseSensitive);
bool contains(const std::string& text, const std::string& part, bool caseSensitive);

std::string toUpper(const std::string& text);

// Replaces every occurrence from left to right; the search continues after the
// inserted replacement, so a replacement containing the pattern is not
// replaced again. An empty pattern changes nothing.
void replaceAll(std::string& text, const std::string& pattern, const std::string& replacement);

// Cuts the text at every character that occurs in delimiters. Empty pieces,
// including one after a trailing delimiter, are kept only with keepEmpty.
std::vector<std::string> split(const std::string& text, const std::string& delimiters,
                               bool keepEmpty);
std::string join(const std::vector<std::string>& pieces, const std::string& separator);
std::string join(const std::vector<std::string>& pieces, char separator);
std::string joinWithBackslash(const std::vector<std::string>& pieces);

std::string toString(std::int32_t value);
std::string toString(std::uint32_t value);
std::string toString(std::uint64_t value);
// Hexadecimal without prefix or leading zeros.
std::string toHexString(std::uint64_t value, bool upperCase);

// Leading white space is skipped and reading stops at the first character that
// cannot continue the number; a failed read gives 0.
std::uint32_t stringToUnsigned(const std::string& text);
// Hexadecimal when base is 16, decimal for any other base.
std::int32_t stringToInt(const std::string& text, int base);

// Number of hexadecimal digits of the value's magnitude, at least 1.
int hexDigitCount(std::int32_t value);
// Dump for the engineering log: rows of 16 bytes, byte columns from the highest
// address of the row to the lowest, then the offset, then the characters in
// address order. Empty for null data or a count of 0.
std::string hexDump(const void* data, std::size_t count);
