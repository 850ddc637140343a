#pragma once

// The framework's 16-bit string class and its text helpers. Letter case is
// folded for ASCII letters only, as the C runtime does in its default locale.

#include <cstddef>
#include <cstdint>
#include <string>

class CStr {
public:
    CStr();
    CStr(const char16_t* text);
    CStr(const std::u16string& text);
    CStr(const CStr& other);
    CStr& operator=(const CStr& other);
    CStr& operator=(const char16_t* text);
    CStr& operator+=(const char16_t* text);
    virtual ~CStr();

    // The zero-terminated text.
    const char16_t* GetString() const { return m_sText.c_str(); }
    const std::u16string& GetStdString() const { return m_sText; }
    int GetLength() const { return static_cast<int>(m_sText.size()); }
    bool IsEmpty() const { return m_sText.empty(); }

    // Case-insensitive comparison: 0 equal, below 0 when this text sorts first,
    // above 0 after; 1 for a null text.
    int Compare(const char16_t* text) const;
    // The index of the first case-insensitive occurrence, or -1 (also for an
    // empty or null text).
    int Find(const char16_t* text) const;

    // A working buffer of size characters (0: the length and a terminator)
    // that holds a copy of the text, cut to size - 1 characters. A previous
    // working buffer is released.
    char16_t* GetBuffer(int size);
    // The text becomes the buffer's first length characters (0: up to its
    // terminator), at most size - 1; the buffer is released.
    void ReleaseBuffer(int length);

    void MakeLower();
    void MakeUpper();
    // count characters from position, both cut to the text.
    CStr Mid(int position, int count) const;

private:
    void FreeBuffer();

    std::u16string m_sText;
    char16_t* m_pBuffer;
    int m_nBufferSize;
};

// Text helpers over zero-terminated 16-bit texts.
size_t StrLen16(const char16_t* text);
char16_t FoldLower16(char16_t c);
char16_t FoldUpper16(char16_t c);
// Case-insensitive comparison (ASCII letters), the sign as for strcmp.
int CompareNoCase(const char16_t* a, const char16_t* b);
// The index of the first case-insensitive occurrence of part in text; -1 when
// part is empty, longer than text, or absent.
int FindNoCase(const char16_t* text, const char16_t* part);
// Removes trailing spaces, tabs, carriage returns and line feeds in place.
char16_t* TrimTrailingBlanks(char16_t* text);
// "PCI\VEN_vvvv&DEV_dddd" from 8 characters, "...&SUBSYS_ssssvvvv" from 16
// (subsystem device before subsystem vendor); any other length: empty.
CStr MakePciHardwareId(const char16_t* text);

// Bounded copy and concatenation: the destination is always terminated.
// Results as the Windows string-safe functions give them.
constexpr int32_t kStrSafeOk = 0;
constexpr int32_t kStrSafeInsufficientBuffer = static_cast<int32_t>(0x8007007Au);
constexpr int32_t kStrSafeInvalidParameter = static_cast<int32_t>(0x80070057u);
int32_t SafeStrCopy(char16_t* dest, size_t size, const char16_t* src);
int32_t SafeStrCat(char16_t* dest, size_t size, const char16_t* src);
