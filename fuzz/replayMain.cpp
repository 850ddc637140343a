// The corpus replay of the test build: every fuzz target is linked in, and
//   fuzz_replay TARGET PATH...
// feeds each file (a folder: each file in it, in name order) to the target
// once. A fault the sanitizers see aborts the run; otherwise it prints how
// many inputs ran. `fuzz_replay --list` prints the targets' names;
// `fuzz_replay --record ...` records a seed from a simulated machine (see
// recordSeed below).

#include "fuzz/fuzzTarget.h"
#include "sim/Machine.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace cpfuzz {

int recordSeed(int argc, char** argv);

namespace {

std::map<std::string, TargetFunction>& replayTargets() {
    static std::map<std::string, TargetFunction> table;
    return table;
}

bool replayOneFile(TargetFunction function, const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fuzz_replay: cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so that a read past it is seen.
    std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    std::uint8_t* data = exact.empty() ? nullptr : exact.data();
    function(data, exact.size());
    return true;
}

} // namespace

// fuzz_replay --record TARGET MACHINE-FILE OUT [HEX-PREFIX]: runs the target
// once on the prefix alone (its leading choice bytes) with the simulated
// machine of the file answering at the device I/O seam, and writes the
// prefix and the answers as a seed.
int recordSeed(int argc, char** argv) {
    const auto found = replayTargets().find(argv[2]);
    if (found == replayTargets().end()) {
        std::fprintf(stderr, "fuzz_replay: no target named %s\n", argv[2]);
        return 2;
    }
    std::vector<std::uint8_t> prefix;
    const std::string hex = argc > 5 ? argv[5] : "";
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        prefix.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    useScratchAsTemporaryFolder();
    sim::Machine::load(argv[3]);
    std::vector<std::uint8_t> answers(prefix);
    recordedAnswers() = &answers;
    found->second(prefix.empty() ? nullptr : prefix.data(), prefix.size());
    recordedAnswers() = nullptr;
    sim::Machine::unload();
    std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(answers.data()),
              static_cast<std::streamsize>(answers.size()));
    if (!out) {
        std::fprintf(stderr, "fuzz_replay: cannot write %s\n", argv[4]);
        return 1;
    }
    std::printf("%s: %zu bytes recorded\n", argv[4], answers.size());
    return 0;
}

bool registerTarget(const char* name, TargetFunction function) {
    replayTargets()[name] = function;
    return true;
}

} // namespace cpfuzz

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const auto& targets = cpfuzz::replayTargets();
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const auto& t : targets)
            std::printf("%s\n", t.first.c_str());
        return 0;
    }
    if (argc >= 5 && std::string(argv[1]) == "--record")
        return cpfuzz::recordSeed(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_replay TARGET FILE-OR-FOLDER... | --list |\n"
                             "       --record TARGET MACHINE-FILE OUT [HEX-PREFIX]\n");
        return 2;
    }
    const auto found = targets.find(argv[1]);
    if (found == targets.end()) {
        std::fprintf(stderr, "fuzz_replay: no target named %s\n", argv[1]);
        return 2;
    }
    cpfuzz::useScratchAsTemporaryFolder();
    std::size_t count = 0;
    for (int i = 2; i < argc; ++i) {
        std::vector<fs::path> files;
        std::error_code error;
        if (fs::is_directory(argv[i], error)) {
            for (const auto& entry : fs::directory_iterator(argv[i], error))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        } else {
            files.emplace_back(argv[i]);
        }
        for (const auto& file : files) {
            if (!cpfuzz::replayOneFile(found->second, file))
                return 1;
            ++count;
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "fuzz_replay: no input for %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %zu inputs replayed\n", argv[1], count);
    return 0;
}
