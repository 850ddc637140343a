/*
 * Wraps a WMI session for one query at a time. The constructor starts the session, and Connect and
 * ExecQuery must run in that order before GetPropertyValue can read a property; MatchComputerModel
 * chains all three. A session failure in setup or in Connect goes through Fail, which releases the
 * session and sets an error. Nothing shown clears that error, so Connect and ExecQuery return 0
 * from then on.
 */
#include "Source/WmiQuery.h"

#include "Source/FormatString.h"
#include "Source/Str.h"
#include "platform/Wmi.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr char16_t kComError[] = u"An error occurred initializing the COM environment.";

} // namespace

// The result buffer starts zero-filled.
CWmiQuery::CWmiQuery()
    : m_pSession(new platform::WmiSession), m_bQueried(false), m_nError(0), m_szError{},
      m_pResult(new unsigned char[RESULT_SIZE]()) {
    // A failed initialize is recorded through Fail rather than thrown.
    try {
        if (m_pSession->initialize() != 0)
            Fail();
    } catch (...) {
        // The destructor does not run for an object that was never built.
        delete m_pSession;
        delete[] m_pResult;
        throw;
    }
}

CWmiQuery::~CWmiQuery() {
    delete m_pSession;
    delete[] m_pResult;
}

void CWmiQuery::Fail() {
    m_pSession->release();
    m_bQueried = false;
    m_nError = WMI_ERROR;
    SafeStrCopy(m_szError, 256, kComError);
}

int CWmiQuery::Connect(const char16_t* nameSpace) {
    if (m_nError || !nameSpace)
        return 0;
    if (m_pSession->connect(nameSpace) != 0) {
        Fail();
        return 0;
    }
    return 1;
}

int CWmiQuery::ExecQuery(const char16_t* className) {
    // Cleared first, so a failed query never leaves an earlier result readable.
    m_bQueried = false;
    if (m_nError || !className)
        return 0;
    char16_t query[256];
    if (FormatString(query, u"SELECT * FROM %s", className) < 0)
        return 0; // a class name too long for the query
    if (m_pSession->execQuery(query) != 0)
        return 0;
    m_bQueried = true;
    return 1;
}

int CWmiQuery::GetPropertyValue(const char16_t* name, void* buffer, size_t size) {
    if (!m_bQueried || !name || !buffer || size == 0)
        return 0;
    std::vector<platform::WmiValue> values;
    if (m_pSession->readProperty(name, values) != 0)
        return 0;
    // Every value is written from the start of the buffer, so only the last one remains.
    auto* out = static_cast<unsigned char*>(buffer);
    for (const auto& v : values) {
        switch (v.kind) {
        case platform::WmiValue::Text: {
            // At most 255 characters, and never past the buffer.
            size_t chars = std::min<size_t>({v.text.size(), 255, size / 2 - (size >= 2 ? 1 : 0)});
            // For example, size 10 allows min(length, 255, 5 - 1) = 4 characters, which take 8
            // bytes, with the terminator in bytes 8 and 9. Size 1 gives 0 characters, and nothing
            // is written.
            if (size < 2)
                break;
            std::memcpy(out, v.text.data(), chars * 2);
            out[chars * 2] = 0;
            out[chars * 2 + 1] = 0;
            break;
        }
        case platform::WmiValue::Int32:
            if (size >= sizeof(int32_t))
                std::memcpy(out, &v.number, sizeof(int32_t));
            break;
        case platform::WmiValue::Bytes:
            if (!v.bytes.empty()) // an empty array has no data to copy from
                std::memcpy(out, v.bytes.data(), std::min(v.bytes.size(), size));
            break;
        default:
            break;
        }
    }
    return 1;
}

int CWmiQuery::MatchComputerModel(const char16_t* model) {
    if (!model)
        return 0;
    // Zeroing the buffer first means the text read below ends at its terminator, or at the end of
    // the buffer.
    std::memset(m_pResult, 0, RESULT_SIZE);
    if (!Connect(u"ROOT\\CIMV2") || !ExecQuery(u"Win32_ComputerSystem") ||
        !GetPropertyValue(u"Model", m_pResult, RESULT_SIZE))
        return 0;
    // Both texts are taken to 254 characters.
    char16_t wanted[255];
    char16_t actual[255];
    SafeStrCopy(wanted, 255, model);
    std::u16string found;
    for (size_t i = 0; i + 1 < RESULT_SIZE && found.size() < 254; i += 2) {
        // Each character is rebuilt from its low byte and then its high byte, up to 254
        // characters.
        char16_t c = static_cast<char16_t>(m_pResult[i] | m_pResult[i + 1] << 8);
        if (!c)
            break;
        found += c;
    }
    SafeStrCopy(actual, 255, found.c_str());
    TrimTrailingBlanks(wanted);
    TrimTrailingBlanks(actual);
    return CompareNoCase(wanted, actual) == 0 ? 1 : 0;
}
