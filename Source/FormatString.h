#pragma once

// printf-style formatting in 16-bit characters, the same in both builds.
// As in the Windows wide-character functions, "%s" and "%c" take 16-bit text
// (char16_t), "%S" and "%C" narrow text, "%hs"/"%hc" narrow and "%ls"/"%lc"/
// "%ws"/"%wc" 16-bit. Integers: d i u o x X with the flags - + blank # 0,
// width and precision (also "*"), and the sizes hh h l ll I64 I32 I z j t.
// Floating point: f F e E g G a A. "%p" a pointer, "%%" a percent sign.
// "%n" writes nothing. A null text prints "(null)".

#include <cstdarg>
#include <cstddef>
#include <string>

std::u16string FormatStringV(const char16_t* format, va_list args);

// Formats into a caller's buffer of size characters: the count of characters
// written, or -1 when the text did not fit (the buffer then holds what fit,
// terminated) or size is 0.
int FormatStringSafe(char16_t* buffer, size_t size, const char16_t* format, ...);
int FormatStringSafeV(char16_t* buffer, size_t size, const char16_t* format, va_list args);

// The same for a buffer whose size the compiler knows.
template <size_t N, typename... Args>
int FormatString(char16_t (&buffer)[N], const char16_t* format, Args... args) {
    return FormatStringSafe(buffer, N, format, args...);
}
