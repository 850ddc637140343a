/*
 * Expands a 16-bit printf-style format into a u16string, one directive at a time. For each
 * directive, helpers read the flags, width, precision and size, moving a shared pointer through
 * the format and, for "*", taking ints from the same va_list. appendConversion then writes the
 * value. Numbers are rebuilt as a narrow conversion for snprintf and then widened, while text,
 * characters and pointers are laid out here. FormatStringV works on a va_copy of the caller's
 * list, and the Safe variants copy its result into a fixed buffer.
 */
#include "Source/FormatString.h"

#include "Source/Str.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// A count of zero or less adds nothing.
void pad(std::u16string& out, int count, char16_t c) {
    if (count > 0)
        out.append(static_cast<size_t>(count), c);
}

// A text (already cut to the precision) within the field width.
void field(std::u16string& out, const std::u16string& text, int width, bool left) {
    // A negative fill, from text longer than the width or from width -1, adds no padding. The
    // padding is always blanks, so the "0" flag has no effect on text.
    int fill = width - static_cast<int>(text.size());
    if (!left)
        pad(out, fill, u' ');
    out += text;
    if (left)
        pad(out, fill, u' ');
}

// Each byte becomes a code unit of the same value, 0 to 255, with no code-page conversion.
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
    // The directive is rebuilt for snprintf. For example, "%-08.3lx" gives flags "-0", width 8 and
    // precision 3, and becomes "%-08.3llx". Values always arrive as long long, unsigned long long
    // or long double, so the "ll" or "L" that callers pass matches the argument whatever size the
    // directive had.
    std::string conversion = "%" + flags;
    if (width >= 0)
        conversion += std::to_string(width);
    if (precision >= 0)
        conversion += "." + std::to_string(precision);
    conversion += length;
    conversion += conv;
    // The first call only measures the result; a count of zero or less (empty output or an error)
    // writes nothing.
    const int n = std::snprintf(nullptr, 0, conversion.c_str(), value);
    if (n <= 0)
        return;
    // The extra element holds the terminator that snprintf writes; only the n characters before it
    // are widened.
    std::string buf(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&buf[0], buf.size(), conversion.c_str(), value);
    out += widen(buf.data(), static_cast<size_t>(n));
}

enum Size { Default, Char, Short, Long, LongLong, Size64, Size32, PtrSize, IntMax, LongDouble };

// A field wider or more precise than any log line is cut to this.
constexpr int kMaxField = 100000;

// One directive between its "%" and its conversion letter.
struct Directive {
    // The flags are kept as narrow characters in their original order and copied into the snprintf
    // conversion unchanged.
    std::string flags;
    // Set by a "-" flag or by a negative width taken from the arguments.
    bool left = false;
    int width = -1;     // none given
    int precision = -1; // none given
    Size size = Default;
    bool wideText = false;   // "l" or "w": 16-bit text for %s and %c
    bool narrowText = false; // "h": narrow text for %s and %c
    char16_t conv = 0;
};

// Arguments are read through a pointer to the one va_list, so that every
// piece moves the same list on.

void readFlags(const char16_t*& p, Directive& d) {
    // Repeated flags are all kept, in the order they appear.
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')
        d.flags += static_cast<char>(*p++);
    d.left = d.flags.find('-') != std::string::npos;
}

void readWidth(const char16_t*& p, va_list* ap, Directive& d) {
    // The width argument is read before any precision argument, in the same order printf takes
    // them.
    if (*p == u'*') {
        int width = va_arg(*ap, int);
        if (width < 0) {
            // A negative width from the arguments left-aligns.
            d.left = true;
            d.flags += '-';
            // Negating INT32_MIN would overflow, so that value maps straight to the cap.
            width = width == INT32_MIN ? kMaxField : -width;
        }
        d.width = std::min(width, kMaxField);
        ++p;
        return;
    }
    while (*p >= u'0' && *p <= u'9') {
        // Capping at each digit keeps a long run of digits from overflowing. For example, "123"
        // builds 1, then 12, then 123.
        d.width = std::min((d.width < 0 ? 0 : d.width) * 10 + (*p - u'0'), kMaxField);
        ++p;
    }
}

