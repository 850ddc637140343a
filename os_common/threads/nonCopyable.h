#pragma once

namespace Corvane {

// Base of the engine's objects that own a lock, a thread, a file or a stream:
// such objects must never be copied.
class NonCopyable {
public:
    NonCopyable() = default;
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
    virtual ~NonCopyable() = default;
};

} // namespace Corvane
