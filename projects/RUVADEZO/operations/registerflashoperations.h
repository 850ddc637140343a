#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Core {

// The (device type, operation name) of each row of the flash registration
// table, in table order.
std::vector<std::pair<std::string, std::string>> FlashRegistrationPairs();

// Adds the flash command-status row on its first call only and then answers
// true; false on every later call.
bool RegisterFlashStatus();

// The one-time registration of the flash operations per device type. Later
// calls do nothing.
void RegisterFlashOperations();

} // namespace Core