void readPrecision(const char16_t*& p, va_list* ap, Directive& d) {
    if (*p != u'.')
        return;
    ++p;
    // A "." with no digits after it means precision 0, as in printf, so "%.s" prints no
    // characters.
    d.precision = 0;
    if (*p == u'*') {
        const int precision = va_arg(*ap, int);
        // A negative precision from the arguments is as if none was given.
        d.precision = precision < 0 ? -1 : std::min(precision, kMaxField);
        ++p;
        return;
    }
    while (*p >= u'0' && *p <= u'9') {
        d.precision = std::min(d.precision * 10 + (*p - u'0'), kMaxField);
        ++p;
    }
}

void readSize(const char16_t*& p, Directive& d) {
    // "h" also marks narrow text, so "%hs" takes a narrow string and "%hd" a short.
    if (*p == u'h') {
        ++p;
        d.size = Short;
        d.narrowText = true;
        if (*p == u'h') {
            ++p;
            d.size = Char;
        }
    } else if (*p == u'l') {
        ++p;
        d.size = Long;
        d.wideText = true;
        // "ll" keeps wideText set by the first "l"; it matters only for %s and %c.
        if (*p == u'l') {
            ++p;
            d.size = LongLong;
        }
    } else if (*p == u'w') {
        ++p;
        d.wideText = true;
    } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
        p += 3;
        d.size = Size64;
    } else if (*p == u'I' && p[1] == u'3' && p[2] == u'2') {
        p += 3;
        d.size = Size32;
    } else if (*p == u'I' || *p == u'z' || *p == u't') {
        ++p;
        d.size = PtrSize;
    } else if (*p == u'j') {
        ++p;
        d.size = IntMax;
    } else if (*p == u'L') {
        ++p;
        d.size = LongDouble;
    }
}

long long readSigned(va_list* ap, Size size) {
    // Char and Short values arrive promoted to int, and the cast cuts them back. For example,
    // "%hhd" with 200 gives -56. Size32 and LongDouble fall through to int.
    switch (size) {
    case Char:
        return static_cast<signed char>(va_arg(*ap, int));
    case Short:
        return static_cast<short>(va_arg(*ap, int));
    case Long:
        return va_arg(*ap, long);
    case LongLong:
    case Size64:
        return va_arg(*ap, long long);
    case PtrSize:
        return va_arg(*ap, std::ptrdiff_t);
    case IntMax:
        return va_arg(*ap, intmax_t);
    default:
        return va_arg(*ap, int);
    }
}

unsigned long long readUnsigned(va_list* ap, Size size) {
    // As in readSigned: for example, "%hhu" with 300 gives 44.
    switch (size) {
    case Char:
        return static_cast<unsigned char>(va_arg(*ap, unsigned));
    case Short:
        return static_cast<unsigned short>(va_arg(*ap, unsigned));
    case Long:
        return va_arg(*ap, unsigned long);
    case LongLong:
    case Size64:
        return va_arg(*ap, unsigned long long);
    case PtrSize:
        return va_arg(*ap, size_t);
    case IntMax:
        return va_arg(*ap, uintmax_t);
    default:
        return va_arg(*ap, unsigned);
    }
}

// Up to the precision's count of characters of a zero-terminated text.
template <class C> size_t cutLength(const C* s, int precision) {
    size_t n = 0;
    // A precision of -1 takes the whole text up to its terminator.
    while (s[n] && (precision < 0 || n < static_cast<size_t>(precision)))
        ++n;
    return n;
}

void appendText(std::u16string& out, const Directive& d, va_list* ap) {
    // %s is narrow only with "h", while %S is narrow unless "l" or "w" is given. So "%s" is wide,
    // "%hs" narrow, "%S" narrow and "%lS" wide.
    const bool narrow = d.conv == u'S' ? !d.wideText : d.narrowText;
    std::u16string text;
    if (narrow) {
        const char* s = va_arg(*ap, const char*);
        if (!s)
            s = "(null)";
        text = widen(s, cutLength(s, d.precision));
    } else {
        const char16_t* s = va_arg(*ap, const char16_t*);
        if (!s)
            s = u"(null)";
        text.assign(s, cutLength(s, d.precision));
    }
    field(out, text, d.width, d.left);
}

