/*
 * Builds the one StorageApiQuor instantiation of the template here.
 */
#include "os_common/hal/storageApiExtension.h"

namespace hal {

template class StorageApiExtension<StorageApiQuor>;

} // namespace hal
