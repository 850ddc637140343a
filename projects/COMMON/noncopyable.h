#pragma once

namespace Common {

// Base of locks, threads and other objects that stand for one resource.
class NonCopyable {
public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
    virtual ~NonCopyable() = default;

protected:
    NonCopyable() = default;
};

} // namespace Common
