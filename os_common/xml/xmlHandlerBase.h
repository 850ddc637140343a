#pragma once

#include <string>

#include "os_common/exception_handling/printableInterface.h"
#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/threads/nonCopyable.h"
#include "os_common/xml/xmlHandlerElement.h"

namespace FileManager {
class FileInterface;
}

namespace Xml {

// Holds one XML document as an element tree. After a parse the root is the
// document element itself, so paths are relative to it ("filename" names the
// child filename of the document element; a leading "/" is ignored).
//
// Use: construct, parse once (loadFile, parse or parseString), then look up.
// A second parse replaces the tree.
class XmlHandlerBase : public Corvane::NonCopyable, public PrintableInterface {
public:
    class XmlException : public RuntimeExceptionBase {
    public:
        XmlException(const std::string& message, const char* file, int line)
            : RuntimeExceptionBase(message, file, line) {}
        explicit XmlException(const std::exception& wrapped) : RuntimeExceptionBase(wrapped) {}
        XmlException(const XmlException& other) : RuntimeExceptionBase(other) {}
        ~XmlException() override = default;
    };

    CP_DECLARE_EXCEPTION(InvalidXmlFileException, XmlException,
                         "Path to XML file is invalid or file could not be read");
    CP_DECLARE_EXCEPTION(InvalidOrMissingTagException, XmlException,
                         "A required tag in the XML data is missing");

    XmlHandlerBase();
    // Deletes the whole tree.
    ~XmlHandlerBase() override;

    // Parses the whole content of an open file. Throws InvalidXmlFileException
    // when the file is missing or not open; a parse error passes through as
    // XmlHandlerParser::FailedParseException.
    virtual void parse(FileManager::FileInterface* file);
    // Parses a zero-terminated text (a null text counts as empty).
    virtual void parseString(const char* text);
    // Opens the file for reading and hands it to parse(file), so that a derived
    // handler's own parse runs.
    virtual void loadFile(const std::string& path);
    // A pointer into the tree, or the null element.
    virtual XmlHandlerElement* getElement(const std::string& path);
    // A shallow copy: valid only while this handler's tree is.
    virtual XmlHandlerElement getElementCopy(const std::string& path);

    // The first whitespace-delimited token of the attribute's value, or of the
    // text of the element at the path; empty when absent.
    std::string getAttributeValue(const std::string& path) const;
    std::string getElementValue(const std::string& path) const;

    // The document as indented text without an XML declaration.
    std::string toString() const override;

protected:
    XmlHandlerElement root;
};

} // namespace Xml
