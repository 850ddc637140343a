#include "tesslib/CSLDebug.h"

#include "os_dep_windows/threads/commonThread.h"
#include "platform/FileInfo.h"
#include "platform/FileStream.h"
#include "platform/Folders.h"
#include "platform/HostPath.h"
#include "platform/LocalTime.h"
#include "platform/OsInfo.h"
#include "tesslib/CSLSystem.h"
#include "tesslib/SLOs.h"

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr char kConfigFile[] = "tesslibconf.ini";
constexpr char kLogFile[] = "tesslibdebug.txt";
constexpr std::uint32_t kMessageSize = 1024;
// The longest configuration line read: room for the longest key and a folder
// of SL_DEBUG_PATH_SIZE. A longer line is skipped whole.
constexpr std::size_t kIniLineMax = 2 * SL_DEBUG_PATH_SIZE;
constexpr long kAutoRotateSize = 0x6400000; // 100 MiB above level 0
constexpr long kLevel0RotateSize = 500;

struct CSLDebugRec {
    std::FILE* stream = nullptr;
    SLMutexHandle mutex = nullptr;
    char debugDir[SL_DEBUG_PATH_SIZE] = {};
    char logPath[SL_DEBUG_PATH_SIZE] = {};
    std::uint8_t level = 0;
    std::uint8_t append = 1;
    std::uint32_t level2Mask = 0;
    std::uint8_t disable = 0;
    std::uint32_t rotateSizeKB = 0;
    CSLDebugOobSettings oob = {};
};

CSLDebugRec gDebug;

// The settings are read by the logging threads without the mutex; they change
// only at library start, before any other command runs.

void copyText(char* to, const char* from, std::size_t size) {
    std::strncpy(to, from, size - 1);
    to[size - 1] = 0;
}

std::string host(const std::string& path) {
    return platform::hostPath(path);
}

bool exists(const std::string& path) {
    return platform::linkFactsA(path).kind != platform::FileKind::Missing;
}

// The log file and its numbered copies are touched only while they are absent
// or plain files: a link or a second hard link placed there could make a
// privileged process write, rename or delete another file.
bool plainOrAbsent(const std::string& path) {
    const platform::LinkFacts f = platform::linkFactsA(path);
    if (f.kind == platform::FileKind::Missing)
        return true;
    return f.kind == platform::FileKind::File && !f.link && f.hardLinks == 1;
}

bool folderUsable() {
    const platform::LinkFacts f = platform::linkFactsA(gDebug.debugDir);
    return f.kind == platform::FileKind::Folder && !f.link;
}

std::string numbered(const char* path, unsigned k) {
    char name[SL_DEBUG_PATH_SIZE + 16];
    std::snprintf(name, sizeof name, "%s.%u", path, k);
    return name;
}

// Moves the log to "<log>.1" and the older copies one number up, keeping
// `copies` of them. Renames never replace: with one copy, once ".1" exists the
// log goes on growing. False when a name is not a plain file.
bool rotate(const char* path, unsigned copies) {
    if (copies == 0 || copies >= 100)
        return true;
    for (unsigned k = 0; k <= copies; ++k)
        if (!plainOrAbsent(k == 0 ? std::string(path) : numbered(path, k)))
            return false;
    for (unsigned k = copies - 1; k >= 1; --k) {
        const std::string name = numbered(path, k);
        if (!exists(name))
            continue;
        if (k == copies - 1)
            std::remove(host(name).c_str());
        else
            platform::renameNoReplaceA(name, numbered(path, k + 1));
    }
    platform::renameNoReplaceA(path, numbered(path, 1));
    return true;
}

// Opens the log for appending, rotating it when it has grown past its limit.
bool openLog() {
    if (!gDebug.logPath[0] || !folderUsable() || !plainOrAbsent(gDebug.logPath))
        return false;
    gDebug.stream = std::fopen(host(gDebug.logPath).c_str(), "ab");
    if (!gDebug.stream)
        return false;
    // Sizes in 64 bits in both builds: a long has 32 bits in the Windows
    // build, too few for a log past 2 GiB or a limit of that many kilobytes.
    std::int64_t limit;
    if (gDebug.rotateSizeKB)
        limit = static_cast<std::int64_t>(gDebug.rotateSizeKB) * 1024;
    else
        limit = gDebug.level > 0 ? kAutoRotateSize : kLevel0RotateSize;
    platform::seekStream(gDebug.stream, 0, SEEK_END);
    if (platform::tellStream(gDebug.stream) > limit) {
        std::fclose(gDebug.stream);
        gDebug.stream = nullptr;
        if (!rotate(gDebug.logPath, gDebug.level > 0 ? 8 : 1) || !plainOrAbsent(gDebug.logPath))
            return false;
        gDebug.stream = std::fopen(host(gDebug.logPath).c_str(), "ab");
        if (!gDebug.stream)
            return false;
    }
    return true;
}

