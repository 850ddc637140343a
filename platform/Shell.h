#pragma once

#include <cstdint>
#include <string>

namespace platform {

// ShellExecuteW with no owner window. A result above 32 means success; 32 or
// less is the error the shell gives (2: file not found). The simulated
// machine launches nothing: it records the call and answers 42, or 2 when the
// file does not exist.
std::intptr_t shellExecute(const std::u16string& verb, const std::u16string& file,
                           const std::u16string& parameters, const std::u16string& directory,
                           int showCommand);

} // namespace platform
