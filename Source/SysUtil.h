#pragma once

// The framework's file, disk, folder and system tests.

#include <cstddef>
#include <cstdint>

// 1 when the path exists and is not a folder.
int FileExists(const char16_t* path);

// The bytes free for the caller on folder + "\" or, without a folder, on the
// root of the system drive; 0 when that cannot be read.
uint64_t GetFreeDiskSpace(const char16_t* folder);

// The folder of the process's executable (its path cut at the last
// backslash), at most size - 1 characters and a terminator. 1, or 0 when the
// path cannot be read or the buffer is unusable.
int GetModuleFolder(char16_t* buffer, size_t size);

// 1 in the Windows pre-installation environment (the key
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\MiniNT exists).
int IsWinPE();

// Creates every folder level of a path ("\" or "/" separated); an existing
// folder is no error. Nothing for a null or empty path.
void CreateDirectoryPath(const char16_t* path);
