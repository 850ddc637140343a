#include "os_common/hal/logStream.h"

namespace hal {

PrintInterface* logStream = nullptr;

} // namespace hal
