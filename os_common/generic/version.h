#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os_common/exception_handling/printableInterface.h"

// A firmware version: the text it was read from and the unsigned numbers parsed
// out of it, most significant first. The parser is chosen by the subclass;
// comparison is shared.
class VersionBase : public PrintableInterface {
public:
    using Numbers = std::vector<std::uint32_t>;

    VersionBase(const Numbers& numbers, const std::string& text);
    VersionBase(const VersionBase& other) = default;
    VersionBase& operator=(const VersionBase& other) = default;
    ~VersionBase() override = default;

    // The text the version was made from, unchanged.
    std::string toString() const override;

    virtual Numbers parse(const std::string& text) const = 0;

    // Negative when this version is older than the other, 0 when equal,
    // positive when newer. The shorter list counts as padded with zeros, so
    // 1.2 equals 1.2.0; the first differing component decides.
    virtual std::int32_t compare(const VersionBase& other) const;

    // The numbers read as digits in the given radix, most significant first,
    // with products and sums taken modulo 2^32. Large versions wrap, so this
    // sum does not order versions; compare() does not use it.
    static std::uint32_t weightedSum(const Numbers& numbers, std::uint32_t radix);

protected:
    Numbers numbers;
    std::string text;
};

// Dotted versions such as 8.32 or 1.98.0: every character that is not a decimal
// digit separates numbers. A component above 2^32 - 1 ends the list.
class SimpleVersion : public VersionBase {
public:
    explicit SimpleVersion(const std::string& text);
    SimpleVersion(const SimpleVersion& other) = default;
    SimpleVersion& operator=(const SimpleVersion& other) = default;
    ~SimpleVersion() override = default;

    Numbers parse(const std::string& text) const override;

protected:
    SimpleVersion(const Numbers& numbers, const std::string& text);
};

// The maker's drive revisions such as QJG1: the "QJ" prefix is dropped, every
// letter becomes its alphabet position plus 10 (A = 10 .. Z = 35) and comes
// first, then the numbers formed by the digits (letters do not separate digits,
// other characters do). A number above 2^31 - 1 ends the list.
class QJDriveVersion : public SimpleVersion {
public:
    explicit QJDriveVersion(const std::string& text);
    QJDriveVersion(const QJDriveVersion& other) = default;
    QJDriveVersion& operator=(const QJDriveVersion& other) = default;
    ~QJDriveVersion() override = default;

    Numbers parse(const std::string& text) const override;
};

bool operator==(const VersionBase& a, const VersionBase& b);
bool operator!=(const VersionBase& a, const VersionBase& b);
bool operator<(const VersionBase& a, const VersionBase& b);
bool operator<=(const VersionBase& a, const VersionBase& b);
bool operator>(const VersionBase& a, const VersionBase& b);
bool operator>=(const VersionBase& a, const VersionBase& b);

// The part of a drive's version text that its firmware is compared by: the
// last four characters of a longer text (the characters before them are a
// family prefix that image names and short revisions do not carry), a text of
// four or fewer whole.
std::string lastFour(const std::string& text);

// A drive's version as its firmware is compared: its last four characters, in
// the maker's drive numbering.
QJDriveVersion driveRevision(const std::string& text);

// Whether the version text is known and older than the other: an unknown
// (empty) text is never the older, and a known one is older than an unknown
// one. V is the kind of version both texts are read as.
template <class V> bool olderKnownVersion(const std::string& text, const std::string& than) {
    return !text.empty() && (than.empty() || V(text).compare(V(than)) < 0);
}
