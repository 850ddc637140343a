#pragma once

namespace Core {

// Adds the flash command-status row on its first call only and then answers
// true; false on every later call.
bool RegisterFlashStatus();

// The one-time registration of the flash operations per device type. Later
// calls do nothing.
void RegisterFlashOperations();

} // namespace Core
