#pragma once

#include <string>

// Paths are narrow texts with "\" as separator; "/" is accepted as well.
// Every function that touches the file system maps the separators to the
// host's own first, so the same paths work in both builds.
namespace FileManager {

// The count's zero-terminated texts (const char*, not std::string) joined
// with "\" between them; a null text counts as "". Nothing else is removed or
// added. With a count of 0 or less the result is "\".
std::string joinPath(int count, ...);

// Every "/" replaced by "\".
std::string normalisePath(const std::string& path);

// The path with the host's separator in place of both "\" and "/", for the
// calls of the host system; on the simulated machine a drive letter becomes
// the host folder that stands for that drive.
std::string hostPath(const std::string& path);

// True when the path names a file that can be opened for reading. A folder is
// not a file; "" is never one.
bool fileExists(const std::string& path);

// Deletes the file; false when there is no such file or it cannot be deleted.
bool deleteFile(const std::string& path);

// The last "\"-separated piece of the normalised path; when the suffix is not
// empty and occurs in that piece, the text before its last occurrence.
std::string getBaseName(const std::string& path, const std::string& suffix);

} // namespace FileManager
