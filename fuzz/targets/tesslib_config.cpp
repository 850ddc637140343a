// The Tessaro client library's debug configuration file: the input is the
// "tesslibconf.ini" of the current folder, read the way the library reads it
// at start, and the settings it leaves are checked against their limits. The
// current folder is the scratch folder during the read, so that the file and
// a relative DEBUGDIR (whose log OVERWRITE=1 deletes) stay inside it.
// When the log the settings name lies inside the scratch folder, messages of
// every class and a dump are then written to it, as the settings let them
// (level, class mask, the size the log is rotated at), and the log and its
// numbered copies are removed again.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/HostPath.h"
#include "tesslib/CSLDebug.h"
#include "tesslib/CSLSystem.h"

namespace fuzz_tesslib_config {

bool terminatedWithin(const char* text, std::size_t size) {
    return std::memchr(text, 0, size) != nullptr;
}

// The log's file on the host, when it lies inside `folder`; else empty.
std::filesystem::path logInside(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const std::string logPath = CSLDebug_GetLogPath();
    if (logPath.empty())
        return fs::path();
    std::error_code ignored;
    const fs::path log = fs::absolute(platform::hostPath(logPath), ignored).lexically_normal();
    const fs::path base = fs::absolute(folder, ignored).lexically_normal();
    const fs::path relative = log.lexically_relative(base);
    if (relative.empty() || *relative.begin() == ".." || relative.is_absolute())
        return fs::path();
    return log;
}

void writeMessages() {
    const std::string line(600, 'x');
    for (int i = 0; i < 12; ++i) {
        CSLDebug_Log(SL_LOG_TRACE, "%s: trace %d %s", __func__, i, line.c_str());
        CSLDebug_Log(SL_LOG_DETAIL, "%s: detail %d", __func__, i);
        CSLDebug_Log(SL_LOG_WARNING, "%s: warning %d", __func__, i);
        CSLDebug_Log(SL_LOG_ERROR, "%s: error %d %s", __func__, i, line.c_str());
    }
    CSLDebug_Dump(SL_LOG_DUMP, "dump", line.data(), 40);
}

void removeLogs(const std::filesystem::path& log) {
    std::error_code ignored;
    std::filesystem::remove(log, ignored);
    for (int k = 1; k < 100; ++k)
        std::filesystem::remove(log.string() + "." + std::to_string(k), ignored);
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
    const fs::path log = fuzz_tesslib_config::logInside(fs::path(written).parent_path());
    if (!log.empty()) {
        fuzz_tesslib_config::writeMessages();
        fuzz_tesslib_config::removeLogs(log);
    }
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
