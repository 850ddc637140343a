#pragma once

#include <filesystem>
#include <string>

// Paths are narrow texts with "\" as separator; "/" is accepted as well.
// Every function that touches the file system maps the separators to the
// host's own first, so the same paths work in both builds. A path is the
// engine's narrow text of a file name (UTF-8, platform/WideText.h), and every
// file of the engine is opened, listed or removed through these functions,
// FileHandler and Directory, which reach the system by platform/Files.h.
namespace FileManager {

// The count's zero-terminated texts (const char*, not std::string) joined
// with "\" between them; a null text counts as "". Nothing else is removed or
// added. With a count of 0 or less the result is "\".
std::string joinPath(int count, ...);

// Every "/" replaced by "\".
std::string normalisePath(const std::string& path);

// The system's path of the path, for the calls of the host system: "\" and
// "/" both separate, the name is read by the file-name rule of
// platform/WideText.h, and on the simulated machine a drive letter becomes the
// host folder that stands for that drive.
std::filesystem::path hostPath(const std::string& path);

// Whether a name from outside (a package, a selection, a command line) is a
// plain name of a file inside the folder it belongs to: not empty, no folder
// separator of either kind, no drive (":"), no dot or blank at its end (the
// system drops them, so that it would read the name as another file, or as
// this or the parent folder), and not a name it reads as a device
// (platform::isDeviceName). The same in both builds: a package names the
// files of a Windows folder.
bool isPlainFileName(const std::string& name);

// True when the path names a file that can be opened for reading. A folder is
// not a file; "" is never one.
bool fileExists(const std::string& path);

// Deletes the file; false when there is no such file or it cannot be deleted.
bool deleteFile(const std::string& path);

// Creates the file, empty, only when no file or folder has its name (the name
// is claimed for the caller); false when the name is taken or the file cannot
// be created.
bool createNewFile(const std::string& path);

// The last "\"-separated piece of the normalised path; when the suffix is not
// empty and occurs in that piece, the text before its last occurrence.
std::string getBaseName(const std::string& path, const std::string& suffix);

} // namespace FileManager
