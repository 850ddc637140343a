#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Child processes are started as a program with an argument array: never
// through a command interpreter, so that no argument text can change what
// runs.

// The full path of the program: the working folder first, then each folder
// of PATH. Empty when it is in none of them. The simulated machine knows only
// the programs it simulates.
std::u16string findProgram(const std::u16string& name);

// Runs the program (a full path, as findProgram gives it) with the arguments
// and waits for it to end. Standard output and standard error share one pipe
// and are read to the end into output, of which at most outputLimit bytes are
// kept. False when nothing could be started; exitStatus is then 0 and output
// empty.
bool runProgram(const std::u16string& path, const std::vector<std::u16string>& arguments,
                std::string& output, std::uint32_t& exitStatus, std::size_t outputLimit);

} // namespace platform
