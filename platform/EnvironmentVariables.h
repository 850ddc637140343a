#pragma once

#include <string>

namespace platform {

// The process environment, as GetEnvironmentVariableW, SetEnvironmentVariableW
// and ExpandEnvironmentStringsW see it.

// False when the variable does not exist.
bool getEnvironmentVariable(const std::u16string& name, std::u16string& value);

// Sets the variable, or removes it when value is null. False on failure.
bool setEnvironmentVariable(const std::u16string& name, const std::u16string* value);

// Replaces each "%name%" by the variable's value; an unknown name stays as it
// is. On the simulated machine "systemdrive" is the simulated system drive and
// "systemroot" and "windir" its "\Windows" folder.
std::u16string expandEnvironmentStrings(const std::u16string& text);

} // namespace platform
