/*
 * Re-expands vocabulary.def with local macros, so each constant the header declares becomes a Row
 * holding its namespace token, identifier, text and, for values, its attribute stem. The tests
 * over those rows check that each constant's text equals its identifier, the counts per class and
 * per prefix family, and that each value's stem is the longest attribute stem its text starts
 * with. Further tests check that lookups by these texts work across namespaces and are
 * case-sensitive, and check the cache-disable-code text lookup and the NVMe commit action codes
 * and table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "projects/QUORMOD/core/attributesource.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace {

// Extra rows (option names, literals, model codes) are left out of every count and stem check;
// Full rows are counted but have no stem.
enum class Kind { Attribute, Value, Full, Extra };

struct Row {
    const char* ns;   // namespace token of the table
    const char* name; // the constant's identifier
    const char* text; // the constant itself
    const char* stem; // for values: the attribute stem they belong to
    Kind kind;
};

// The table expanded once more, each row pointing at the constant the header
// declared for it.
#define ATTR(ns, stem)                                                                             \
    {#ns, "ATTR_NAME_" #stem, Interface::VOCABULARY_NS_##ns::ATTR_NAME_##stem, #stem,              \
     Kind::Attribute},
// VALUE(X, FOO, BAR) gives the identifier "ATTR_VALUE_FOO_BAR" with stem "FOO".
#define VALUE(ns, stem, word)                                                                      \
    {#ns, "ATTR_VALUE_" #stem "_" #word,                                                           \
     Interface::VOCABULARY_NS_##ns::ATTR_VALUE_##stem##_##word, #stem, Kind::Value},
// Three rows: the attribute and its TRUE and FALSE values.
#define YESNO(ns, stem) ATTR(ns, stem) VALUE(ns, stem, TRUE) VALUE(ns, stem, FALSE)
#define TEXT(ns, name) {#ns, #name, Interface::VOCABULARY_NS_##ns::name, "", Kind::Full},
#define OPTION_NAME(ns, name) {#ns, #name, Interface::VOCABULARY_NS_##ns::name, "", Kind::Extra},
#define LITERAL(ns, name) OPTION_NAME(ns, name)
#define MODEL_CODE(ns, name) OPTION_NAME(ns, name)
// Each macro ends its row with a comma, so the included file forms the initializer list. The
// macros are undefined right after so they do not reach later code.
const Row kRows[] = {
#include "projects/QUORMOD/core/vocabulary.def"
};
#undef ATTR
#undef VALUE
#undef YESNO
#undef TEXT
#undef OPTION_NAME
#undef LITERAL
#undef MODEL_CODE

// If the text is shorter than the prefix, the comparison is nonzero, so the result is false.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

TEST(Vocabulary, EveryConstantHoldsItsOwnName) {
    for (const Row& row : kRows) {
        // EXPECT_STREQ compares contents, not pointers; the namespace token is streamed to locate
        // a failing row.
        EXPECT_STREQ(row.text, row.name) << row.ns;
    }
}

TEST(Vocabulary, CountsOfTheLists) {
    // Attribute names per device class, in the order the classes are listed.
    const std::vector<std::pair<std::string, int>> perClass = {
        {"ArrayController", 733},
        {"FailedArrayController", 2},
        {"ExternalArrayController", 10},
        {"PhysicalDrive", 234},
        {"NonRavelinPhysicalDrive", 9},
        {"TapeDrive", 17},
        {"ModRoot", 23},
        {"Server", 11},
        {"Slot", 7},
        {"HostBusAdapter", 28},
        {"Array", 37},
        {"LogicalDrive", 106},
        {"ParityGroup", 1},
        {"MirrorGroup", 1},
        {"Port", 34},
        {"Phy", 7},
        {"StorageEnclosure", 33},
        {"DriveCage", 9},
        {"Expander", 10},
        {"SEP", 44},
        {"UBMBackplane", 11},
        {"Sensor", 4},
        {"Tasks", 4},
        {"RemoteVolume", 5},
        {"StorageVolume", 17},
        {"DiskExtent", 8},
    };
    // texts is a set, so a text declared in several namespaces counts once; constants counts every
    // non-Extra row, duplicates included. That is why 3967 constants give 3714 texts.
    std::map<std::string, int> attributes;
    std::set<std::string> texts;
    int constants = 0;
    for (const Row& row : kRows) {
        if (row.kind == Kind::Extra) {
            continue;
        }
        ++constants;
        texts.insert(row.text);
        if (row.kind == Kind::Attribute) {
            ++attributes[row.ns];
        }
    }
    // The map's operator[] inserts 0 for a class with no rows, so a missing class fails the check
    // instead of being skipped.
    for (const auto& expected : perClass) {
        EXPECT_EQ(attributes[expected.first], expected.second) << expected.first;
    }

    std::map<std::string, int> byFamily;
    int status = 0, types = 0, yesNo = 0;
    // break keeps each text in only the first family it starts with.
    for (const std::string& text : texts) {
        for (const char* family :
             {"ATTR_NAME_", "ATTR_VALUE_", "OPERATION_", "ASSOCIATION_", "EVENT_SOURCE_"}) {
            if (StartsWith(text, family)) {
                ++byFamily[family];
                break;
            }
        }
        if (StartsWith(text, "ATTR_VALUE_")) {
            // The bool adds 0 or 1.
            status += StartsWith(text, "ATTR_VALUE_STATUS_");
            types += StartsWith(text, "ATTR_VALUE_TYPE_");
            // The text must be strictly longer than the suffix, so a bare "_TRUE" is not counted.
            const auto ends = [&](const std::string& suffix) {
                return text.size() > suffix.size() &&
                       text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
            };
            yesNo += ends("_TRUE") || ends("_FALSE");
        }
    }
    EXPECT_EQ(texts.size(), 3714u);
    EXPECT_EQ(byFamily["ATTR_NAME_"], 1363);
    EXPECT_EQ(byFamily["ATTR_VALUE_"], 2264);
    EXPECT_EQ(status, 79);
    EXPECT_EQ(types, 26);
    EXPECT_EQ(yesNo, 995);
    EXPECT_EQ(byFamily["OPERATION_"], 75);
    EXPECT_EQ(byFamily["ASSOCIATION_"], 11);
    EXPECT_EQ(byFamily["EVENT_SOURCE_"], 1);
    // The status group declares ATTR_NAME_OPERATION_NAME and ATTR_NAME_UNIQUE_ID
    // once each, though two of its lists name them.
    EXPECT_EQ(constants, 3967);
}

// One stem can start another. With stems "A" and "A_B", the text ATTR_VALUE_A_B_C fits both, and
// the row must name the longer one, "A_B".
TEST(Vocabulary, EveryValueBelongsToItsLongestStem) {
    std::map<std::string, std::vector<std::string>> stems;
    for (const Row& row : kRows) {
        if (row.kind == Kind::Attribute) {
            stems[row.ns].push_back(std::string(row.name).substr(std::strlen("ATTR_NAME_")));
        }
    }
    for (const Row& row : kRows) {
        if (row.kind != Kind::Value) {
            continue;
        }
        const std::string text = row.text;
        const std::size_t at = std::strlen("ATTR_VALUE_");
        std::string best;
        bool found = false;
        for (const std::string& stem : stems[row.ns]) {
            // An underscore must follow the stem, so stem "CACHE" does not fit
            // ATTR_VALUE_CACHES_X.
            const bool fits = text.size() > at + stem.size() &&
                              text.compare(at, stem.size(), stem) == 0 &&
                              text[at + stem.size()] == '_';
            if (fits && (!found || stem.size() > best.size())) {
                best = stem;
                found = true;
            }
        }
        EXPECT_TRUE(found) << row.ns << " " << row.text;
        EXPECT_EQ(best, row.stem) << row.ns << " " << row.text;
    }
}

TEST(Vocabulary, TextsCompareAcrossNamespacesAndByCase) {
    namespace Sep = Interface::ZivozudIzo::SEP;
    namespace Drive = Interface::ZivozudIzo::PhysicalDrive;
    EXPECT_STREQ(Sep::ATTR_NAME_WWID, "ATTR_NAME_WWID");

    Core::AttributeSource store;
    store.SetAttribute(Core::Attribute(Sep::ATTR_NAME_WWID, "5000C500"));
    // The value set under SEP's constant is read back through PhysicalDrive's, because the store
    // keys on the text and both constants hold the same text.
    EXPECT_EQ(store.GetAttribute(Drive::ATTR_NAME_WWID), "5000C500");
    EXPECT_FALSE(store.HasAttribute("ATTR_NAME_Wwid"));
}

TEST(Vocabulary, CacheDisableCodes) {
    namespace Ctrl = Interface::ZivozudIzo::ArrayController;
    const struct {
        std::uint32_t code;
        const char* text;
    } cases[] = {
        {0, Ctrl::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_WRONG_BOARD},
        {11, Ctrl::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNKNOWN_OR_DEPRECATED},
        {15, Ctrl::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNKNOWN_OR_DEPRECATED},
        {17, Ctrl::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNRECOVERABLE_ECC_READ_ERRORS},
        {33, Ctrl::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_CABLE_TO_BACKUP_SOURCE_ERROR},
        // The end marker's slot and everything past it.
        {34, Ctrl::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNKNOWN_OR_DEPRECATED},
        {255, Ctrl::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNKNOWN_OR_DEPRECATED},
        {0xFFFFFFFFu, Ctrl::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNKNOWN_OR_DEPRECATED},
    };
    for (const auto& c : cases) {
        // Codes 11 and 15, code 34 and every larger code up to 0xFFFFFFFF all map to the
        // unknown-or-deprecated text.
        EXPECT_STREQ(Core::CacheStateDisableCodeText(c.code), c.text) << c.code;
    }
}

TEST(Vocabulary, NvmeCommitActionCodes) {
    namespace Drive = Interface::RuvadEzo::PhysicalDrive;
    const struct {
        std::string text;
        std::uint32_t code;
    } cases[] = {
        {Drive::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_NO_ACTIVATE, 0},
        {Drive::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_ACTIVATE_ON_RESET, 1},
        {Drive::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_ON_RESET, 2},
        {Drive::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_WITHOUT_RESET, 3},
        {Drive::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE, 256},
        {Drive::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_ACTIVATE, 512},
        // A longer text that starts like a known one is not that one.
        {std::string(Drive::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE) + "_NOW", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        // Only an exact text matches. Unknown text and the empty text both give 0, the same code
        // as REPLACE_NO_ACTIVATE.
        EXPECT_EQ(Core::NvmeFirmwareCommitActionCode(c.text), c.code) << c.text;
    }
    // The order in which the download tries them.
    EXPECT_STREQ(Core::NvmeFirmwareCommitActionTable[0],
                 Drive::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_NO_ACTIVATE);
    EXPECT_STREQ(Core::NvmeFirmwareCommitActionTable[5],
                 Drive::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_ACTIVATE);
}

} // namespace
