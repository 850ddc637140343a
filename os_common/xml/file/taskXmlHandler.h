#pragma once

#include "os_common/xml/xmlHandlerBase.h"

namespace Corvane {

// The task file: whether the component may run while the system is up, and
// the restriction on the devices to flash. Without a file the built-in
// default applies, which allows online use and restricts nothing.
class TaskXmlHandler : public Xml::XmlHandlerBase {
public:
    // The built-in default, parsed by the constructor.
    static const char* const defaultTaskXml;

    TaskXmlHandler();
    ~TaskXmlHandler() override;

    void parse(FileManager::FileInterface* file) override;
    void parseString(const char* text) override;

    // The first word of the online attribute is "yes" in any letter case.
    bool isOnline() const;

    // Throws InvalidOrMissingTagException when the online attribute is
    // missing or empty.
    void check() const;
};

} // namespace Corvane
