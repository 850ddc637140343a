/*
 * Finds executables and runs them with their output captured. findProgram looks in the current
 * folder first and then in each PATH entry in turn, and returns the first existing file it finds.
 * runProgram starts the program with stdout and stderr both connected to one pipe, reads until the
 * child's end closes, waits for the process to exit, and reports its exit code.
 */
#include "platform/ChildProcess.h"

#include "platform/CommandLineArgs.h"
#include "platform/win32/FilePath.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <algorithm>

namespace platform {

namespace {

bool isFile(const std::u16string& path) {
    std::wstring file;
    if (!wide::filePath(path, file))
        return false;
    const DWORD attributes = GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// PATH entries may be quoted. For example, "C:\My Tools" (with quotes) and "x.exe" give C:\My
// Tools\x.exe. An empty folder gives an empty result, which callers skip.
std::u16string inFolder(std::u16string folder, const std::u16string& name) {
    if (folder.size() >= 2 && folder.front() == u'"' && folder.back() == u'"')
        folder = folder.substr(1, folder.size() - 2);
    if (folder.empty())
        return std::u16string();
    if (folder.back() != u'\\' && folder.back() != u'/')
        folder += u'\\';
    return folder + name;
}

std::u16string currentFolder() {
    // The first call returns the size including the NUL. The second call returns the length
    // without it, so the resize drops the terminator.
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0)
        return std::u16string();
    std::u16string folder(size, u'\0');
    size = GetCurrentDirectoryW(size, reinterpret_cast<wchar_t*>(&folder[0]));
    folder.resize(size);
    return folder;
}

std::u16string pathVariable() {
    DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0)
        return std::u16string();
    std::u16string value(size, u'\0');
    size = GetEnvironmentVariableW(L"PATH", reinterpret_cast<wchar_t*>(&value[0]), size);
    value.resize(size);
    return value;
}

} // namespace

std::u16string findProgram(const std::u16string& name) {
    if (name.empty())
        return std::u16string();
    const std::u16string here = inFolder(currentFolder(), name);
    if (!here.empty() && isFile(here))
        return here;
    const std::u16string folders = pathVariable();
    std::size_t start = 0;
    // The <= comparison lets the text after the last ';' be tried as well. "A;B" tries A and then
    // B, and an empty PATH tries one empty entry, which is skipped.
    while (start <= folders.size()) {
        std::size_t end = folders.find(u';', start);
        if (end == std::u16string::npos)
            end = folders.size();
        const std::u16string candidate = inFolder(folders.substr(start, end - start), name);
        if (!candidate.empty() && isFile(candidate))
            return candidate;
        start = end + 1;
    }
    return std::u16string();
}

bool runProgram(const std::u16string& path, const std::vector<std::u16string>& arguments,
                std::string& output, std::uint32_t& exitStatus, std::size_t outputLimit) {
    output.clear();
    exitStatus = 0;
    std::wstring program;
    if (!wide::filePath(path, program))
        return false;
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    // The pipe is created inheritable so that the child can receive its write end.
    inherit.bInheritHandle = TRUE;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return false;
    // Only the child's end is inherited.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    std::vector<std::u16string> all;
    all.reserve(arguments.size() + 1);
    // The program's own path becomes argument zero of the joined command line.
    all.push_back(path);
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::u16string commandLine = joinCommandLine(all);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr; // the tools read nothing
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    // The application name is the full path, so no search and no command
    // interpreter decide what runs.
    const BOOL started =
        CreateProcessW(program.c_str(), reinterpret_cast<wchar_t*>(&commandLine[0]), nullptr,
                       nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    // The parent's copy of the write end must go, or the read below never
    // sees the end of the output.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return false;
    }
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        // The loop stops on a read error or a zero-byte read. Both come once every holder of the
        // write end has closed it.
        if (!ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) || got == 0)
            break;
        // Read on past the limit, so that the child never blocks on a full pipe.
        if (output.size() < outputLimit)
            output.append(buffer, std::min<std::size_t>(got, outputLimit - output.size()));
    }
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.hProcess, &code))
        code = 0xFFFFFFFF;
    exitStatus = code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // True means the program started and was waited for, whatever its exit status.
    return true;
}

} // namespace platform
