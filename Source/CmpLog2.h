#pragma once

// The framework's two logs under "%systemdrive%\zlksystem\log\": the normal
// log "zlksetup.log", always written once opened, and the verbose log, written
// only when verbose logging is on. Text is written in the system's ANSI code
// page and carries its own line ends.

#include <cstdarg>
#include <cstddef>
#include <fstream>
#include <memory>

// One log file: the open file (null when closed) and its full path (empty:
// the record has no file).
struct CCmpLog2File {
    std::unique_ptr<std::ofstream> hFile;
    char16_t szPath[260] = {};
};

class CCmpLog2 {
public:
    enum { LOG_OPEN_FAILED = 103 };

    // Levels of Write: which logs a line goes to.
    enum {
        LEVEL_NORMAL = 0,         // normal log only
        LEVEL_VERBOSE_HEADER = 1, // verbose log, after the time, file and line header
        LEVEL_VERBOSE = 2,        // verbose log
        LEVEL_BOTH_HEADER = 3,    // both; the header in the verbose log
        LEVEL_BOTH = 4,           // both
    };
    // Severities: the marker a line gets.
    enum { SEVERITY_NONE = 0, SEVERITY_WARNING = 1, SEVERITY_ERROR = 2, SEVERITY_CRITICAL = 3 };

    // Computes the paths; opens nothing. The variable CMPLOG2_VERBOSE_FILENAME,
    // when set, names the verbose log and turns verbose logging on.
    CCmpLog2();
    virtual ~CCmpLog2();
    CCmpLog2(const CCmpLog2&) = delete;
    CCmpLog2& operator=(const CCmpLog2&) = delete;

    // Verbose logging on, to the log folder + name; the path is also put into
    // CMPLOG2_VERBOSE_FILENAME for the processes this one starts. Non-zero
    // when the variable was set.
    virtual int SetVerboseFile(const char16_t* name);
    // Verbose logging on, when there is a verbose path.
    virtual void EnableVerbose();
    virtual int IsVerbose();
    // Creates the log folder and opens the logs: 0, or 103 when one cannot
    // be opened.
    virtual int Open();
    virtual void Close();
    // Writes one line formatted printf-style (Source/FormatString.h). The
    // format must be the caller's own text: text from elsewhere (a device, a
    // file, another component's log) goes through WriteString.
    virtual int Write(unsigned int level, int severity, const char16_t* sourceFile, int line,
                      const char16_t* format, ...);

    // The same as Write, the text written as it stands: a "%" in it is a "%".
    int WriteString(unsigned int level, int severity, const char16_t* sourceFile, int line,
                    const char16_t* text);
    int WriteV(unsigned int level, int severity, const char16_t* sourceFile, int line,
               const char16_t* format, va_list args);

    int OpenFile(CCmpLog2File& record);
    void CloseFile(CCmpLog2File& record);
    int WriteText(CCmpLog2File& record, const char16_t* text, size_t length);
    int WriteFormatted(CCmpLog2File& record, const char16_t* format, ...);
    int WriteFormattedV(CCmpLog2File& record, const char16_t* format, va_list args);

    // The console of the "/consoleout" switch.
    void OpenConsole();
    // The local time on a 24-hour clock into buffer (at most size - 1
    // characters); the count of characters written.
    static int GetTimeText(char16_t* buffer, size_t size);
    static void CreateDirectoryPath(const char16_t* path);

    const char16_t* GetLogFolder() const { return m_szLogFolder; }
    const char16_t* GetNormalPath() const { return m_NormalFile.szPath; }
    const char16_t* GetVerbosePath() const { return m_VerboseFile.szPath; }

private:
    int WriteLine(unsigned int level, int severity, const char16_t* sourceFile, int line,
                  const char16_t* text, size_t length);

    int m_bVerbose;
    char16_t m_szLogFolder[260];
    CCmpLog2File m_NormalFile;
    CCmpLog2File m_VerboseFile;
};
