/*
 * Tests the version classes: SimpleVersion splits text into unsigned 32-bit numbers at non-digits,
 * QJDriveVersion reads drive revision text with letters turned into numbers placed first, and both
 * order versions by those numbers. The helpers sign, compareSimple and compareDrive reduce compare
 * results to -1, 0 or 1, so a case states only the expected order, and each order case is also
 * checked reversed. Further tests cover the comparison operators, the text kept for toString,
 * lastFour and the wrapping weightedSum.
 */
#include "os_common/generic/version.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Numbers = VersionBase::Numbers;

// compare may return any magnitude, so only its sign is kept.
int sign(std::int32_t value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

int compareSimple(const std::string& a, const std::string& b) {
    return sign(SimpleVersion(a).compare(SimpleVersion(b)));
}

int compareDrive(const std::string& a, const std::string& b) {
    return sign(QJDriveVersion(a).compare(QJDriveVersion(b)));
}

TEST(SimpleVersion, ParseSplitsAtEveryNonDigit) {
    // parse is called on an instance, so a version made from empty text serves only as the
    // receiver.
    const SimpleVersion v("");
    struct Case {
        const char* text;
        Numbers numbers;
    };
    // Each maximal digit run becomes one number with leading zeros dropped; other characters only
    // separate runs, so "1..2" and "rev2.10b" yield no empty entries.
    const std::vector<Case> cases = {
        {"1.98", {1, 98}},
        {"rev2.10b", {2, 10}},
        {"1..2", {1, 2}},
        {"n/a", {}},
        {"", {}},
        {"007.0010", {7, 10}},
        {"4294967295.1", {4294967295u, 1}},
        // A component beyond 32 bits ends the list there.
        {"1.4294967296.3", {1}},
        {"99999999999999999999", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.numbers, v.parse(c.text)) << c.text;
    }
}

TEST(QJDriveVersion, ParsePutsLettersFirstAndJoinsDigitsAcrossLetters) {
    const QJDriveVersion v("");
    struct Case {
        const char* text;
        Numbers numbers;
    };
    // Each letter becomes its base-36 digit value regardless of case (A 10, D 13, G 16, Z 35) and
    // is listed before the number formed by all digits, which join even across letters ("4A5"
    // gives 10, then 45). A leading "QJ" is stripped only in upper case and only when text follows
    // it. A dot still separates numbers, and bytes that are not ASCII letters or digits are
    // skipped.
    const std::vector<Case> cases = {
        {"QJG1", {16, 1}},
        {"QJD3", {13, 3}},
        {"0105", {105}},
        {"4A5", {10, 45}},
        {"A1", {10, 1}},
        {"1A", {10, 1}},
        {"qjg1", {26, 19, 16, 1}}, // the prefix is case-sensitive
        {"QJ", {26, 19}},          // exactly the prefix is not stripped
        {"QJz9", {35, 9}},
        {"1.2", {1, 2}},
        {"2147483647", {2147483647u}},
        // Above the signed 32-bit range the reading ends.
        {"1-2147483648-3", {1}},
        {"\xC3\xA9"
         "5",
         {5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.numbers, v.parse(c.text)) << c.text;
    }
}

TEST(Version, KeepsItsTextAndCopiesAsValue) {
    const QJDriveVersion drive("QJG1");
    // Both string forms return the text as given, not one rebuilt from the numbers.
    EXPECT_EQ("QJG1", drive.toString());
    EXPECT_EQ(u"QJG1", drive.toWString());
    // Held as a SimpleVersion, a drive revision keeps its numbers.
    const SimpleVersion held = drive;
    EXPECT_EQ("QJG1", held.toString());
    // The copy keeps the numbers parsed by the drive rules, {16, 1}, so it still ranks above QJD9,
    // parsed as {13, 9}.
    EXPECT_TRUE(held == QJDriveVersion("QJG1"));
    EXPECT_TRUE(held > QJDriveVersion("QJD9"));
}

TEST(Version, DottedOrder) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const std::vector<Case> cases = {
        {"1.2", "1.2.0", 0},
        {"1.2", "1.2.0.0", 0},
        {"1.2", "1.2.1", -1},
        {"", "n/a", 0},
        {"", "0.0", 0},
        {"", "0.1", -1},
        {"10", "9.9", 1},
        {"1.98", "2.0", -1},
        {"8.32", "8.4", 1},
        // Orders that a wrapping 32-bit weighted sum gets wrong.
        {"1.0.0", "0.1.65535", 1},
        {"3000000000", "0", 1},
        {"4294967295", "4294967294", 1},
        {"4294967295.4294967295", "4294967295.4294967294", 1},
        {"1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0", "0.9", 1},
        {"65536.0", "65535.4294967295", 1},
    };
    // The reversed check requires compare to be antisymmetric for every row.
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, compareSimple(c.a, c.b)) << c.a << " vs " << c.b;
        EXPECT_EQ(-c.expected, compareSimple(c.b, c.a)) << c.b << " vs " << c.a;
    }
}

