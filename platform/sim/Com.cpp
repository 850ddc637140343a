/*
 * Simulates COM from results the machine file's computer section sets, a negative one failing the
 * call. Starts are counted per thread, security once per process under a mutex; systemCom hands
 * out one shared instance.
 */
#include "platform/Com.h"

#include "platform/Module.h"
#include "sim/ComputerSection.h"

#include <mutex>

namespace platform {

namespace {

// A result the machine file's "computer" section sets.
std::int32_t configuredResult(std::int32_t sim::ComputerSection::*field) {
    return sim::Machine::instance().model<sim::ComputerSection>().*field;
}

// COM as one process sees it: starts per thread, security once per process.
class SimCom : public Com {
public:
    std::int32_t initializeMultithreaded() override {
        const std::int32_t configured =
            configuredResult(&sim::ComputerSection::comInitializeResult);
        if (configured < 0)
            return configured;
        // Failures count no start: with starts at 0 this answers kComOk and leaves 1; later calls
        // answer kComAlreadyStarted.
        return starts++ == 0 ? kComOk : kComAlreadyStarted;
    }

    std::int32_t initializeSecurity(std::uint32_t, std::uint32_t, std::uint32_t) override {
        std::lock_guard<std::mutex> g(mutex);
        if (securitySet)
            return kComSecurityAlreadySet;
        const std::int32_t configured = configuredResult(&sim::ComputerSection::comSecurityResult);
        // Only a result of 0 or more marks security set, so a failed setup may be tried again.
        if (configured >= 0)
            securitySet = true;
        return configured;
    }

    void uninitialize() override {
        if (starts > 0)
            --starts;
    }

private:
    static thread_local unsigned starts;
    std::mutex mutex;
    bool securitySet = false;
};

thread_local unsigned SimCom::starts = 0;

} // namespace

Com& systemCom() {
    static platform::LibraryStatic<SimCom> com;
    return *com;
}

} // namespace platform
