#pragma once

#include "os_common/hal/storageApiQuor.h"

namespace hal {

// The process-wide storage API over the storage object library. It is
// created by whoever asks for it first and deleted at unload.
class StorageApiExtension : public StorageApiQuor {
public:
    ~StorageApiExtension() override;

    // The instance, created on first use.
    static StorageApiExtension* getInstance();
    static bool exists();
    // Deletes the instance (through the virtual destructor); the next use
    // creates a new one.
    static void deleteInstance();

protected:
    StorageApiExtension();
};

} // namespace hal
