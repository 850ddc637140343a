/*
 * Runs WMI queries through COM for one session. initialize starts COM, sets process security and
 * creates the locator. connect binds a namespace and sets proxy security on it. execQuery runs a
 * WQL query, and readProperty reads one named property from every result object. Calling these out
 * of order returns kWmiNotConnected. Impl holds the interface pointers, and release, which the
 * destructor also calls, drops them in reverse order and undoes the COM start.
 */
#include "platform/Wmi.h"

#include "platform/Com.h"

#include "platform/win32/Wide.h"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

namespace platform {

struct WmiSession::Impl {
    // Set only after comInitializeEx succeeds, so release calls comUninitialize once for each
    // successful start.
    bool comStarted = false;
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
    IEnumWbemClassObject* results = nullptr;
};

namespace {

template <class T> void releaseInterface(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// RPC_E_TOO_LATE: the process set its COM security already.
constexpr HRESULT kSecurityAlreadySet = static_cast<HRESULT>(0x80010119u);

// Owns a BSTR copy of 16-bit text and frees it on scope exit; copying is disabled so that two
// owners never free the same string.
class Bstr {
public:
    explicit Bstr(const std::u16string& s) : b(SysAllocString(wide::w(s))) {}
    ~Bstr() { SysFreeString(b); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return b; }

private:
    BSTR b;
};

WmiValue convert(const VARIANT& v) {
    WmiValue out;
    switch (V_VT(&v)) {
    case VT_NULL:
    case VT_EMPTY:
        out.kind = WmiValue::Null;
        break;
    case VT_BSTR:
        out.kind = WmiValue::Text;
        // The BSTR's stored length is used, so embedded null characters are kept.
        out.text = wide::u(V_BSTR(&v), SysStringLen(V_BSTR(&v)));
        break;
    case VT_I4:
        out.kind = WmiValue::Int32;
        out.number = V_I4(&v);
        break;
    case VT_ARRAY | VT_UI1: {
        out.kind = WmiValue::Bytes;
        SAFEARRAY* sa = V_ARRAY(&v);
        // hi starts below lo, so a failed bound query or an empty array leaves out.bytes empty
        // while the kind stays Bytes. Example: bounds 0 and 15 copy 16 bytes.
        LONG lo = 0, hi = -1;
        void* data = nullptr;
        if (sa && SUCCEEDED(SafeArrayGetLBound(sa, 1, &lo)) &&
            SUCCEEDED(SafeArrayGetUBound(sa, 1, &hi)) && hi >= lo &&
            SUCCEEDED(SafeArrayAccessData(sa, &data))) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            out.bytes.assign(bytes, bytes + (hi - lo + 1));
            SafeArrayUnaccessData(sa);
        }
        break;
    }
    default:
        out.kind = WmiValue::Other;
        break;
    }
    return out;
}

} // namespace

WmiSession::WmiSession() : impl(new Impl) {}

WmiSession::~WmiSession() {
    release();
    delete impl;
}

int32_t WmiSession::initialize() {
    // If a locator already exists, initialize does nothing and succeeds.
    if (impl->locator)
        return 0;
    // The process's one COM start and security call, shared with the other
    // users of COM in the component.
    HRESULT hr = comInitializeEx();
    if (FAILED(hr))
        return hr;
    impl->comStarted = true;
    hr =
        comInitializeSecurity(kComAuthnLevelDefault, kComImpLevelImpersonate, kComCapabilitiesNone);
    // kSecurityAlreadySet is accepted; any other security failure undoes the COM start.
    if (FAILED(hr) && hr != kSecurityAlreadySet) {
        release();
        return hr;
    }
    hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                          reinterpret_cast<void**>(&impl->locator));
    if (FAILED(hr)) {
        impl->locator = nullptr;
        release();
        return hr;
    }
    return 0;
}

int32_t WmiSession::connect(const std::u16string& nameSpace) {
    if (!impl->locator)
        return kWmiNotConnected;
    // Earlier results and services are dropped first, so a failed connect leaves the session with
    // no namespace.
    releaseInterface(impl->results);
    releaseInterface(impl->services);
    Bstr ns(nameSpace);
    HRESULT hr = impl->locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                              &impl->services);
    if (FAILED(hr)) {
        impl->services = nullptr;
        return hr;
    }
    hr = CoSetProxyBlanket(impl->services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                           RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(hr)) {
        releaseInterface(impl->services);
        return hr;
    }
    return 0;
}

int32_t WmiSession::execQuery(const std::u16string& wql) {
    if (!impl->services)
        return kWmiNotConnected;
    releaseInterface(impl->results);
    Bstr language(u"WQL");
    Bstr query(wql);
    HRESULT hr = impl->services->ExecQuery(language, query, WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                           &impl->results);
    if (FAILED(hr))
        impl->results = nullptr;
    return hr;
}

int32_t WmiSession::readProperty(const std::u16string& name, std::vector<WmiValue>& values) {
    values.clear();
    if (!impl->results)
        return kWmiNotConnected;
    // Rewinding first lets one result set be read for several properties. A failed Get stops the
    // loop and returns its error, keeping the values gathered so far.
    HRESULT hr = impl->results->Reset();
    if (FAILED(hr))
        return hr;
    Bstr property(name);
    HRESULT result = 0;
    for (;;) {
        IWbemClassObject* obj = nullptr;
        ULONG returned = 0;
        hr = impl->results->Next(WBEM_INFINITE, 1, &obj, &returned);
        if (FAILED(hr)) {
            result = hr;
            break;
        }
        if (returned == 0 || !obj)
            break;
        VARIANT v;
        VariantInit(&v);
        hr = obj->Get(property, 0, &v, nullptr, nullptr);
        if (SUCCEEDED(hr))
            values.push_back(convert(v));
        VariantClear(&v);
        obj->Release();
        if (FAILED(hr)) {
            result = hr;
            break;
        }
    }
    // Rewinds again so the next read starts at the first object.
    impl->results->Reset();
    return result;
}

void WmiSession::release() {
    releaseInterface(impl->results);
    releaseInterface(impl->services);
    releaseInterface(impl->locator);
    if (impl->comStarted) {
        comUninitialize();
        impl->comStarted = false;
    }
}

} // namespace platform
