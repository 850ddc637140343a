#pragma once

// The operating-system primitives of the library: mutexes, handles, sleeps
// and buffer allocation. Each primitive returns 0 or a library status.

#include "platform/DeviceIo.h"

#include <cstddef>
#include <cstdint>

// A mutex owned by the thread that acquired it; the owner may acquire it again
// and releases it as often. A handle is a pointer, null when absent.
struct SLMutex;
using SLMutexHandle = SLMutex*;

std::uint32_t SLInitMutex(SLMutexHandle* mutex);
std::uint32_t SLAcquireMutex(SLMutexHandle* mutex);
std::uint32_t SLReleaseMutex(SLMutexHandle* mutex);
std::uint32_t SLDestroyMutex(SLMutexHandle* mutex);
// Closes a device handle when it is set, and clears it.
std::uint32_t SLCloseHandle(platform::DeviceHandle* handle);

// Acquisition without a log line, for the debug log's own mutex.
bool SLAcquireMutexQuiet(SLMutexHandle mutex);
bool SLReleaseMutexQuiet(SLMutexHandle mutex);

// Called by a thread that finds the mutex held by another thread, just before
// it waits; tests use it to know that a caller is blocked (nullptr: none).
using SLMutexWaitHook = void (*)(SLMutexHandle mutex);
SLMutexWaitHook SLSetMutexWaitHook(SLMutexWaitHook hook);
// How many live mutexes the calling thread keeps a record of (each one it has
// taken, once), for tests.
std::size_t SLRecordedMutexCount();

// Waits; tests put a recorder in its place (nullptr restores the real sleep).
using SLSleepFunction = void (*)(std::uint32_t milliseconds);
SLSleepFunction SLSetSleepFunction(SLSleepFunction sleep);
void SLSleep(std::uint32_t milliseconds);

// A zeroed buffer, or null when it cannot be allocated; freed with SLFree.
void* SLAllocZeroed(std::size_t size);
void SLFree(void* buffer);
// Fault injection for tests: after `successes` more allocations (buffers and
// mutexes) the next ones fail; a negative value turns failures off.
void SLSetAllocationFailure(int successes);
