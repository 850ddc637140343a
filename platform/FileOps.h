#pragma once

#include <cstdint>
#include <string>

namespace platform {

// File operations shaped like CopyFileW, MoveFileW, MoveFileExW, DeleteFileW,
// CreateDirectoryW and SetFileAttributesW. Each returns 0 on success or the
// Windows error code (GetLastError), which callers branch on.
constexpr std::uint32_t kErrorFileNotFoundCode = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorLockViolation = 33;
constexpr std::uint32_t kErrorFileExists = 80;
constexpr std::uint32_t kErrorInvalidParameterCode = 87;
constexpr std::uint32_t kErrorAlreadyExists = 183;
constexpr std::uint32_t kErrorUserMappedFile = 1224;

constexpr std::uint32_t kMoveFileReplaceExisting = 0x1;
constexpr std::uint32_t kMoveFileCopyAllowed = 0x2;
constexpr std::uint32_t kMoveFileDelayUntilReboot = 0x4;

constexpr std::uint32_t kFileAttributeNormalValue = 0x80;

std::uint32_t copyFile(const std::u16string& existing, const std::u16string& target,
                       bool failIfExists);
std::uint32_t moveFile(const std::u16string& existing, const std::u16string& target);
// target null: delete (only with kMoveFileDelayUntilReboot).
std::uint32_t moveFileEx(const std::u16string& existing, const std::u16string* target,
                         std::uint32_t flags);
std::uint32_t deleteFile(const std::u16string& path);
std::uint32_t createDirectory(const std::u16string& path);
std::uint32_t setFileAttributes(const std::u16string& path, std::uint32_t attributes);
// Whether two paths name one existing file or folder (one volume, one file
// index), whatever their spelling; false when either cannot be opened.
bool sameFile(const std::u16string& first, const std::u16string& second);
// Creates a new, empty file and fails with kErrorFileExists when the name is
// taken (CreateFileW with CREATE_NEW), so that a name can be claimed.
std::uint32_t createNewFile(const std::u16string& path);

} // namespace platform