void closeLog() {
    if (gDebug.stream) {
        std::fclose(gDebug.stream);
        gDebug.stream = nullptr;
    }
}

// "Sat Dec 12 15:14:09.123 2026 ": the C library's time text with milliseconds.
void timePrefix(char* out, std::size_t size) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm t{};
    if (!platform::localTime(seconds, t)) {
        std::snprintf(out, size, "? ");
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d", days[(t.tm_wday % 7 + 7) % 7],
                  months[(t.tm_mon % 12 + 12) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::snprintf(out, size, "%.19s.%hu %d ", text, static_cast<unsigned short>(ms),
                  t.tm_year + 1900);
}

bool classWanted(std::uint32_t messageClass) {
    switch (gDebug.level) {
    case 0:
        return messageClass == SL_LOG_WARNING || messageClass == SL_LOG_ERROR;
    case 1:
        return messageClass == SL_LOG_TRACE;
    default:
        return (gDebug.level2Mask & messageClass) == 0;
    }
}

// Sets the debug folder and the log path when the folder exists; else the
// level drops to 0 and the log path keeps its value.
void decideFolder(const char* folder) {
    if (!folder || !folder[0] || !exists(folder)) {
        gDebug.level = 0;
        return;
    }
    copyText(gDebug.debugDir, folder, sizeof gDebug.debugDir);
    const std::size_t n = std::strlen(gDebug.debugDir);
    const bool endsWithSeparator = n > 0 && gDebug.debugDir[n - 1] == '\\';
    const std::string path =
        std::string(gDebug.debugDir) + (endsWithSeparator ? "" : "\\") + kLogFile;
    copyText(gDebug.logPath, path.c_str(), sizeof gDebug.logPath);
}

// The key of a configuration line: the text before the first "=", leading
// "=" skipped; `rest` is what follows that "=". False when there is no key.
bool takeKey(char* line, char*& key, char*& rest) {
    while (*line == '=')
        ++line;
    if (!*line)
        return false;
    key = line;
    char* eq = std::strchr(line, '=');
    if (eq) {
        *eq = 0;
        rest = eq + 1;
    } else {
        rest = line + std::strlen(line);
    }
    return true;
}

// The next line of the file with its line feed, as a C text; false at the
// end of the file. A line longer than kIniLineMax (its line feed counted)
// comes back as "" and
// `overlong` set: read in pieces, its tail would be taken for a line of its
// own (a long comment ending in a setting), and a value cut to fit would name
// another folder.
bool readLine(std::FILE* f, std::string& line, bool& overlong) {
    line.clear();
    overlong = false;
    int c = std::getc(f);
    if (c == EOF)
        return false;
    for (; c != EOF; c = std::getc(f)) {
        if (!overlong) {
            if (line.size() == kIniLineMax) {
                overlong = true;
                line.clear();
            } else {
                line.push_back(static_cast<char>(c));
            }
        }
        if (c == '\n')
            break;
    }
    // A NUL in the line would end its text early: what follows it is not read.
    line.resize(std::strlen(line.c_str()));
    return true;
}

// A text value too long for its field is not taken: cut, it would name
// another folder or file.
bool fits(const char* value, std::size_t size) {
    return std::strlen(value) < size;
}

// The value: the first token of `rest` ended by a blank, CR or LF.
char* takeValue(char* rest) {
    auto delimiter = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
    while (*rest && delimiter(*rest))
        ++rest;
    if (!*rest)
        return nullptr;
    char* end = rest;
    while (*end && !delimiter(*end))
        ++end;
    *end = 0;
    return rest;
}

} // namespace

