#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {
class WmiSession;
}

// A WMI query of the local computer, and the computer-model test built on it.
class CWmiQuery {
public:
    enum { WMI_ERROR = 11, RESULT_SIZE = 512 };

    CWmiQuery();
    ~CWmiQuery();
    CWmiQuery(const CWmiQuery&) = delete;
    CWmiQuery& operator=(const CWmiQuery&) = delete;

    // 1 when connected to the namespace ("ROOT\CIMV2").
    int Connect(const char16_t* nameSpace);
    // 1 when "SELECT * FROM <class>" ran.
    int ExecQuery(const char16_t* className);
    // Reads the property from each result object in turn into buffer (size
    // bytes), each value replacing the one before: a text (at most 255
    // characters, terminated), a 32-bit integer, or the bytes of a byte
    // array. 1 when every read succeeded; 0 without a query result.
    int GetPropertyValue(const char16_t* name, void* buffer, size_t size);
    // 1 when the computer's model equals the given one, trailing blanks and
    // letter case aside.
    int MatchComputerModel(const char16_t* model);

    int GetError() const { return m_nError; }
    const char16_t* GetErrorText() const { return m_szError; }

private:
    void Fail();

    platform::WmiSession* m_pSession; // locator, services and result enumerator
    bool m_bQueried;
    int m_nError;
    char16_t m_szError[256];
    unsigned char* m_pResult;
};
