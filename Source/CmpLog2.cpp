/*
 * Writes setup log lines to two files in a log folder under the system drive: a normal log and a
 * verbose log. The constructor only computes the paths; Open creates the folder and opens the
 * streams; any Write or WriteString before Open, or to a closed file, writes nothing and returns
 * 0. Write formats its arguments and WriteString takes text as it stands; both hand the text to
 * WriteLine. WriteLine picks the files by level, adds the severity marker, and for the header
 * levels adds a time, source and line prefix in the verbose log. Each piece is then written by
 * WriteText, which converts it to the ANSI code page and flushes it. The verbose path reaches
 * child processes through CMPLOG2_VERBOSE_FILENAME, and the verbose file opens only if verbose
 * logging is already on when Open runs.
 */
#include "Source/CmpLog2.h"

#include "Source/FormatString.h"
#include "Source/Str.h"
#include "Source/SysUtil.h"
#include "platform/CodePage.h"
#include "platform/Console.h"
#include "platform/EnvironmentVariables.h"
#include "platform/Files.h"
#include "platform/HostPath.h"
#include "platform/LocalTime.h"

#include <string>

namespace {

// The variable that passes the verbose log's full path from a process to the processes it starts;
// it is read by the constructor and set by SetVerboseFile.
constexpr char16_t kVerboseVariable[] = u"CMPLOG2_VERBOSE_FILENAME";
// Matches the 260-character szPath and m_szLogFolder arrays; every SafeStrCopy and SafeStrCat into
// them is bounded by it.
constexpr size_t kPathSize = 260;

// Any severity not listed, SEVERITY_NONE included, gives an empty marker, so the line is written
// unmarked.
const char16_t* Marker(int severity) {
    switch (severity) {
    case CCmpLog2::SEVERITY_WARNING:
        return u"**WARNING** - ";
    case CCmpLog2::SEVERITY_ERROR:
        return u"**ERROR** - ";
    case CCmpLog2::SEVERITY_CRITICAL:
        return u"**CRITICAL** - ";
    default:
        return u"";
    }
}

// The name and extension of a source file, without its folder.
const char16_t* FileNameOf(const char16_t* path) {
    if (!path)
        return u"";
    const char16_t* name = path;
    // Keeps the position after the last backslash, slash or colon. For example, "C:\src\Inf.cpp"
    // gives "Inf.cpp" and "C:x.cpp" gives "x.cpp", while a path that ends in a separator gives an
    // empty name.
    for (const char16_t* p = path; *p; ++p)
        if (*p == u'\\' || *p == u'/' || *p == u':')
            name = p + 1;
    return name;
}

// The variadic form of FormatStringV, used by WriteLine to build the verbose header.
std::u16string Format(const char16_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::u16string text = FormatStringV(format, ap);
    va_end(ap);
    return text;
}

} // namespace

CCmpLog2::CCmpLog2() : m_bVerbose(0), m_szLogFolder{} {
    const std::u16string folder =
        platform::expandEnvironmentStrings(u"%systemdrive%\\zlksystem\\log\\");
    SafeStrCopy(m_szLogFolder, kPathSize, folder.c_str());
    SafeStrCopy(m_NormalFile.szPath, kPathSize, m_szLogFolder);
    SafeStrCat(m_NormalFile.szPath, kPathSize, u"zlksetup.log");
    // A parent process that logs verbosely passes its verbose log on. An
    // empty value names no file, so it leaves the default verbose log.
    std::u16string inherited;
    // An inherited path is used as a full path, with no log folder in front, unlike the name given
    // to SetVerboseFile, and it turns verbose logging on at once.
    if (platform::getEnvironmentVariable(kVerboseVariable, inherited) && !inherited.empty()) {
        SafeStrCopy(m_VerboseFile.szPath, kPathSize, inherited.c_str());
        m_bVerbose = 1;
    } else {
        SafeStrCopy(m_VerboseFile.szPath, kPathSize, m_szLogFolder);
        SafeStrCat(m_VerboseFile.szPath, kPathSize, u"zlksetup.verbose.log");
    }
}

CCmpLog2::~CCmpLog2() {
    Close();
}

// Joins the name to the log folder; a null name leaves the folder itself as the path. The flag is
// set whatever the variable's result, and a file that is already open is neither closed nor
// reopened.
int CCmpLog2::SetVerboseFile(const char16_t* name) {
    m_bVerbose = 1;
    SafeStrCopy(m_VerboseFile.szPath, kPathSize, m_szLogFolder);
    SafeStrCat(m_VerboseFile.szPath, kPathSize, name ? name : u"");
    const std::u16string value(m_VerboseFile.szPath);
    return platform::setEnvironmentVariable(kVerboseVariable, &value) ? 1 : 0;
}

void CCmpLog2::EnableVerbose() {
    // The constructor always fills this path unless expansion and copying leave it empty, so this
    // normally just sets the flag.
    if (m_VerboseFile.szPath[0])
        m_bVerbose = 1;
}

int CCmpLog2::IsVerbose() {
    return m_bVerbose;
}

int CCmpLog2::Open() {
    // The result is not checked; a folder that cannot be made shows up as a failure to open the
    // files below.
    CreateDirectoryPath(m_szLogFolder);
    // When the normal log fails to open, the function returns before the verbose log is tried.
    if (m_NormalFile.szPath[0] && OpenFile(m_NormalFile) != 0)
        return LOG_OPEN_FAILED;
    if (m_bVerbose && m_VerboseFile.szPath[0] && OpenFile(m_VerboseFile) != 0)
        return LOG_OPEN_FAILED;
    return 0;
}

