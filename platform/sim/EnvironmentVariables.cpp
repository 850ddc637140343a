/*
 * Reads, sets and expands environment variables, answering the system location names from the
 * simulated system drive and passing every other name to the host environment.
 */
#include "platform/EnvironmentVariables.h"

#include "platform/OsInfo.h"
#include "platform/WideText.h"
#include "platform/sim/HostCalls.h"
#include "platform/sim/Utf16Text.h"

#include <cstdlib>

namespace platform {

namespace {

// The variables that name places of the simulated system.
bool machineVariable(const std::string& name, std::string& value) {
    // Names match without regard to ASCII case; each value is built from systemDrive().
    const std::string upper = simtext::upperAscii(name);
    if (upper == "SYSTEMDRIVE") {
        value = systemDrive();
        return true;
    }
    if (upper == "SYSTEMROOT" || upper == "WINDIR") {
        value = systemDrive() + "\\Windows";
        return true;
    }
    if (upper == "PROGRAMFILES") {
        value = systemDrive() + "\\Program Files";
        return true;
    }
    if (upper == "ALLUSERSPROFILE") {
        value = systemDrive() + "\\ProgramData";
        return true;
    }
    return false;
}

bool lookUp(const std::string& name, std::string& value) {
    if (machineVariable(name, value))
        return true;
    // The host is asked for the name as given, then in upper case.
    return simhost::getEnv(name, value) || simhost::getEnv(simtext::upperAscii(name), value);
}

} // namespace

bool getEnvironmentVariable(const std::u16string& name, std::u16string& value) {
    std::string v;
    if (name.empty() || !lookUp(platform::wideToUtf8(name), v))
        return false;
    value = simtext::fromUtf8(v);
    return true;
}

bool setEnvironmentVariable(const std::u16string& name, const std::u16string* value) {
    const std::string n = platform::wideToUtf8(name);
    // Empty names and names containing "=" are refused.
    if (n.empty() || n.find('=') != std::string::npos)
        return false;
    // A null value removes the variable.
    if (!value)
        return simhost::setEnv(n, nullptr) == 0;
    const std::string v = platform::wideToUtf8(*value);
    return simhost::setEnv(n, &v) == 0;
}

std::u16string expandEnvironmentStrings(const std::u16string& text) {
    std::u16string out;
    size_t i = 0;
    // "%NOPE%SYSTEMDRIVE%" keeps "%NOPE", restarts at the second "%" and replaces "%SYSTEMDRIVE%"
    // with the drive.
    while (i < text.size()) {
        size_t open = text.find(u'%', i);
        if (open == std::u16string::npos) {
            out.append(text, i, std::u16string::npos);
            break;
        }
        size_t close = text.find(u'%', open + 1);
        // A lone "%" with no partner is copied along with the rest of the text.
        if (close == std::u16string::npos) {
            out.append(text, i, std::u16string::npos);
            break;
        }
        out.append(text, i, open - i);
        std::string value;
        std::string name = platform::wideToUtf8(text.substr(open + 1, close - open - 1));
        if (!name.empty() && lookUp(name, value)) {
            out += simtext::fromUtf8(value);
            i = close + 1;
        } else {
            // An unknown name stays; its closing "%" may open the next name.
            out.append(text, open, close - open);
            i = close;
        }
    }
    return out;
}

} // namespace platform
