#pragma once

namespace Core {

// The one-time registration of the discovery, read, write and association
// operations per device type, and of two command-status rows. Later calls
// do nothing.
void RegisterDeviceOperations();

} // namespace Core
