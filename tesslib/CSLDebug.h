#pragma once

// The library's debug log ("tesslibdebug.txt") and its settings, read from
// "tesslibconf.ini" at library start.

#include "tesslib/tesslib.h"

#include <cstdint>

// Message classes: the first argument of every log call.
constexpr std::uint32_t SL_LOG_TRACE = 1;
constexpr std::uint32_t SL_LOG_DETAIL = 2;
constexpr std::uint32_t SL_LOG_WARNING = 4;
constexpr std::uint32_t SL_LOG_ERROR = 8;
constexpr std::uint32_t SL_LOG_DUMP = 16;

constexpr std::uint32_t SL_DEBUG_PATH_SIZE = 1024;

// Sets the defaults, reads the configuration file and creates the debug
// mutex; returns 0.
std::uint32_t CSLDebug_Init();
// Reads "tesslibconf.ini" from the current folder, else the Windows folder.
void CSLDebug_ReadIniFile();
// Forgets the stream and destroys the debug mutex: later lines are dropped.
void CSLDebug_CleanUp();

// One line: filtered by class, cut at 1023 characters, stamped with the local
// time and the thread id. Never fails its caller.
void CSLDebug_Log(std::uint32_t messageClass, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// A hex dump of `length` bytes under a title.
void CSLDebug_Dump(std::uint32_t messageClass, const char* title, const void* bytes,
                   std::uint32_t length);

#define SL_LOG(messageClass, ...) CSLDebug_Log((messageClass), __VA_ARGS__)

// The settings. The setters of the level, the append flag and the folder
// refuse bad values with 0x8019 and change nothing.
std::uint8_t CSLDebug_GetLevel();
std::uint32_t CSLDebug_SetLevel(std::uint8_t level);
std::uint8_t CSLDebug_GetAppend();
std::uint32_t CSLDebug_SetAppend(std::uint8_t append);
const char* CSLDebug_GetDebugDir();
std::uint32_t CSLDebug_SetDebugDir(const char* folder);
const char* CSLDebug_GetLogPath();
std::uint32_t CSLDebug_GetLevel2Mask();
void CSLDebug_SetLevel2Mask(std::uint32_t mask);
std::uint8_t CSLDebug_GetDisable();
void CSLDebug_SetDisable(std::uint8_t disable);
std::uint32_t CSLDebug_GetRotateSize();
void CSLDebug_SetRotateSize(std::uint32_t kilobytes);

// The out-of-band settings, stored only: this system has no out-of-band transport.
struct CSLDebugOobSettings {
    std::uint8_t pollInterval;
    std::uint8_t maxWriteSize;
    std::uint8_t maxReadSize;
    std::uint8_t maxReadWriteSize;
    char driverName[SL_DEBUG_PATH_SIZE];
    std::uint8_t appMsgTagMismatchRetryCount;
    std::uint8_t seqNoMismatchRetryCount;
    std::uint8_t crcMismatchRetryCount;
    std::uint8_t i2cErrRetryCount;
    std::uint16_t commandRetryCount;
};
const CSLDebugOobSettings& CSLDebug_GetOobSettings();
