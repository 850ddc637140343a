/*
 * Makes a uniquely named folder under the system temp directory, switches the process into it and
 * writes a config there setting DEBUGLEVEL=0; the destructor switches back to the previous folder
 * and deletes this one.
 */
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

// A fresh folder, the current folder while it lives, where the client
// library's configuration keeps its log quiet.
class TessaroTestFolder {
public:
    explicit TessaroTestFolder(const std::string& prefix) {
        // The counter keeps folder names distinct within one process even if the random number
        // repeats.
        static std::atomic<int> counter{0};
        path = std::filesystem::temp_directory_path() /
               (prefix + std::to_string(std::random_device()()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
        std::ofstream(path / "tesslibconf.ini") << "DEBUGLEVEL=0\n";
    }
    ~TessaroTestFolder() {
        std::filesystem::current_path(previous);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // A copy would restore the current directory and delete the folder a second time.
    TessaroTestFolder(const TessaroTestFolder&) = delete;
    TessaroTestFolder& operator=(const TessaroTestFolder&) = delete;

    std::filesystem::path path;

private:
    std::filesystem::path previous;
};
