// The Tessaro client library's debug configuration file: the input is the
// "tesslibconf.ini" of the current folder, read the way the library reads it
// at start, and the settings it leaves are checked against their limits. The
// current folder is the scratch folder during the read, so that the file and
// a relative DEBUGDIR (whose log OVERWRITE=1 deletes) stay inside it.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tesslib/CSLDebug.h"
#include "tesslib/CSLSystem.h"

namespace fuzz_tesslib_config {

bool terminatedWithin(const char* text, std::size_t size) {
    return std::memchr(text, 0, size) != nullptr;
}

} // namespace fuzz_tesslib_config

CP_FUZZ_TARGET(tesslib_config) {
    namespace fs = std::filesystem;
    using fuzz_tesslib_config::terminatedWithin;
    const std::string written = cpfuzz::scratchFile("tesslibconf.ini", data, size);
    std::error_code ignored;
    const fs::path before = fs::current_path(ignored);
    fs::current_path(fs::path(written).parent_path(), ignored);
    CSLDebug_Init();
    fs::current_path(before, ignored);

    if (CSLDebug_GetLevel() > 2 || CSLDebug_GetAppend() > 1)
        std::abort();
    if (!terminatedWithin(CSLDebug_GetDebugDir(), SL_DEBUG_PATH_SIZE) ||
        !terminatedWithin(CSLDebug_GetLogPath(), SL_DEBUG_PATH_SIZE) ||
        !terminatedWithin(CSLDebug_GetOobSettings().driverName, SL_DEBUG_PATH_SIZE) ||
        !terminatedWithin(CSLSystem_GetLibPath(), SL_DEBUG_PATH_SIZE))
        std::abort();
    CSLDebug_CleanUp();
    CSLSystem_SetOob(0);
    return 0;
}
