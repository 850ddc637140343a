#pragma once

#include <cstdint>
#include <cstdio>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace platform {

// Positions in an open C stream, in 64 bits in both builds: the runtime's
// ftell and fseek keep them in a long, which has 32 bits in the Windows
// build, where a file of 4 GiB and 100 bytes would measure 100 bytes.

#ifndef _WIN32
static_assert(sizeof(off_t) == 8, "file offsets of the native build hold any file size");
#endif

// The position; -1 when it cannot be told.
inline std::int64_t tellStream(std::FILE* stream) {
    if (stream == nullptr) {
        return -1;
    }
#ifdef _WIN32
    return _ftelli64(stream);
#else
    return static_cast<std::int64_t>(ftello(stream));
#endif
}

// Moves the stream (origin SEEK_SET, SEEK_CUR or SEEK_END); false when it
// fails.
inline bool seekStream(std::FILE* stream, std::int64_t offset, int origin) {
    if (stream == nullptr) {
        return false;
    }
#ifdef _WIN32
    return _fseeki64(stream, offset, origin) == 0;
#else
    return fseeko(stream, static_cast<off_t>(offset), origin) == 0;
#endif
}

// The length in bytes, the position left where it was; -1 when it cannot be
// told.
inline std::int64_t streamLength(std::FILE* stream) {
    const std::int64_t position = tellStream(stream);
    if (position < 0 || !seekStream(stream, 0, SEEK_END)) {
        return -1;
    }
    const std::int64_t end = tellStream(stream);
    if (!seekStream(stream, position, SEEK_SET)) {
        return -1;
    }
    return end;
}

} // namespace platform
