#include "Source/FormatString.h"

#include "Source/Str.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

void pad(std::u16string& out, int count, char16_t c) {
    if (count > 0)
        out.append(static_cast<size_t>(count), c);
}

// A text (already cut to the precision) within the field width.
void field(std::u16string& out, const std::u16string& text, int width, bool left) {
    int fill = width - static_cast<int>(text.size());
    if (!left)
        pad(out, fill, u' ');
    out += text;
    if (left)
        pad(out, fill, u' ');
}

std::u16string widen(const char* s, size_t n) {
    std::u16string out;
    for (size_t i = 0; i < n; ++i)
        out += static_cast<char16_t>(static_cast<unsigned char>(s[i]));
    return out;
}

// One numeric conversion through the C runtime: the flags, width and precision
// as parsed, the length modifier that matches the value's type, the letter.
template <class T>
void appendNumber(std::u16string& out, const std::string& flags, int width, int precision,
                  const char* length, char conv, T value) {
    std::string conversion = "%" + flags;
    if (width >= 0)
        conversion += std::to_string(width);
    if (precision >= 0)
        conversion += "." + std::to_string(precision);
    conversion += length;
    conversion += conv;
    const int n = std::snprintf(nullptr, 0, conversion.c_str(), value);
    if (n <= 0)
        return;
    std::string buf(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&buf[0], buf.size(), conversion.c_str(), value);
    out += widen(buf.data(), static_cast<size_t>(n));
}

enum Size { Default, Char, Short, Long, LongLong, Size64, Size32, PtrSize, IntMax, LongDouble };

} // namespace

