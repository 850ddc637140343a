#pragma once

// One fuzz target per parser of outside input. A target file defines its
// entry with CP_FUZZ_TARGET(name) { ... } and nothing else at file scope
// except inside its own named namespace, so that the targets can share one
// executable (and one unity batch) in the test build.
//
// Two builds use the same files:
// - the fuzz preset (clang, CP_FUZZ_LIBFUZZER): the entry is libFuzzer's
//   LLVMFuzzerTestOneInput, one executable per target;
// - the test build: every target is linked into fuzz_replay, which looks the
//   entry up by name and feeds it each corpus file once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cpfuzz {

using TargetFunction = int (*)(const std::uint8_t* data, std::size_t size);

// Adds a target to the replay driver's table; true, for a static initialiser.
bool registerTarget(const char* name, TargetFunction function);

// Writes the bytes to a file of that name in the process's own scratch
// folder (made on first use, removed at exit) and returns its path, for the
// parsers that read a file.
std::string scratchFile(const char* name, const std::uint8_t* data, std::size_t size);

// Makes the scratch folder the process's temporary folder (TMPDIR), before
// any target runs: the simulated machine keeps its system drive there, so
// what the targets write (the client library's debug log, say) neither lands
// in a user's own run folder nor meets a replay running beside this one.
void useScratchAsTemporaryFolder();

// While recording (fuzz_replay --record), the device I/O seam of
// answerStream.h forwards every request to the simulated machine and appends
// its answer here, in the stream's format: the seeds of the targets that
// answer at that seam are recorded from a machine file rather than written
// by hand. Null otherwise.
std::vector<std::uint8_t>*& recordedAnswers();

} // namespace cpfuzz

#ifdef CP_FUZZ_LIBFUZZER
#define CP_FUZZ_TARGET(name)                                                                       \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#else
#define CP_FUZZ_TARGET(name)                                                                       \
    static int cpFuzzEntry_##name(const std::uint8_t* data, std::size_t size);                     \
    static const bool cpFuzzRegistered_##name =                                                    \
        ::cpfuzz::registerTarget(#name, &cpFuzzEntry_##name);                                      \
    static int cpFuzzEntry_##name(const std::uint8_t* data, std::size_t size)
#endif
