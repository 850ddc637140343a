#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/xml/xmlHandlerElement.h"

struct XML_ParserStruct;

namespace FileManager {
class FileInterface;
}

namespace Xml {

// Reads one XML document held in memory into an element tree, through expat
// with 16-bit characters. Every parse starts with a fresh expat parser.
//
// Names, attribute values and character data are narrowed to UTF-8 (see
// narrow()), the engine's narrow text: a character above U+00FF, a file name
// holding one included, reaches the engine whole. Only elements without children keep text: a
// parent loses the text before its first child and gets none after it. Documents nested deeper than
// maxDepth elements are refused, so that nothing that walks a tree recursively can run out of
// stack.
class XmlHandlerParser {
public:
    CP_DECLARE_EXCEPTION(FailedParseException, RuntimeExceptionBase, "Failed to parse XML data");

    static constexpr std::size_t maxDepth = 256;

    XmlHandlerParser();
    XmlHandlerParser(const XmlHandlerParser&) = delete;
    XmlHandlerParser& operator=(const XmlHandlerParser&) = delete;
    virtual ~XmlHandlerParser();

    void initParser();
    void releaseParser();
    void resetParser();

    // Parses the whole text as one final buffer into root (cleared first).
    // On a parse error throws FailedParseException whose detail holds expat's
    // error code and text, the line (from 1), the column (from 0) and an
    // excerpt with a caret under the reported character; root is left empty.
    void parse(const std::string& text, XmlHandlerElement& root);
    // Parses the whole content of an open file; the file position is restored
    // afterwards, also when the parse fails.
    void parse(FileManager::FileInterface* file, XmlHandlerElement& root);

    // The UTF-8 form of count 16-bit units, or of those up to the terminating
    // zero when count is 0 (platform::wideToUtf8).
    static std::string narrow(const char16_t* text, std::uint32_t count = 0);
    // The error line of the text with the line before and after it (when they
    // are not empty) and a caret under the character at the 0-based column.
    // Empty when the position lies outside the text.
    static std::string errorContext(const std::string& text, std::int32_t line,
                                    std::int32_t column);

    // Handlers of the expat callbacks. attributes holds names and values
    // alternately and ends with a null name; data is not zero-terminated.
    virtual void startElement(const char16_t* name, const char16_t* const* attributes);
    virtual void endElement();
    virtual void characterData(const char16_t* data, std::int32_t length);

private:
    struct Callbacks;
    friend struct Callbacks;

    // Ends the running parse: expat reports it as aborted, and parse() throws
    // the held exception or reports the reason.
    void stop(std::exception_ptr error, const std::string& reason);

    XML_ParserStruct* parser;
    XmlHandlerElement* root;
    std::vector<XmlHandlerElement*> openElements;
    // Set when a handler stopped the parse.
    bool stopped;
    std::exception_ptr stopError;
    std::string stopReason;
    std::int32_t stopLine;
    std::int32_t stopColumn;
    // The first unit of a surrogate pair whose second has not arrived yet.
    char16_t heldUnit;

    void flushHeldUnit();
};

} // namespace Xml