void CSLDebug_ReadIniFile() {
    gDebug.append = 1;
    std::FILE* f = std::fopen(host(kConfigFile).c_str(), "r");
    if (!f) {
        const std::string windowsFolder = platform::windowsDirectoryA();
        if (!windowsFolder.empty())
            f = std::fopen(host(windowsFolder + "\\" + kConfigFile).c_str(), "r");
        if (!f) {
            decideFolder(windowsFolder.c_str());
            return;
        }
    }
    char folder[SL_DEBUG_PATH_SIZE] = {};
    bool folderSet = false;
    std::string text;
    bool overlong = false;
    while (readLine(f, text, overlong)) {
        if (overlong || text[0] == '#')
            continue;
        char* key;
        char* rest;
        if (!takeKey(&text[0], key, rest))
            break;
        const char* value = takeValue(rest);
        if (!value)
            continue;
        if (!std::strcmp(key, "DEBUGLEVEL")) {
            const auto level = static_cast<std::uint8_t>(std::atoi(value));
            gDebug.level = level > 2 ? 0 : level;
        } else if (!std::strcmp(key, "DEBUGLEVEL2MASK")) {
            gDebug.level2Mask = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 0));
        } else if (!std::strcmp(key, "OVERWRITE")) {
            gDebug.append = std::atoi(value) == 1 ? 0 : 1;
        } else if (!std::strcmp(key, "DEBUGDIR")) {
            if (!fits(value, sizeof folder))
                continue;
            copyText(folder, value, sizeof folder);
            folderSet = true;
        } else if (!std::strcmp(key, "LIBPATH")) {
            if (fits(value, SL_DEBUG_PATH_SIZE))
                CSLSystem_SetLibPath(value);
        } else if (!std::strcmp(key, "ROTATELOGSIZE")) {
            gDebug.rotateSizeKB = static_cast<std::uint32_t>(std::atoi(value));
        } else if (!std::strcmp(key, "DISABLELOG")) {
            gDebug.disable = static_cast<std::uint8_t>(std::atoi(value));
        } else if (!std::strcmp(key, "OOB")) {
            CSLSystem_SetOob(static_cast<std::uint8_t>(std::atoi(value)));
        } else if (!std::strcmp(key, "OOBPOLLINTERVAL")) {
            gDebug.oob.pollInterval = static_cast<std::uint8_t>(std::atoi(value));
        } else if (!std::strcmp(key, "OOBMAXWRITESIZE")) {
            gDebug.oob.maxWriteSize = static_cast<std::uint8_t>(std::atoi(value));
        } else if (!std::strcmp(key, "OOBMAXREADSIZE")) {
            gDebug.oob.maxReadSize = static_cast<std::uint8_t>(std::atoi(value));
        } else if (!std::strcmp(key, "OOBMAXREADWRITESIZE")) {
            gDebug.oob.maxReadWriteSize = static_cast<std::uint8_t>(std::atoi(value));
        } else if (!std::strcmp(key, "OOB_DRIVER_NAME")) {
            if (fits(value, sizeof gDebug.oob.driverName))
                copyText(gDebug.oob.driverName, value, sizeof gDebug.oob.driverName);
        } else if (!std::strcmp(key, "OOBAPPMSGTAGMISMATCHRETRYCOUNT")) {
            gDebug.oob.appMsgTagMismatchRetryCount = static_cast<std::uint8_t>(std::atoi(value));
        } else if (!std::strcmp(key, "OOBSEQNOMISMATCHRETRYCOUNT")) {
            gDebug.oob.seqNoMismatchRetryCount = static_cast<std::uint8_t>(std::atoi(value));
        } else if (!std::strcmp(key, "OOBCRCMISMATCHRETRYCOUNT")) {
            gDebug.oob.crcMismatchRetryCount = static_cast<std::uint8_t>(std::atoi(value));
        } else if (!std::strcmp(key, "OOBI2CERRRETRYCOUNT")) {
            gDebug.oob.i2cErrRetryCount = static_cast<std::uint8_t>(std::atoi(value));
        } else if (!std::strcmp(key, "OOBCOMMANDRETRYCOUNT")) {
            gDebug.oob.commandRetryCount = static_cast<std::uint16_t>(std::atoi(value));
        }
        // Any other key (the out-of-band transport's among them) is ignored.
    }
    std::fclose(f);
    if (gDebug.level > 0 && !folderSet) {
        std::string here;
        if (platform::currentDirectoryA(here)) {
            copyText(folder, here.c_str(), sizeof folder);
            folderSet = true;
        }
    }
    decideFolder(folderSet ? folder : nullptr);
    if (gDebug.level > 0 && gDebug.append == 0 && gDebug.logPath[0] &&
        plainOrAbsent(gDebug.logPath))
        std::remove(host(gDebug.logPath).c_str());
}

