#pragma once

#include <cstddef>

#include "projects/QUORMOD/core/deviceoperationregistration.h"

namespace Core {
namespace RegistrationTable {

// One registration: the type text with its class-wide list, a fresh
// creator of the operation class and the automatic flag.
struct Registration {
    const char* type;
    OperationList& (*list)();
    Common::shared_ptr<DeviceOperationCreatorBase> (*creator)();
    bool automatic;
};

template <class Op> Common::shared_ptr<DeviceOperationCreatorBase> NewCreator() {
    return Common::shared_ptr<DeviceOperationCreatorBase>(new DeviceOperationCreator<Op>());
}

// Registers every row, in table order.
template <std::size_t N> void RegisterAll(const Registration (&rows)[N]) {
    for (const Registration& row : rows) {
        RegisterOperationType(row.type, &row.list());
        RegisterOperation(row.type, row.creator(), row.automatic);
    }
}

} // namespace RegistrationTable
} // namespace Core
