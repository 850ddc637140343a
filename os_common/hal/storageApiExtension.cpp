#include "os_common/hal/storageApiExtension.h"

namespace hal {

namespace {
StorageApiExtension* instancePointer = nullptr;
}

StorageApiExtension::StorageApiExtension() = default;

StorageApiExtension::~StorageApiExtension() = default;

StorageApiExtension* StorageApiExtension::getInstance() {
    if (instancePointer == nullptr) {
        instancePointer = new StorageApiExtension();
    }
    return instancePointer;
}

bool StorageApiExtension::exists() {
    return instancePointer != nullptr;
}

void StorageApiExtension::deleteInstance() {
    StorageApiExtension* doomed = instancePointer;
    instancePointer = nullptr;
    delete doomed;
}

} // namespace hal
