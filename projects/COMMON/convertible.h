#pragma once

#include <string>

namespace Common {

// Root of every value-like class of the storage library. The text form is
// empty unless a class gives it one.
class Convertible {
public:
    Convertible() = default;
    Convertible(const Convertible&) = default;
    Convertible& operator=(const Convertible&) = default;
    virtual ~Convertible() = default;

    virtual std::string ToString() const { return std::string(); }
};

} // namespace Common
