#pragma once

#include <string>

// An object that can render itself as text.
class PrintableInterface {
public:
    virtual ~PrintableInterface() = default;
    virtual std::string toString() const = 0;
    // toString widened byte by byte, each byte the character of its value
    // (platform/WideText.h).
    virtual std::u16string toWString() const;
};