void appendCharacter(std::u16string& out, const Directive& d, va_list* ap) {
    const bool narrow = d.conv == u'C' ? !d.wideText : d.narrowText;
    // A character arrives promoted to int; narrow text keeps only its low byte.
    const int c = va_arg(*ap, int);
    const char16_t ch =
        narrow ? static_cast<char16_t>(static_cast<unsigned char>(c)) : static_cast<char16_t>(c);
    field(out, std::u16string(1, ch), d.width, d.left);
}

void appendPointer(std::u16string& out, const Directive& d, va_list* ap) {
    void* v = va_arg(*ap, void*);
    char buf[32];
    // Upper-case hexadecimal without "0x", zero-padded to two digits per pointer byte, for example
    // 16 digits with 8-byte pointers. The flags and precision are ignored, while the width and "-"
    // apply.
    std::snprintf(buf, sizeof buf, "%0*llX", static_cast<int>(sizeof(void*) * 2),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v)));
    field(out, widen(buf, std::char_traits<char>::length(buf)), d.width, d.left);
}

// Writes one conversion; false when the letter names none.
bool appendConversion(std::u16string& out, const Directive& d, va_list* ap) {
    // Arguments already taken by a "*" width or precision stay consumed even when the letter is
    // unknown.
    switch (d.conv) {
    case u'd':
    case u'i':
        appendNumber(out, d.flags, d.width, d.precision, "ll", 'd', readSigned(ap, d.size));
        return true;
    case u'u':
    case u'o':
    case u'x':
    case u'X':
        appendNumber(out, d.flags, d.width, d.precision, "ll", static_cast<char>(d.conv),
                     readUnsigned(ap, d.size));
        return true;
    case u'f':
    case u'F':
    case u'e':
    case u'E':
    case u'g':
    case u'G':
    case u'a':
    case u'A': {
        // Float arguments arrive as double unless "L" was given; "l" with %f still reads a double.
        const long double v = d.size == LongDouble ? va_arg(*ap, long double) : va_arg(*ap, double);
        appendNumber(out, d.flags, d.width, d.precision, "L", static_cast<char>(d.conv), v);
        return true;
    }
    case u'c':
    case u'C':
        appendCharacter(out, d, ap);
        return true;
    case u's':
    case u'S':
        appendText(out, d, ap);
        return true;
    case u'p':
        appendPointer(out, d, ap);
        return true;
    case u'n':
        // Writing through an argument is never done; the argument is skipped.
        (void)va_arg(*ap, void*);
        return true;
    default:
        return false;
    }
}

} // namespace

std::u16string FormatStringV(const char16_t* format, va_list args) {
    std::u16string out;
    // A null format gives an empty text and reads no arguments.
    if (!format)
        return out;
    va_list ap;
    // The copy leaves the caller's va_list where it was, and it is the one list that all the
    // helpers move on.
    va_copy(ap, args);
    const char16_t* p = format;
    while (*p) {
        if (*p != u'%') {
            out += *p++;
            continue;
        }
        // The position of "%" is kept so that a directive that cannot be used is written out as it
        // stands.
        const char16_t* start = p++;
        if (*p == u'%') {
            out += u'%';
            ++p;
            continue;
        }
        Directive d;
        readFlags(p, d);
        readWidth(p, &ap, d);
        readPrecision(p, &ap, d);
        readSize(p, d);
        d.conv = *p;
        if (!d.conv) {
            // A directive cut short by the end of the format stands as it is.
            out.append(start, p);
            break;
        }
        ++p;
        // An unknown letter is written out together with everything parsed before it. For example,
        // "%5k" comes out as "%5k".
        if (!appendConversion(out, d, &ap)) {
            // Not a directive: written as it stands.
            out.append(start, p);
        }
    }
    va_end(ap);
    return out;
}

int FormatStringSafeV(char16_t* buffer, size_t size, const char16_t* format, va_list args) {
    if (!buffer || size == 0)
        return -1;
    // The whole text is formatted first and only then copied, so the length returned is that of
    // the full text, without its terminator.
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
