#include "os_common/exception_handling/printableInterface.h"

// Widened here rather than through the generic text helpers, which themselves
// build on this library.
std::u16string PrintableInterface::toWString() const {
    const std::string text = toString();
    std::u16string wide;
    wide.reserve(text.size());
    for (const char c : text) {
        wide.push_back(static_cast<char16_t>(static_cast<int>(static_cast<signed char>(c))));
    }
    return wide;
}
