#pragma once

#include "os_common/timing/commonTime.h"

#include <string>

namespace Corvane {

// The framework's log file name.
extern const char* const frameworkLogFileName;

// The log folder: the system drive joined with "zlksystem" and "log"
// ("C:\zlksystem\log"). On the simulated machine the drive is the machine's
// folder for it; a machine file that cannot be read throws its one-line
// error (sim::MachineError, a std::runtime_error).
std::string getLogFolder();

// The engineering log's path: the folder, "\", the component name, then the
// time as "_<year>_<month>_<day>_<hour>_<minute>_<second>" and ".log"
// (CP012345_2024_03_05_09_07_03.log). A path longer than 511 characters is
// cut to 511.
std::string formatEngineeringLogPath(const std::string& folder, const std::string& componentName,
                                     const CommonTime& time);

} // namespace Corvane