std::u16string FormatStringV(const char16_t* format, va_list args) {
    std::u16string out;
    if (!format)
        return out;
    va_list ap;
    va_copy(ap, args);
    const char16_t* p = format;
    while (*p) {
        if (*p != u'%') {
            out += *p++;
            continue;
        }
        const char16_t* start = p++;
        if (*p == u'%') {
            out += u'%';
            ++p;
            continue;
        }
        // Flags, width, precision.
        std::string flags;
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')
            flags += static_cast<char>(*p++);
        bool left = flags.find('-') != std::string::npos;
        int width = -1;
        if (*p == u'*') {
            width = va_arg(ap, int);
            if (width < 0) {
                left = true;
                flags += '-';
                width = width == INT32_MIN ? 100000 : -width;
            }
            width = std::min(width, 100000);
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9') {
                width = (width < 0 ? 0 : width) * 10 + (*p - u'0');
                if (width > 100000)
                    width = 100000; // a field wider than any log line
                ++p;
            }
        }
        int precision = -1;
        if (*p == u'.') {
            ++p;
            precision = 0;
            if (*p == u'*') {
                precision = va_arg(ap, int);
                if (precision < 0)
                    precision = -1; // as if none was given
                else if (precision > 100000)
                    precision = 100000;
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9') {
                    precision = precision * 10 + (*p - u'0');
                    if (precision > 100000)
                        precision = 100000;
                    ++p;
                }
            }
        }
        // Size.
        Size size = Default;
        bool wideText = false;
        bool narrowText = false;
        if (*p == u'h') {
            ++p;
            size = Short;
            narrowText = true;
            if (*p == u'h') {
                ++p;
                size = Char;
            }
        } else if (*p == u'l') {
            ++p;
            size = Long;
            wideText = true;
            if (*p == u'l') {
                ++p;
                size = LongLong;
            }
        } else if (*p == u'w') {
            ++p;
            wideText = true;
        } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
            p += 3;
            size = Size64;
        } else if (*p == u'I' && p[1] == u'3' && p[2] == u'2') {
            p += 3;
            size = Size32;
        } else if (*p == u'I' || *p == u'z' || *p == u't') {
            ++p;
            size = PtrSize;
        } else if (*p == u'j') {
            ++p;
            size = IntMax;
        } else if (*p == u'L') {
            ++p;
            size = LongDouble;
        }
        const char16_t conv = *p;
        if (!conv) {
            out.append(start, p);
            break;
        }
        ++p;
        switch (conv) {
        case u'd':
        case u'i': {
            long long v;
            switch (size) {
            case Char:
                v = static_cast<signed char>(va_arg(ap, int));
                break;
            case Short:
                v = static_cast<short>(va_arg(ap, int));
                break;
            case Long:
                v = va_arg(ap, long);
                break;
            case LongLong:
            case Size64:
                v = va_arg(ap, long long);
                break;
            case PtrSize:
                v = va_arg(ap, std::ptrdiff_t);
                break;
            case IntMax:
                v = va_arg(ap, intmax_t);
                break;
            default:
                v = va_arg(ap, int);
                break;
            }
            appendNumber(out, flags, width, precision, "ll", 'd', v);
            break;
        }
        case u'u':
        case u'o':
        case u'x':
        case u'X': {
            unsigned long long v;
            switch (size) {
            case Char:
                v = static_cast<unsigned char>(va_arg(ap, unsigned));
                break;
            case Short:
                v = static_cast<unsigned short>(va_arg(ap, unsigned));
                break;
            case Long:
                v = va_arg(ap, unsigned long);
                break;
            case LongLong:
            case Size64:
                v = va_arg(ap, unsigned long long);
                break;
            case PtrSize:
                v = va_arg(ap, size_t);
                break;
            case IntMax:
                v = va_arg(ap, uintmax_t);
                break;
            default:
                v = va_arg(ap, unsigned);
                break;
            }
            appendNumber(out, flags, width, precision, "ll", static_cast<char>(conv), v);
            break;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A': {
            long double v = size == LongDouble ? va_arg(ap, long double) : va_arg(ap, double);
            appendNumber(out, flags, width, precision, "L", static_cast<char>(conv), v);
            break;
        }
        case u'c':
        case u'C': {
            bool narrow = conv == u'C' ? !wideText : narrowText;
            int c = va_arg(ap, int);
            char16_t ch = narrow ? static_cast<char16_t>(static_cast<unsigned char>(c))
                                 : static_cast<char16_t>(c);
            field(out, std::u16string(1, ch), width, left);
            break;
        }
        case u's':
        case u'S': {
            bool narrow = conv == u'S' ? !wideText : narrowText;
            std::u16string text;
            if (narrow) {
                const char* s = va_arg(ap, const char*);
                if (!s)
                    s = "(null)";
                size_t n = 0;
                while (s[n] && (precision < 0 || n < static_cast<size_t>(precision)))
                    ++n;
                text = widen(s, n);
            } else {
                const char16_t* s = va_arg(ap, const char16_t*);
                if (!s)
                    s = u"(null)";
                size_t n = 0;
                while (s[n] && (precision < 0 || n < static_cast<size_t>(precision)))
                    ++n;
                text.assign(s, n);
            }
            field(out, text, width, left);
            break;
        }
        case u'p': {
            void* v = va_arg(ap, void*);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%0*llX", static_cast<int>(sizeof(void*) * 2),
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v)));
            field(out, widen(buf, std::char_traits<char>::length(buf)), width, left);
            break;
        }
        case u'n':
            // Writing through an argument is never done; the argument is skipped.
            (void)va_arg(ap, void*);
            break;
        default:
            // Not a directive: written as it stands.
            out.append(start, p);
            break;
        }
    }
    va_end(ap);
    return out;
}

int FormatStringSafeV(char16_t* buffer, size_t size, const char16_t* format, va_list args) {
    if (!buffer || size == 0)
        return -1;
    std::u16string text = FormatStringV(format, args);
    int32_t rc = SafeStrCopy(buffer, size, text.c_str());
    return rc == kStrSafeOk ? static_cast<int>(text.size()) : -1;
}

int FormatStringSafe(char16_t* buffer, size_t size, const char16_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = FormatStringSafeV(buffer, size, format, ap);
    va_end(ap);
    return n;
}
