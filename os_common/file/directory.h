#pragma once

#include "os_common/threads/nonCopyable.h"

#include <cstddef>
#include <string>
#include <vector>

namespace FileManager {

// A listing of one folder: "." and "..", then every file and folder in it,
// in the system's listing order (platform::listedBefore: by name, letter case
// aside), the order the framework lists the folder in too, so that "the
// first file that matches" is the same file for both, on every run and every
// system. Names are the engine's narrow text (platform/WideText.h). A folder
// that cannot be listed lists nothing.
class Directory : public Corvane::NonCopyable {
public:
    explicit Directory(const char* path);
    ~Directory() override;

    // Reads the folder; false when it cannot be listed.
    virtual bool open();
    virtual void close();
    // The next entry's name; false (and "") when there is none.
    virtual bool next(std::string& name);

    void restart();
    std::string getPath() const { return path; }

private:
    std::string path;
    bool valid;
    bool started;
    std::vector<std::string> entries;
    std::size_t position;
};

} // namespace FileManager
