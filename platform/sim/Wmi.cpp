/*
 * Simulates a WMI session as a chain of steps: initialize, then connect, then execQuery, then
 * readProperty. Each step fails unless the step before it succeeded. Initialize fails when the
 * computer section says WMI is unavailable. Connect accepts only ROOT\CIMV2, execQuery accepts
 * only "SELECT * FROM Win32_ComputerSystem", and readProperty knows only Model. release clears all
 * three flags.
 */
#include "platform/Wmi.h"

#include "platform/WideText.h"
#include "platform/sim/Utf16Text.h"
#include "sim/ComputerSection.h"

namespace platform {

// The simulated WMI knows one namespace, ROOT\CIMV2, and one class of it,
// Win32_ComputerSystem, whose single object has the machine's model.
struct WmiSession::Impl {
    bool started = false;
    bool connected = false;
    bool queried = false;
};

namespace {

// REGDB_E_CLASSNOTREG: the locator cannot be created.
constexpr int32_t kClassNotRegistered = static_cast<int32_t>(0x80040154u);

// Strips spaces and tabs at both ends. An all-blank string gives an empty result.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

const sim::ComputerSection& computer() {
    return sim::Machine::instance().model<sim::ComputerSection>();
}

} // namespace

WmiSession::WmiSession() : impl(new Impl) {}

WmiSession::~WmiSession() {
    delete impl;
}

int32_t WmiSession::initialize() {
    if (!computer().wmiAvailable)
        return kClassNotRegistered;
    impl->started = true;
    return 0;
}

int32_t WmiSession::connect(const std::u16string& nameSpace) {
    if (!impl->started)
        return kWmiNotConnected;
    // Both flags are cleared before the check, so a failed reconnect leaves the session
    // unconnected.
    impl->connected = false;
    impl->queried = false;
    std::string ns = simtext::upperAscii(platform::wideToUtf8(nameSpace));
    if (ns != "ROOT\\CIMV2" && ns != "\\\\.\\ROOT\\CIMV2")
        return kWmiInvalidNamespace;
    impl->connected = true;
    return 0;
}

int32_t WmiSession::execQuery(const std::u16string& wql) {
    if (!impl->connected)
        return kWmiNotConnected;
    impl->queried = false;
    std::string q = trim(platform::wideToUtf8(wql));
    const std::string head = "SELECT * FROM ";
    // The match ignores case and the spaces around the class name, so " select * from
    // win32_computersystem " is accepted. The spacing inside "SELECT * FROM " must match exactly.
    if (simtext::upperAscii(q.substr(0, head.size())) != head ||
        simtext::upperAscii(trim(q.substr(head.size()))) != "WIN32_COMPUTERSYSTEM")
        return kWmiInvalidClass;
    impl->queried = true;
    return 0;
}

int32_t WmiSession::readProperty(const std::u16string& name, std::vector<WmiValue>& values) {
    values.clear();
    if (!impl->queried)
        return kWmiNotConnected;
    if (simtext::upperAscii(platform::wideToUtf8(name)) != "MODEL")
        return kWmiNotFound;
    WmiValue v;
    // Without a model, one default-constructed WmiValue is returned, and the call still succeeds.
    if (computer().hasModel) {
        v.kind = WmiValue::Text;
        v.text = simtext::fromUtf8(computer().model);
    }
    values.push_back(v);
    return 0;
}

void WmiSession::release() {
    impl->started = false;
    impl->connected = false;
    impl->queried = false;
}

} // namespace platform
