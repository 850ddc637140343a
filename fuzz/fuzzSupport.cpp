#include "fuzz/fuzzTarget.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace cpfuzz {

namespace {

struct ScratchFolder {
    std::string path;
    ~ScratchFolder() {
        if (!path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

const std::string& scratchFolder() {
    static ScratchFolder folder;
    if (folder.path.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/cpfuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("cpfuzz: cannot make a scratch folder");
            std::abort();
        }
        folder.path = pattern;
    }
    return folder.path;
}

} // namespace

std::vector<std::uint8_t>*& recordedAnswers() {
    static std::vector<std::uint8_t>* recording = nullptr;
    return recording;
}

void useScratchAsTemporaryFolder() {
    setenv("TMPDIR", scratchFolder().c_str(), 1);
}

std::string scratchFile(const char* name, const std::uint8_t* data, std::size_t size) {
    const std::string path = scratchFolder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "cpfuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
    return path;
}

} // namespace cpfuzz

#ifdef CP_FUZZ_LIBFUZZER
// A campaign's simulated machine keeps its system drive in the process's own
// scratch folder, as the replay's does: otherwise every fuzzer process shares
// one folder under /tmp, and the logs written there grow without end.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cpfuzz::useScratchAsTemporaryFolder();
    return 0;
}
#endif
