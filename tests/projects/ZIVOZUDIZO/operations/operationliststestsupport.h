#pragma once

// The class-wide operation lists of the device classes are process-wide: an
// operation a test enables stays in its class's list for every later test of
// the program. A test that enables operations keeps the lists it touches and
// puts them back when it ends; a test that builds a tree from the
// registration can first check that no earlier test left a discovery on.

#include <string>
#include <utility>
#include <vector>

#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/ZIVOZUDIZO/operations/registerdeviceoperations.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/expander.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "projects/ZIVOZUDIZO/schema/server.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"

namespace OperationListsTest {

// Keeps the lists of the classes named, as they are after the registration
// (run first, so that putting a list back never takes out what the one-time
// registration added), and puts them back when it goes.
class KeptOperationLists {
public:
    KeptOperationLists() { Core::RegisterDeviceOperations(); }
    KeptOperationLists(const KeptOperationLists&) = delete;
    KeptOperationLists& operator=(const KeptOperationLists&) = delete;
    ~KeptOperationLists() {
        for (auto& k : kept)
            *k.first = k.second;
    }

    template <class X> void Keep() {
        Core::OperationList& list = DeviceOperationRegistry<X>::List();
        kept.emplace_back(&list, list);
    }

private:
    std::vector<std::pair<Core::OperationList*, Core::OperationList>> kept;
};

// The discoveries the registration leaves off for the host to enable.
struct OptionalDiscovery {
    const char* type;
    const char* operation;
    Core::OperationList& (*list)();
};

inline const std::vector<OptionalDiscovery>& OptionalDiscoveries() {
    static const std::vector<OptionalDiscovery> rows = {
        {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_SERVER",
         &DeviceOperationRegistry<Schema::ModRoot>::List},
        {"ATTR_VALUE_TYPE_SERVER", "OPERATION_DISCOVER_SLOTS",
         &DeviceOperationRegistry<Schema::Server>::List},
        {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_TASKS",
         &DeviceOperationRegistry<Schema::ArrayController>::List},
        {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_EXPANDERS",
         &DeviceOperationRegistry<Schema::ArrayController>::List},
        {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_SEPS",
         &DeviceOperationRegistry<Schema::ArrayController>::List},
        {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_EXPANDERS",
         &DeviceOperationRegistry<Schema::StorageEnclosure>::List},
        {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_SEPS",
         &DeviceOperationRegistry<Schema::StorageEnclosure>::List},
        {"ATTR_VALUE_TYPE_EXPANDER", "OPERATION_DISCOVER_PHYS",
         &DeviceOperationRegistry<Schema::Expander>::List},
        {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_DISCOVER_PHYS",
         &DeviceOperationRegistry<Schema::PhysicalDrive>::List},
        {"ATTR_VALUE_TYPE_TAPE_DRIVE", "OPERATION_DISCOVER_PHYS",
         &DeviceOperationRegistry<Schema::TapeDrive>::List},
        {"ATTR_VALUE_TYPE_SEP", "OPERATION_DISCOVER_PHYS",
         &DeviceOperationRegistry<Schema::SEP>::List},
        {"ATTR_VALUE_TYPE_SEP", "OPERATION_DISCOVER_UBM_BACKPLANE",
         &DeviceOperationRegistry<Schema::SEP>::List},
    };
    return rows;
}

// The discovery pairs the storage binding leaves off when it starts the
// library, which a test enables to see the whole tree: the server and its
// slots, the controller's tasks and its own processors, the phys, the UBM
// backplanes.
constexpr const char* kBindingLeftOffDiscoveryPairs[][2] = {
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_SERVER"},
    {"ATTR_VALUE_TYPE_SERVER", "OPERATION_DISCOVER_SLOTS"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_TASKS"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_SEPS"},
    {"ATTR_VALUE_TYPE_EXPANDER", "OPERATION_DISCOVER_PHYS"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_DISCOVER_PHYS"},
    {"ATTR_VALUE_TYPE_TAPE_DRIVE", "OPERATION_DISCOVER_PHYS"},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_DISCOVER_PHYS"},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_DISCOVER_UBM_BACKPLANE"},
};

// "type operation" of each optional discovery that is on; empty in a
// process where every test put back what it enabled.
inline std::vector<std::string> EnabledOptionalDiscoveries() {
    std::vector<std::string> on;
    for (const OptionalDiscovery& row : OptionalDiscoveries()) {
        const Core::OperationList& list = row.list();
        for (auto it = list.Begin(); it != list.End(); ++it)
            if ((*it)->GetOperationName() == row.operation)
                on.push_back(std::string(row.type) + " " + row.operation);
    }
    return on;
}

} // namespace OperationListsTest
