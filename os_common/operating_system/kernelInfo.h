#pragma once

#include "os_common/exception_handling/printableInterface.h"
#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/operating_system/uname.h"
#include "os_common/threads/nonCopyable.h"

#include <memory>
#include <string>

// The operating-system report that the installer logs at start-up.
class KernelInfo : public PrintableInterface, public Corvane::NonCopyable {
public:
    CP_DECLARE_EXCEPTION(NullUnameException, RuntimeExceptionBase,
                         "Pointer to uname interface null");

    KernelInfo();
    ~KernelInfo() override;

    // Five lines: name, version, node, release and architecture.
    std::string toString() const override;
    // Takes the facts from the interface. Whatever it could not read stays
    // empty.
    virtual void update(UnameInterface* unameInterface);

    const std::string& getName() const { return name; }
    const std::string& getNode() const { return node; }
    const std::string& getRelease() const { return release; }
    const std::string& getVersion() const { return version; }
    const std::string& getArchitecture() const { return architecture; }

private:
    std::string name;
    std::string node;
    std::string release;
    std::string version;
    std::string architecture;
    std::unique_ptr<UnameRecord> record;
};
