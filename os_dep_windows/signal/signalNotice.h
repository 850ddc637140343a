#pragma once

#include <cstddef>

// Writes a notice to the standard error descriptor with one direct,
// unbuffered write, as a signal handler may: no stream, no lock, no
// allocation.
void writeSignalNotice(const char* text, std::size_t length);