std::uint32_t CSLDebug_Init() {
    closeLog();
    if (gDebug.mutex)
        SLDestroyMutex(&gDebug.mutex);
    gDebug.level = 0;
    gDebug.append = 1;
    gDebug.level2Mask = 0;
    gDebug.disable = 0;
    gDebug.rotateSizeKB = 0;
    gDebug.oob = CSLDebugOobSettings{};
    CSLDebug_ReadIniFile();
    SLInitMutex(&gDebug.mutex);
    return SL_SUCCESS;
}

void CSLDebug_CleanUp() {
    closeLog();
    if (gDebug.mutex)
        SLDestroyMutex(&gDebug.mutex);
}

void CSLDebug_Log(std::uint32_t messageClass, const char* format, ...) {
    if (gDebug.disable != 0 || !classWanted(messageClass))
        return;
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    SLMutexHandle mutex = gDebug.mutex;
    if (!mutex || !SLAcquireMutexQuiet(mutex))
        return;
    if (openLog()) {
        char prefix[64];
        timePrefix(prefix, sizeof prefix);
        std::fprintf(gDebug.stream, "%30s: %lu: %s\n", prefix,
                     static_cast<unsigned long>(CommonThread::getCurrentThreadId()), message);
    }
    closeLog();
    SLReleaseMutexQuiet(mutex);
}

void CSLDebug_Dump(std::uint32_t messageClass, const char* title, const void* bytes,
                   std::uint32_t length) {
    if (gDebug.disable == 1 || gDebug.level < 2 || (gDebug.level2Mask & messageClass) != 0)
        return;
    SLMutexHandle mutex = gDebug.mutex;
    if (!mutex || !SLAcquireMutexQuiet(mutex))
        return;
    if (openLog()) {
        char prefix[64];
        timePrefix(prefix, sizeof prefix);
        std::fprintf(gDebug.stream, "\n%30s: %lu: %s; Length: %d\n", prefix,
                     static_cast<unsigned long>(CommonThread::getCurrentThreadId()), title,
                     static_cast<int>(length));
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        for (std::uint32_t i = 0; p && i < length; ++i) {
            if (i % 16 == 0)
                std::fprintf(gDebug.stream, "\n%04X: ", i);
            std::fprintf(gDebug.stream, "%.2X ", p[i]);
        }
        std::fprintf(gDebug.stream, "\n\n");
    }
    closeLog();
    SLReleaseMutexQuiet(mutex);
}

std::uint8_t CSLDebug_GetLevel() {
    return gDebug.level;
}

std::uint32_t CSLDebug_SetLevel(std::uint8_t level) {
    if (level > 2)
        return SL_ERR_INVALID_PARAMETER;
    gDebug.level = level;
    return SL_SUCCESS;
}

std::uint8_t CSLDebug_GetAppend() {
    return gDebug.append;
}

std::uint32_t CSLDebug_SetAppend(std::uint8_t append) {
    if (append > 1)
        return SL_ERR_INVALID_PARAMETER;
    gDebug.append = append;
    return SL_SUCCESS;
}

const char* CSLDebug_GetDebugDir() {
    return gDebug.debugDir;
}

std::uint32_t CSLDebug_SetDebugDir(const char* folder) {
    if (!folder || !folder[0] || !exists(folder))
        return SL_ERR_INVALID_PARAMETER;
    decideFolder(folder);
    return SL_SUCCESS;
}

const char* CSLDebug_GetLogPath() {
    return gDebug.logPath;
}

std::uint32_t CSLDebug_GetLevel2Mask() {
    return gDebug.level2Mask;
}

void CSLDebug_SetLevel2Mask(std::uint32_t mask) {
    gDebug.level2Mask = mask;
}

std::uint8_t CSLDebug_GetDisable() {
    return gDebug.disable;
}

void CSLDebug_SetDisable(std::uint8_t disable) {
    gDebug.disable = disable;
}

std::uint32_t CSLDebug_GetRotateSize() {
    return gDebug.rotateSizeKB;
}

void CSLDebug_SetRotateSize(std::uint32_t kilobytes) {
    gDebug.rotateSizeKB = kilobytes;
}

const CSLDebugOobSettings& CSLDebug_GetOobSettings() {
    return gDebug.oob;
}
