#include "projects/ZIVOZUDIZO/schema/namingtables.h"

#include "projects/COMMON/stringutils.h"

namespace Schema {

namespace {

struct Row {
    const char* key;
    const char* value;
};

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

// 18 invented model numbers, then the empty text that ends the list.
const char* const sanitizeAllowed[] = {
    "ZVD0480S1", "ZVD0960S1", "ZVD1920S1", "ZVD3840S1", "ZVD7680S1", "ZVD0400M2",
    "ZVD0800M2", "ZVD1600M2", "ZVD3200M2", "ZVD6400M2", "ZVH1000N3", "ZVH2000N3",
    "ZVH4000N3", "ZVH8000N3", "ZVE0240R4", "ZVE0480R4", "ZVE0960R4", "ZVE1920R4",
    "",
};

} // namespace

NameMap& HostBusAdapterModels() {
    static NameMap map;
    return map;
}

NameMap& SepAndSwitchModels() {
    static NameMap map;
    return map;
}

NameMap& ControllerModels() {
    static NameMap map;
    return map;
}

NameMap& EnclosureModels() {
    static NameMap map;
    return map;
}

NameMap& DriveCapacities() {
    static NameMap map;
    return map;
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

const char* const* SanitizeAllowedDriveModels() {
    return sanitizeAllowed;
}

bool IsSanitizeAllowedDriveModel(const std::string& model) {
    std::string text = model;
    if (text.compare(0, 3, "QJ ") == 0) {
        text = Common::Trim(text.substr(3));
    }
    for (const char* const* entry = sanitizeAllowed; **entry != '\0'; ++entry) {
        if (text == *entry) {
            return true;
        }
    }
    return false;
}

} // namespace Schema
