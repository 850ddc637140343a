#pragma once

#include "os_common/file/fileHandler.h"
#include "os_common/logging/fileLogStream.h"
#include "os_common/logging/functionLogStream.h"
#include "os_common/logging/logStreamBase.h"
#include "os_common/threads/nonCopyable.h"
#include "os_dep_windows/synchronization/commonMutex.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

// The flash engine's logger. A log call names its destinations by flag bits:
//   0x01 the framework's log (function stream)
//   0x02 the engineering log file (file stream)
//   0x04 the first in-memory stream
//   0x08 the second in-memory stream
//   0x10 the first three together
// It also counts the outcomes of the run by category; the counts make the
// summary that ends every run.
class ComponentLogger : public Corvane::NonCopyable {
public:
    enum Flags : std::int32_t {
        ToFunction = 0x01,
        ToFile = 0x02,
        ToFirst = 0x04,
        ToSecond = 0x08,
        ToLogs = 0x10,
    };

    enum Category : std::int32_t {
        FailedFlashAttempts = 0,
        OptedNotToFlash = 1,
        UserOptedNotToFlash = 2,
        ImagesActivated = 3,
        RebootsNeeded = 4,
        PowerCyclesNeeded = 5,
        InterruptedFlashAttempts = 6,
    };

    ComponentLogger();
    ~ComponentLogger() override;

    // Each destination formats the text itself. An exception from a stream
    // reaches the caller; the streams before it have written.
    virtual void log(std::int32_t flags, const char* format, ...) CP_PRINTF_FORMAT(3, 4);

    virtual SafeLogStreamBase<CommonMutex>& getFunctionStream();
    virtual SafeLogStreamBase<CommonMutex>& getFileStream();
    virtual OutputLogStream& getFirstOutputStream();
    virtual OutputLogStream& getSecondOutputStream();

    // A category without an entry counts 0. Returns the new count.
    virtual std::int32_t addCount(std::int32_t category, std::int32_t amount);
    virtual std::int32_t getCount(std::int32_t category);
    // Returns the count and sets it to 0.
    virtual std::int32_t takeCount(std::int32_t category);
    virtual void clearCounts();
    // The summary line of the category; "" for a count of 0 or an unknown
    // category.
    virtual std::string getCategoryText(std::int32_t category);
    // The lines of the categories with a count, in category order, joined by
    // "\n".
    virtual std::string getSummary();

    // The concrete streams, for the component object that attaches the
    // framework's log and opens the engineering log file.
    FunctionLogStream<CommonMutex>& functionLogStream() { return functionStream; }
    FileLogStream<FileManager::FileHandler, CommonMutex>& fileLogStream() { return fileStream; }
    // What the in-memory streams hold.
    std::string getFirstText() const {
        std::lock_guard<std::mutex> hold(memoryStreamsMutex);
        return firstStream.str();
    }
    std::string getSecondText() const {
        std::lock_guard<std::mutex> hold(memoryStreamsMutex);
        return secondStream.str();
    }

private:
    std::ostringstream firstStream;
    std::ostringstream secondStream;
    OutputLogStream firstOutputStream;
    OutputLogStream secondOutputStream;
    // The in-memory streams have no lock of their own, and a worker given up
    // after a time-out may still log while its replacement does.
    mutable std::mutex memoryStreamsMutex;
    CommonMutex countersMutex;
    std::map<std::int32_t, std::int32_t> counters;
    FunctionLogStream<CommonMutex> functionStream;
    FileLogStream<FileManager::FileHandler, CommonMutex> fileStream;
};