void CCmpLog2::Close() {
    CloseFile(m_NormalFile);
    CloseFile(m_VerboseFile);
}

int CCmpLog2::OpenFile(CCmpLog2File& record) {
    if (!record.szPath[0])
        return LOG_OPEN_FAILED;
    // Closing first means a second Open on the same record drops the old stream instead of keeping
    // two.
    CloseFile(record);
    // Opened for appending, so that each write goes to the end of the file:
    // text another process appended to the same log is never overwritten.
    auto file = std::make_unique<std::ofstream>();
    if (!platform::openStream(*file, platform::hostPath(record.szPath),
                              std::ios::out | std::ios::app | std::ios::binary))
        return LOG_OPEN_FAILED;
    // The stream is stored only after it opened, so a failed open leaves the record closed with
    // hFile null.
    record.hFile = std::move(file);
    return 0;
}

// Does nothing on a closed record, so Close and the destructor can run in any state.
void CCmpLog2::CloseFile(CCmpLog2File& record) {
    if (record.hFile) {
        record.hFile->close();
        record.hFile.reset();
    }
}

// length counts char16_t units of text, which need not be zero-terminated; there is no file or the
// text is null: 0 and nothing written.
int CCmpLog2::WriteText(CCmpLog2File& record, const char16_t* text, size_t length) {
    if (!record.hFile || !text)
        return 0;
    const std::string bytes = platform::toAnsiCodePage(std::u16string(text, length));
    record.hFile->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush puts the line into the file before this call returns, instead of leaving it in the
    // stream's buffer.
    record.hFile->flush();
    // The state is read before clear(), which resets it.
    const bool ok = static_cast<bool>(*record.hFile);
    // Write errors are not reported; the stream stays usable for the next line.
    record.hFile->clear();
    return ok ? 1 : 0;
}

int CCmpLog2::WriteFormattedV(CCmpLog2File& record, const char16_t* format, va_list args) {
    // With no open file the format is not expanded at all.
    if (!record.hFile)
        return 0;
    const std::u16string text = FormatStringV(format, args);
    return WriteText(record, text.data(), text.size());
}

int CCmpLog2::WriteFormatted(CCmpLog2File& record, const char16_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    int result = WriteFormattedV(record, format, ap);
    va_end(ap);
    return result;
}

int CCmpLog2::WriteLine(unsigned int level, int severity, const char16_t* sourceFile, int line,
                        const char16_t* text, size_t length) {
    // Each line goes to a file in one write, so that lines that other
    // processes append to the same log never split it.
    int result = 0;
    const std::u16string marker = Marker(severity);
    if ((level == LEVEL_NORMAL || level == LEVEL_BOTH_HEADER || level == LEVEL_BOTH) &&
        m_NormalFile.hFile) {
        const std::u16string full = marker + std::u16string(text, length);
        result = WriteText(m_NormalFile, full.data(), full.size());
    }
    if (level >= LEVEL_VERBOSE_HEADER && level <= LEVEL_BOTH && m_VerboseFile.hFile) {
        std::u16string full;
        if (level == LEVEL_VERBOSE_HEADER || level == LEVEL_BOTH_HEADER) {
            // GetTimeText cuts a longer time text to 255 characters.
            char16_t time[256];
            GetTimeText(time, 256);
            full = Format(u"[%s]::%s[%d] %s", time, FileNameOf(sourceFile), line, marker.c_str());
        } else {
            full = marker;
        }
        full.append(text, length);
        result = WriteText(m_VerboseFile, full.data(), full.size());
    }
    return result;
}

int CCmpLog2::WriteV(unsigned int level, int severity, const char16_t* sourceFile, int line,
                     const char16_t* format, va_list args) {
    // A level outside the range is rejected before formatting, so its arguments are never read.
    if (level > LEVEL_BOTH)
        return 0;
    const std::u16string text = FormatStringV(format, args);
    return WriteLine(level, severity, sourceFile, line, text.data(), text.size());
}

int CCmpLog2::Write(unsigned int level, int severity, const char16_t* sourceFile, int line,
                    const char16_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    int result = WriteV(level, severity, sourceFile, line, format, ap);
    va_end(ap);
    return result;
}

int CCmpLog2::WriteString(unsigned int level, int severity, const char16_t* sourceFile, int line,
                          const char16_t* text) {
    if (!text)
        return 0;
    // The text is passed through as it is, never used as a format, so "%" characters in it come
    // out unchanged.
    return WriteLine(level, severity, sourceFile, line, text, StrLen16(text));
}

void CCmpLog2::OpenConsole() {
    platform::openConsole();
}

int CCmpLog2::GetTimeText(char16_t* buffer, size_t size) {
    if (!buffer || size == 0)
        return 0;
    // The count returned is of what fit into buffer, which can be fewer characters than time
    // holds.
    const std::u16string time = platform::currentTimeText24();
    SafeStrCopy(buffer, size, time.c_str());
    return static_cast<int>(StrLen16(buffer));
}

void CCmpLog2::CreateDirectoryPath(const char16_t* path) {
    ::CreateDirectoryPath(path);
}
