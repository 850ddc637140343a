/*
 * Narrows wide text as UTF-8, a lone surrogate becoming U+FFFD.
 */
#include "platform/CodePage.h"

#include "platform/WideText.h"
#include "platform/sim/Utf16Text.h"

namespace platform {

std::string toAnsiCodePage(const std::u16string& text) {
    return platform::wideToUtf8(text);
}

} // namespace platform
