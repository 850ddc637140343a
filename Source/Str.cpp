/*
 * Implements the CStr string class over a std::u16string, plus helpers for zero-terminated 16-bit
 * texts. The working buffer lets callers edit the text as a plain array. GetBuffer copies the text
 * out, the caller writes into it, and ReleaseBuffer copies the result back and frees the buffer.
 * The two calls must come in pairs for an edit to take effect. Folding, comparison and search all
 * use FoldLower16 and FoldUpper16, which change ASCII letters only.
 */
#include "Source/Str.h"

#include <algorithm>

CStr::CStr() : m_pBuffer(nullptr), m_nBufferSize(0) {}

CStr::CStr(const char16_t* text)
    : m_sText(text ? text : u""), m_pBuffer(nullptr), m_nBufferSize(0) {}

CStr::CStr(const std::u16string& text) : m_sText(text), m_pBuffer(nullptr), m_nBufferSize(0) {}

// Only the text is copied; a working buffer stays with the object that asked for it.
CStr::CStr(const CStr& other) : m_sText(other.m_sText), m_pBuffer(nullptr), m_nBufferSize(0) {}

CStr& CStr::operator=(const CStr& other) {
    if (this != &other)
        m_sText = other.m_sText;
    return *this;
}

CStr& CStr::operator=(const char16_t* text) {
    m_sText = text ? text : u"";
    return *this;
}

CStr& CStr::operator+=(const char16_t* text) {
    if (text)
        m_sText += text;
    return *this;
}

CStr::~CStr() {
    FreeBuffer();
}

void CStr::FreeBuffer() {
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_nBufferSize = 0;
}

int CStr::Compare(const char16_t* text) const {
    if (!text)
        return 1;
    return CompareNoCase(m_sText.c_str(), text);
}

int CStr::Find(const char16_t* text) const {
    return FindNoCase(m_sText.c_str(), text);
}

char16_t* CStr::GetBuffer(int size) {
    FreeBuffer();
    // With the text "abc", GetBuffer(0) gives 4 characters holding "abc" and a terminator, while
    // GetBuffer(2) gives "a" and a terminator.
    if (size <= 0)
        size = GetLength() + 1;
    m_pBuffer = new char16_t[static_cast<size_t>(size)];
    m_nBufferSize = size;
    size_t n = std::min(m_sText.size(), static_cast<size_t>(size - 1));
    std::copy(m_sText.begin(), m_sText.begin() + static_cast<std::ptrdiff_t>(n), m_pBuffer);
    m_pBuffer[n] = 0;
    return m_pBuffer;
}

void CStr::ReleaseBuffer(int length) {
    if (!m_pBuffer)
        return;
    // The last buffer character is reserved for a terminator, so the text takes at most
    // m_nBufferSize - 1 characters.
    const size_t limit = static_cast<size_t>(m_nBufferSize - 1);
    size_t n;
    if (length <= 0) {
        n = 0;
        while (n < limit && m_pBuffer[n])
            ++n;
    } else {
        n = std::min(static_cast<size_t>(length), limit);
    }
    m_sText.assign(m_pBuffer, n);
    FreeBuffer();
}

void CStr::MakeLower() {
    char16_t* p = GetBuffer(0);
    for (int i = 0; p[i]; ++i)
        p[i] = FoldLower16(p[i]);
    ReleaseBuffer(0);
}

void CStr::MakeUpper() {
    char16_t* p = GetBuffer(0);
    for (int i = 0; p[i]; ++i)
        p[i] = FoldUpper16(p[i]);
    ReleaseBuffer(0);
}

CStr CStr::Mid(int position, int count) const {
    if (position < 0)
        position = 0;
    if (count <= 0 || static_cast<size_t>(position) >= m_sText.size())
        return CStr();
    return CStr(m_sText.substr(static_cast<size_t>(position), static_cast<size_t>(count)));
}

size_t StrLen16(const char16_t* text) {
    if (!text)
        return 0;
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

char16_t FoldLower16(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

char16_t FoldUpper16(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

int CompareNoCase(const char16_t* a, const char16_t* b) {
    if (!a)
        a = u"";
    if (!b)
        b = u"";
    for (;; ++a, ++b) {
        int ca = FoldLower16(*a);
        int cb = FoldLower16(*b);
        // Stops at the first difference or at the shared terminator and returns the difference of
        // the folded characters: "abc" against "ABD" gives 'c' - 'd', which is -1.
        if (ca != cb || !ca)
            return ca - cb;
    }
}

int FindNoCase(const char16_t* text, const char16_t* part) {
    size_t tl = StrLen16(text);
    size_t pl = StrLen16(part);
    if (pl == 0 || pl > tl)
        return -1;
    // Tries each start position in turn: the text "Windows" and the part "DOW" match at 3.
    for (size_t i = 0; i + pl <= tl; ++i) {
        size_t k = 0;
        while (k < pl && FoldLower16(text[i + k]) == FoldLower16(part[k]))
            ++k;
        if (k == pl)
            return static_cast<int>(i);
    }
    return -1;
}

char16_t* TrimTrailingBlanks(char16_t* text) {
    if (!text)
        return text;
    size_t n = StrLen16(text);
    while (n > 0 && (text[n - 1] == u' ' || text[n - 1] == u'\t' || text[n - 1] == u'\r' ||
                     text[n - 1] == u'\n'))
        --n;
    text[n] = 0;
    return text;
}

CStr MakePciHardwareId(const char16_t* text) {
    const size_t n = StrLen16(text);
    if (n != 8 && n != 16)
        return CStr();
    std::u16string t(text, n);
    // "11112222" gives "PCI\VEN_1111&DEV_2222"; "1111222233334444" also adds "&SUBSYS_44443333",
    // with the last four characters placed before the four ahead of them.
    std::u16string id = u"PCI\\VEN_" + t.substr(0, 4) + u"&DEV_" + t.substr(4, 4);
    if (n == 16)
        id += u"&SUBSYS_" + t.substr(12, 4) + t.substr(8, 4);
    return CStr(id);
}

namespace {

constexpr size_t kStrSafeMax = 0x7FFFFFFF;

} // namespace

int32_t SafeStrCopy(char16_t* dest, size_t size, const char16_t* src) {
    if (!dest || size == 0 || size > kStrSafeMax)
        return kStrSafeInvalidParameter;
    size_t n = StrLen16(src);
    // A null source counts as empty. With size 4 and "abcdef", "abc" and a terminator are written
    // and the result is kStrSafeInsufficientBuffer.
    size_t copy = std::min(n, size - 1);
    std::copy(src, src + copy, dest);
    dest[copy] = 0;
    return copy < n ? kStrSafeInsufficientBuffer : kStrSafeOk;
}

int32_t SafeStrCat(char16_t* dest, size_t size, const char16_t* src) {
    if (!dest || size == 0 || size > kStrSafeMax)
        return kStrSafeInvalidParameter;
    size_t used = 0;
    // The existing text must end within size characters; the copy then starts at its terminator
    // and uses the space left.
    while (used < size && dest[used])
        ++used;
    if (used == size)
        return kStrSafeInvalidParameter; // the destination is not terminated
    return SafeStrCopy(dest + used, size - used, src);
}
