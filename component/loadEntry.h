#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// What the library does when a process loads and unloads it, shared by the
// Windows entry point and the shared object's constructor and destructor.
namespace componentEntry {

// Set by every Install call; an unload after Install does not clean up
// again.
extern std::int32_t installCalled;

// Splits the host's command line and initialises the engine with it. False
// only when the command line cannot be split: the library then refuses to
// load. A failed initialisation still loads (the failure is the status that
// Install reports).
bool processAttach();
// The same with the arguments already split.
void attachWithArguments(const std::vector<std::u16string>& arguments);
// Cleans up when Install never ran and shuts the road inventories down, then
// waits up to the let-go wait for the threads the flash pool gave up on and
// destroys the component and the process-wide engine objects: the reverse of
// the order they started in. While such a thread still runs, the objects it
// may use are left allocated (and the leak logged). A process that is ending
// has no other thread left: nothing is waited for.
void processDetach(bool processEnding = false);

// How long an unload waits for the threads the flash pool gave up on.
constexpr std::chrono::milliseconds defaultLetGoWait(10000);
void setLetGoWait(std::chrono::milliseconds bound);

// The argument in the engine's narrow text, whole (UTF-8, the rule of
// platform/WideText.h); false when it has none (an unpaired surrogate): the
// engine is then initialised to refuse the run, naming the argument.
bool toEngineArgument(const std::u16string& argument, std::string& narrow);

} // namespace componentEntry
