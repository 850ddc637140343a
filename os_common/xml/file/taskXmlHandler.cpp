/*
 * Holds the task file, starting from a built-in default so the handler is usable before any file
 * is read. parse and parseString replace the tree and then require the online attribute to be
 * present and non-empty; isOnline reads it without regard to letter case.
 */
#include "os_common/xml/file/taskXmlHandler.h"

#include "os_common/generic/stringUtils.h"

namespace Corvane {

namespace {

const std::string onlinePath = "installation/install/install_caps/online";

} // namespace

const char* const TaskXmlHandler::defaultTaskXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                   "<task>\n"
                                                   "  <installation>\n"
                                                   "    <install>\n"
                                                   "      <install_caps online=\"yes\"/>\n"
                                                   "    </install>\n"
                                                   "  </installation>\n"
                                                   "</task>\n";

TaskXmlHandler::TaskXmlHandler() {
    // The qualified call runs this class's parseString, so the default also passes check.
    TaskXmlHandler::parseString(defaultTaskXml);
}

TaskXmlHandler::~TaskXmlHandler() = default;

void TaskXmlHandler::parse(FileManager::FileInterface* file) {
    XmlHandlerBase::parse(file);
    check();
}

void TaskXmlHandler::parseString(const char* text) {
    XmlHandlerBase::parseString(text);
    check();
}

void TaskXmlHandler::check() const {
    // An attribute that is present but empty fails just like a missing one.
    if (root.getAttributeText(onlinePath).empty()) {
        throw InvalidOrMissingTagException(__FILE__, __LINE__)
            << "Attribute Value At: " << onlinePath;
    }
}

bool TaskXmlHandler::isOnline() const {
    // Upper-casing makes "yes", "Yes" and "YES" all true; "no", "true" or "1" are false.
    return toUpper(getAttributeValue(onlinePath)) == "YES";
}

} // namespace Corvane
