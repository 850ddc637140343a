/*
 * Holds the fixed rows behind the process-wide name maps, and copies each row set into its map the
 * first time its Fill function finds that map empty. Each accessor returns its own function-local
 * library static, so every caller sees one map per kind. The sanitize list is a plain array that
 * is read directly.
 */
#include "projects/ZIVOZUDIZO/schema/namingtables.h"

#include "platform/Module.h"
#include "projects/COMMON/stringutils.h"

namespace Schema {

namespace {

// A key and value pair of C strings; every table below is an array of these.
struct Row {
    const char* key;
    const char* value;
};

// A map that already holds anything is left alone, so repeated calls add nothing. Within one row
// set, a later duplicate key would overwrite an earlier one.
template <std::size_t N> void FillOnce(NameMap& map, const Row (&rows)[N]) {
    if (map.size() != 0) {
        return;
    }
    for (const Row& row : rows) {
        map[row.key] = row.value;
    }
}

// Invented products of this component's own catalogue.
const Row hostBusAdapterRows[] = {
    {"2023883777", "Storage Host Bus Adapter HA-100"}, // 0x78A1 × 65536 + 0x0001
    {"2023883778", "Storage Host Bus Adapter HA-200"},
};

// The trailing blanks are part of each key, so a product text without its padding finds no row.
const Row sepAndSwitchRows[] = {
    {"ZV SEP 8X       ", "Drive Backplane Processor ZV-8"},
    {"ZV SWITCH 24    ", "Drive Switch ZV-24"},
};

const Row controllerModelRows[] = {
    {"ATTR_VALUE_CONTROLLER_NAME_ZV_RC100", "Storage Controller RC-100"},
    {"ATTR_VALUE_CONTROLLER_NAME_ZV_RC200", "Storage Controller RC-200"},
};

const Row enclosureRows[] = {
    {"ZV BOX 12 LFF   ", "Drive Enclosure 12 LFF"},
    {"ZV BOX 24 SFF   ", "Drive Enclosure 24 SFF"},
};

// 19 invented model numbers, then the empty text that ends the list.
const char* const sanitizeAllowed[] = {
    "ZVD0480S1", "ZVD0960S1", "ZVD1920S1", "ZVD3840S1", "ZVD7680S1", "ZVD0400M2", "ZVD0800M2",
    "ZVD1600M2", "ZVD3200M2", "ZVD6400M2", "ZVH1000N3", "ZVH2000N3", "ZVH4000N3", "ZVH8000N3",
    "ZVE0240R4", "ZVE0480R4", "ZVE0960R4", "ZVE1920R4", "ZVE3840R4", "",
};

// A drive's exact total block count and the block count it is sold under.
const Row driveCapacityRows[] = {
    {"644700", "675840"},         {"636508", "675840"},         {"1091000", "1126400"},
    {"1082808", "1126400"},       {"2051000", "2202010"},       {"2042808", "2202010"},
    {"4110000", "4404020"},       {"8386000", "9017758"},       {"8380080", "9017758"},
    {"8377808", "9017758"},       {"8371888", "9017758"},       {"17765332", "19084088"},
    {"17765308", "19084088"},     {"71132960", "75497478"},     {"117210240", "125829120"},
    {"117231408", "125829120"},   {"143374738", "150994948"},   {"234441648", "251658240"},
    {"286749488", "306184198"},   {"292968750", "314572800"},   {"312581808", "335544320"},
    {"488397168", "524288000"},   {"585937500", "629145600"},   {"585929308", "629145600"},
    {"781250000", "838860800"},   {"879097968", "943718400"},   {"976773168", "1048576000"},
    {"1172123568", "1258291200"}, {"1465149168", "1572864000"}, {"1953525168", "2147483648"},
    {"3907029168", "4294967296"}, {"5860533168", "6442450944"}, {"7814037168", "8589934592"},
};

} // namespace

NameMap& HostBusAdapterModels() {
    static platform::LibraryStatic<NameMap> map;
    return *map;
}

NameMap& SepAndSwitchModels() {
    static platform::LibraryStatic<NameMap> map;
    return *map;
}

NameMap& ControllerModels() {
    static platform::LibraryStatic<NameMap> map;
    return *map;
}

NameMap& EnclosureModels() {
    static platform::LibraryStatic<NameMap> map;
    return *map;
}

NameMap& DriveCapacities() {
    static platform::LibraryStatic<NameMap> map;
    return *map;
}

void FillHostBusAdapterModels() {
    FillOnce(HostBusAdapterModels(), hostBusAdapterRows);
}

void FillSepAndSwitchModels() {
    FillOnce(SepAndSwitchModels(), sepAndSwitchRows);
}

void FillControllerModels() {
    FillOnce(ControllerModels(), controllerModelRows);
}

void FillEnclosureModels() {
    FillOnce(EnclosureModels(), enclosureRows);
}

// Unlike the other Fill functions, this one runs its fill only once, guarded by the static, even
// if the map is later emptied.
void FillDriveCapacities() {
    // A function-local static is initialised exactly once, also when several
    // threads get here at the same time; the map is only read afterwards.
    static const bool filled = [] {
        FillOnce(DriveCapacities(), driveCapacityRows);
        return true;
    }();
    (void)filled;
}

// Callers walk the array up to its empty entry, because no separate count is given.
const char* const* SanitizeAllowedDriveModels() {
    return sanitizeAllowed;
}

bool IsSanitizeAllowedDriveModel(const std::string& model) {
    std::string text = model;
    // The three-character compare also handles texts shorter than three. For example, "QJ
    // ZVD0480S1 " becomes "ZVD0480S1" after the trim and matches. A model without the prefix is
    // compared exactly, blanks included.
    if (text.compare(0, 3, "QJ ") == 0) {
        text = Common::Trim(text.substr(3));
    }
    // The loop stops at the empty entry, so an empty model text is never reported as allowed.
    for (const char* const* entry = sanitizeAllowed; **entry != '\0'; ++entry) {
        if (text == *entry) {
            return true;
        }
    }
    return false;
}

} // namespace Schema
