#include "os_common/generic/version.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/Module.h"

namespace {

// The maker's short name in front of its drive revisions.
const std::string& drivePrefix() {
    static platform::LibraryStatic<std::string> prefix("QJ");
    return *prefix;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads the runs of decimal digits of the text as numbers, in order, the way a
// stream extraction loop does: anything that is not a digit separates them,
// leading zeros are allowed, and the first number above limit ends the reading
// (it is dropped with everything after it).
void appendNumbers(const std::string& text, std::uint64_t limit, VersionBase::Numbers& numbers) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!isDigit(text[pos])) {
            ++pos;
            continue;
        }
        std::uint64_t value = 0;
        bool tooLarge = false;
        for (; pos < text.size() && isDigit(text[pos]); ++pos) {
            if (!tooLarge) {
                value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
                tooLarge = value > limit;
            }
        }
        if (tooLarge) {
            return;
        }
        numbers.push_back(static_cast<std::uint32_t>(value));
    }
}

// Low 32 bits of radix^exponent as the weighted sum defines it: computed in
// double precision and truncated to 64 bits; a power of 2^63 or more, which
// does not fit, contributes 0.
std::uint32_t powerLow32(std::uint32_t radix, std::size_t exponent) {
    const double r = static_cast<double>(radix);
    const double power = exponent == 2 ? r * r : std::pow(r, static_cast<double>(exponent));
    if (!(power < 9223372036854775808.0)) {
        return 0;
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(power)));
}

} // namespace

VersionBase::VersionBase(const Numbers& numbers, const std::string& text)
    : numbers(numbers), text(text) {}

std::string VersionBase::toString() const {
    return text;
}

std::int32_t VersionBase::compare(const VersionBase& other) const {
    // Both lists padded with zeros to one length and compared component by
    // component. This is the order of the two lists read as digits in a radix
    // above every component, computed without any sum that could wrap.
    const std::size_t length = std::max(numbers.size(), other.numbers.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t mine = i < numbers.size() ? numbers[i] : 0;
        const std::uint32_t theirs = i < other.numbers.size() ? other.numbers[i] : 0;
        if (mine != theirs) {
            return mine < theirs ? -1 : 1;
        }
    }
    return 0;
}

std::uint32_t VersionBase::weightedSum(const Numbers& numbers, std::uint32_t radix) {
    std::uint32_t sum = 0;
    const std::size_t n = numbers.size();
    for (std::size_t j = 0; j < n; ++j) {
        sum += numbers[j] * powerLow32(radix, n - 1 - j);
    }
    return sum;
}

SimpleVersion::SimpleVersion(const std::string& text) : VersionBase(Numbers(), text) {
    numbers = SimpleVersion::parse(text);
}

SimpleVersion::SimpleVersion(const Numbers& numbers, const std::string& text)
    : VersionBase(numbers, text) {}

VersionBase::Numbers SimpleVersion::parse(const std::string& text) const {
    Numbers result;
    appendNumbers(text, std::numeric_limits<std::uint32_t>::max(), result);
    return result;
}

QJDriveVersion::QJDriveVersion(const std::string& text) : SimpleVersion(Numbers(), text) {
    numbers = QJDriveVersion::parse(text);
}

VersionBase::Numbers QJDriveVersion::parse(const std::string& text) const {
    std::string revision = text;
    const std::string& prefix = drivePrefix();
    if (revision.size() > prefix.size() && revision.compare(0, prefix.size(), prefix) == 0) {
        revision.erase(0, prefix.size());
    }

    // Letters are taken at once and so precede every number; they do not
    // separate digits, so the digits on both sides of a letter form one number.
    Numbers result;
    std::string digits;
    for (const char c : revision) {
        if (c >= 'a' && c <= 'z') {
            result.push_back(static_cast<std::uint32_t>(c - 'a') + 10);
        } else if (c >= 'A' && c <= 'Z') {
            result.push_back(static_cast<std::uint32_t>(c - 'A') + 10);
        } else if (isDigit(c)) {
            digits += c;
        } else {
            digits += '\n';
        }
    }
    appendNumbers(digits, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()),
                  result);
    return result;
}

std::string lastFour(const std::string& text) {
    return text.size() > 4 ? text.substr(text.size() - 4) : text;
}

QJDriveVersion driveRevision(const std::string& text) {
    return QJDriveVersion(lastFour(text));
}

bool operator==(const VersionBase& a, const VersionBase& b) {
    return a.compare(b) == 0;
}
bool operator!=(const VersionBase& a, const VersionBase& b) {
    return a.compare(b) != 0;
}
bool operator<(const VersionBase& a, const VersionBase& b) {
    return a.compare(b) < 0;
}
bool operator<=(const VersionBase& a, const VersionBase& b) {
    return a.compare(b) <= 0;
}
bool operator>(const VersionBase& a, const VersionBase& b) {
    return a.compare(b) > 0;
}
bool operator>=(const VersionBase& a, const VersionBase& b) {
    return a.compare(b) >= 0;
}