TEST(Version, DriveRevisionOrder) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Drive revisions order by their parsed lists: "QJD8" gives {13, 8}, below {13, 10}; "QJG1"
    // equals "G1" once the prefix is stripped; "A1" and "1A" both give {10, 1}; and in "QJZ9"
    // against "QJA2147483647" the letter value 35 outranks 10 before the digits count.
    const std::vector<Case> cases = {
        {"QJD8", "QJD10", -1}, {"QJG1", "QJD9", 1},          {"QJG6", "QJG1", 1}, {"QJG1", "G1", 0},
        {"QJ", "QJ00", 1}, // 26, 19 against 0
        {"A1", "1A", 0},       {"QJZ9", "QJA2147483647", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, compareDrive(c.a, c.b)) << c.a << " vs " << c.b;
        EXPECT_EQ(-c.expected, compareDrive(c.b, c.a)) << c.b << " vs " << c.a;
    }
}

TEST(Version, OrderIsConsistentOverEveryPairOfASample) {
    // compare must be a total order: antisymmetric and transitive over values
    // that include the 32-bit extremes.
    const std::vector<std::string> texts = {"",      "0.1",        "0.1.65535",  "0.2",
                                            "1.0.0", "1.0.1",      "2",          "65535.65535",
                                            "65536", "3000000000", "4294967295", "4294967295.1"};
    // The list is in ascending order, so the expected sign follows from the indices alone; all 144
    // ordered pairs are compared, covering antisymmetry and transitivity.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = 0; j < texts.size(); ++j) {
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(expected, compareSimple(texts[i], texts[j]))
                << texts[i] << " vs " << texts[j];
        }
    }
}

TEST(Version, OperatorsFollowCompare) {
    // 1.10 ranks above 1.2 because components compare as numbers, and 1.2.0 equals 1.2, so == and
    // the non-strict operators treat them as equal.
    const SimpleVersion older("1.2");
    const SimpleVersion newer("1.10");
    const SimpleVersion same("1.2.0");
    EXPECT_TRUE(older < newer);
    EXPECT_TRUE(older <= newer);
    EXPECT_TRUE(older <= same);
    EXPECT_TRUE(newer > older);
    EXPECT_TRUE(newer >= older);
    EXPECT_TRUE(same >= older);
    EXPECT_TRUE(older == same);
    EXPECT_TRUE(older != newer);
    EXPECT_FALSE(older == newer);
    EXPECT_FALSE(older > same);
    EXPECT_FALSE(newer < older);
}

TEST(Version, LastFourCutsEveryLongerText) {
    // lastFour keeps the final four characters and returns shorter text whole, the empty string
    // included.
    for (const auto& c : std::vector<std::pair<std::string, std::string>>{{"QJDA1234", "1234"},
                                                                          {"QJ7QJD8", "QJD8"},
                                                                          {"NV1.4.2", ".4.2"},
                                                                          {"XQJD8", "QJD8"},
                                                                          {"QJD9", "QJD9"},
                                                                          {"QJD", "QJD"},
                                                                          {"", ""}}) {
        EXPECT_EQ(c.second, lastFour(c.first)) << c.first;
    }
}

TEST(Version, WeightedSumWrapsModulo2To32) {
    // Each component is multiplied by the base raised to its distance from the end: 1*99 + 98 =
    // 197 and 16*17 + 1 = 273, while an empty list sums to 0.
    EXPECT_EQ(197u, VersionBase::weightedSum({1, 98}, 99));
    EXPECT_EQ(198u, VersionBase::weightedSum({2, 0}, 99));
    EXPECT_EQ(273u, VersionBase::weightedSum({16, 1}, 17));
    EXPECT_EQ(0u, VersionBase::weightedSum({}, 5));
    // 65536^2 = 2^32 contributes nothing in 32 bits.
    EXPECT_EQ(0u, VersionBase::weightedSum({1, 0, 0}, 65536));
    // 1*65536 + 65535 = 131071, which fits in 32 bits.
    EXPECT_EQ(131071u, VersionBase::weightedSum({0, 1, 65535}, 65536));
    // A power of 2^63 or more contributes 0.
    EXPECT_EQ(7u, VersionBase::weightedSum({1, 0, 0, 7}, 4294967295u));
}

} // namespace
