#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A WMI session over COM: the locator (CoInitializeEx, CoInitializeSecurity,
// CoCreateInstance of the WBEM locator), the services of one namespace
// (ConnectServer, CoSetProxyBlanket) and the result enumerator of one WQL
// query. Results are HRESULTs (0 success). One object per thread; not copyable.

constexpr int32_t kWmiInvalidNamespace = static_cast<int32_t>(0x8004100Eu);
constexpr int32_t kWmiInvalidClass = static_cast<int32_t>(0x80041010u);
constexpr int32_t kWmiNotFound = static_cast<int32_t>(0x80041002u);
constexpr int32_t kWmiNotConnected = static_cast<int32_t>(0x80041001u);

struct WmiValue {
    enum Kind { Null, Text, Int32, Bytes, Other };
    Kind kind = Null;
    std::u16string text;
    int32_t number = 0;
    std::vector<uint8_t> bytes;
};

class WmiSession {
public:
    WmiSession();
    ~WmiSession();
    WmiSession(const WmiSession&) = delete;
    WmiSession& operator=(const WmiSession&) = delete;

    // Starts COM on this thread and creates the locator. On failure COM is
    // left as it was found.
    int32_t initialize();
    // Connects to a namespace ("ROOT\CIMV2") with no user, password or locale.
    int32_t connect(const std::u16string& nameSpace);
    // Runs a WQL query, returning at once; the result objects are read by readProperty.
    int32_t execQuery(const std::u16string& wql);
    // The named property of each result object of the last query, in order.
    int32_t readProperty(const std::u16string& name, std::vector<WmiValue>& values);
    // Releases the interfaces, and balances the COM start of initialize.
    void release();

    struct Impl;

private:
    Impl* impl;
};

} // namespace platform
