/*
 * Builds an XmlHandlerElement tree from XML text with expat built for 16-bit characters. parse()
 * makes a fresh expat parser, clears the target and passes the whole text in one XML_Parse call.
 * The static Callbacks forward start, end and character events to startElement, endElement and
 * characterData, which keep a stack of open elements and convert names, attribute values and texts
 * to UTF-8. A failing handler or the depth limit calls stop(), which records the position and
 * halts expat. parse() then rethrows the captured exception, or throws FailedParseException with
 * the error code, the position and an excerpt from errorContext.
 */
#include "os_common/xml/xmlHandlerParser.h"

#include <expat.h>

#include "os_common/file/fileInterface.h"
#include "platform/WideText.h"

#include <climits>

namespace Xml {

namespace {

// The copy loops below move exactly one XML_Char into each char16_t, which is only lossless when
// the sizes match.
static_assert(sizeof(XML_Char) == sizeof(char16_t),
              "expat must be built with 16-bit characters (XML_UNICODE)");

// expat hands out its characters as its own 16-bit type; they are copied into
// char16_t strings rather than read through a pointer of another type.
std::u16string copyText(const XML_Char* text) {
    // A null text gives an empty string, so callers that must tell null from empty track that
    // themselves.
    std::u16string result;
    if (text != nullptr) {
        for (; *text != 0; ++text) {
            result.push_back(static_cast<char16_t>(*text));
        }
    }
    return result;
}

// Keeps only the low 8 bits of each unit, whether the error string is narrow or wide.
template <class Unit> std::string lowBytes(const Unit* text) {
    std::string result;
    for (; *text != 0; ++text) {
        result.push_back(static_cast<char>(static_cast<unsigned char>(*text & 0xFF)));
    }
    return result;
}

// Expat's line and column are unsigned; any value above INT32_MAX is reported as INT32_MAX.
std::int32_t clampToInt32(XML_Size value) {
    return value > static_cast<XML_Size>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(value);
}

bool isContinuationByte(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Whether the bytes are well-formed UTF-8 (shortest forms are not checked; this
// only decides how the excerpt counts characters).
bool isUtf8(const std::string& bytes) {
    // Example: "\xC3\xA9" reads 0xC3 as a lead byte with one continuation byte, checks 0xA9 and
    // advances by 2. A byte of the form 10xxxxxx in lead position, or 0xF8 and above, fails.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
        } else {
            return false;
        }
        // A lead byte whose continuation bytes would run past the end fails. For a lone 0xC3, 0 +
        // 1 >= 1 holds, so the function returns false.
        if (i + extra >= bytes.size() && extra != 0) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if (!isContinuationByte(static_cast<unsigned char>(bytes[i + k]))) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

} // namespace

// The static functions expat calls, with the parser object as user data. A C++
// exception must not unwind through expat's frames: a failure inside a handler
// stops the parse and is rethrown once expat has returned.
struct XmlHandlerParser::Callbacks {
    // Copies the name and the attribute list into owned strings before calling startElement, and
    // records in present which values were null so they can be passed on as null again.
    static void XMLCALL start(void* userData, const XML_Char* name, const XML_Char** attributes) {
        XmlHandlerParser* self = static_cast<XmlHandlerParser*>(userData);
        // Events that still arrive after a stop are ignored, so the tree is not changed further.
        if (self->stopped) {
            return;
        }
        try {
            const std::u16string copiedName = copyText(name);
            std::vector<std::u16string> texts;
            std::vector<bool> present;
            if (attributes != nullptr) {
                // Expat's list alternates name and value and ends at a null name.
                for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
                    texts.push_back(copyText(attributes[i]));
                    present.push_back(true);
                    texts.push_back(copyText(attributes[i + 1]));
                    present.push_back(attributes[i + 1] != nullptr);
                }
            }
            // The pointers are taken only once texts is complete, because growing texts can move
            // its strings and invalidate earlier c_str() pointers.
            std::vector<const char16_t*> pointers;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                pointers.push_back(present[i] ? texts[i].c_str() : nullptr);
            }
            pointers.push_back(nullptr);
            self->startElement(name != nullptr ? copiedName.c_str() : nullptr, pointers.data());
        } catch (...) {
            self->stop(std::current_exception(), std::string());
        }
    }

    static void XMLCALL end(void* userData, const XML_Char*) {
        XmlHandlerParser* self = static_cast<XmlHandlerParser*>(userData);
        if (self->stopped) {
            return;
        }
        try {
            self->endElement();
        } catch (...) {
            self->stop(std::current_exception(), std::string());
        }
    }

    static void XMLCALL characters(void* userData, const XML_Char* data, int length) {
        XmlHandlerParser* self = static_cast<XmlHandlerParser*>(userData);
        if (self->stopped) {
            return;
        }
        try {
            if (data == nullptr || length <= 0) {
                return;
            }
            // Expat's data is not zero-terminated, so exactly length units are copied.
            std::u16string copied(static_cast<std::size_t>(length), u'\0');
            for (int i = 0; i < length; ++i) {
                copied[static_cast<std::size_t>(i)] = static_cast<char16_t>(data[i]);
            }
            self->characterData(copied.data(), length);
        } catch (...) {
            self->stop(std::current_exception(), std::string());
        }
    }
};

// No expat parser is created here; initParser creates it when a parse starts.
XmlHandlerParser::XmlHandlerParser()
    : parser(nullptr), root(nullptr), stopped(false), stopLine(0), stopColumn(0), heldUnit(0) {}

XmlHandlerParser::~XmlHandlerParser() {
    releaseParser();
}

// XML_ParserCreate(nullptr) leaves the encoding to the document. The user data and handlers are
// set again on every call, even when the parser already exists.
void XmlHandlerParser::initParser() {
    if (parser == nullptr) {
        parser = XML_ParserCreate(nullptr);
        if (parser == nullptr) {
            throw FailedParseException(__FILE__, __LINE__) << "Failed to create the expat parser";
        }
    }
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &Callbacks::start, &Callbacks::end);
    XML_SetCharacterDataHandler(parser, &Callbacks::characters);
}

// Resets every per-parse field as well as freeing expat, so a stop, an error or a held unit from
// one parse cannot carry into the next.
void XmlHandlerParser::releaseParser() {
    if (parser != nullptr) {
        XML_ParserFree(parser);
        parser = nullptr;
    }
    openElements.clear();
    root = nullptr;
    stopped = false;
    stopError = nullptr;
    stopReason.clear();
    stopLine = 0;
    stopColumn = 0;
    heldUnit = 0;
}

void XmlHandlerParser::resetParser() {
    releaseParser();
    initParser();
}

// A null error means the parser's own limit was hit and reason holds the message. XML_FALSE makes
// the stop final rather than suspendable.
void XmlHandlerParser::stop(std::exception_ptr error, const std::string& reason) {
    stopped = true;
    stopError = error;
    stopReason = reason;
    // Where the handler was called: after the stop expat's position has moved
    // past the event.
    stopLine = clampToInt32(XML_GetCurrentLineNumber(parser));
    stopColumn = clampToInt32(XML_GetCurrentColumnNumber(parser));
    XML_StopParser(parser, XML_FALSE);
}

// Each call gets a new expat parser through resetParser. The target is cleared before anything is
// checked, so it is already empty when the size check throws.
void XmlHandlerParser::parse(const std::string& text, XmlHandlerElement& target) {
    // The shared null element must stay empty.
    if (&target == &XmlHandlerElement::nullElement()) {
        throw FailedParseException(__FILE__, __LINE__) << "Cannot parse into the null element";
    }
    resetParser();
    target.clear();
    root = &target;

    // XML_Parse takes an int length, so a text longer than INT_MAX cannot be passed in one call.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        releaseParser();
        throw FailedParseException("", -1)
            << "XML data of " << static_cast<std::uint64_t>(text.size())
            << " bytes is larger than the parser accepts";
    }

    // XML_TRUE marks this single buffer as the whole document.
    const XML_Status status =
        XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);

    // The handler's own exception is rethrown unchanged, and the target keeps whatever was built
    // before the failure.
    if (stopError) {
        // A handler failed (an allocation, say): the partly built tree stays.
        const std::exception_ptr error = stopError;
        releaseParser();
        std::rethrow_exception(error);
    }
    // Success needs both a non-error status and no stop, since a stop by the depth limit sets no
    // stopError.
    if (status != XML_STATUS_ERROR && !stopped) {
        return;
    }

    const XML_Error code = XML_GetErrorCode(parser);
    const XML_LChar* codeText = XML_ErrorString(code);
    // After a stop, expat's current position has moved on, so the position recorded in stop() is
    // used instead.
    const std::int32_t line = stopped ? stopLine : clampToInt32(XML_GetCurrentLineNumber(parser));
    const std::int32_t column =
        stopped ? stopColumn : clampToInt32(XML_GetCurrentColumnNumber(parser));
    const std::string reason = stopReason;

    FailedParseException error("", -1);
    error << "Error Code: " << static_cast<int>(code) << "("
          << (codeText != nullptr ? lowBytes(codeText) : std::string("UNKNOWN_ERROR")) << ")"
          << " at line " << line << ", at column " << column << "\n"
          << errorContext(text, line, column);
    if (!reason.empty()) {
        error << reason;
    }
    // Unlike a handler failure, a syntax error or a depth stop leaves the target cleared of text,
    // children and attributes; its name stays.
    releaseParser();
    target.clear();
    throw error;
}

void XmlHandlerParser::parse(FileManager::FileInterface* file, XmlHandlerElement& target) {
    // The guard is built only after this check, so a null file is never dereferenced.
    if (file == nullptr || !file->isOpen()) {
        throw FailedParseException(__FILE__, __LINE__)
            << "Invalid/Closed file handler path=" << (file != nullptr ? file->getPath() : "0");
    }

    // The caller's file position is restored on every way out.
    struct PositionGuard {
        FileManager::FileInterface* file;
        std::int32_t position;
        ~PositionGuard() {
            // A negative tell() result is taken as an unknown position, and no restore is
            // attempted.
            if (position >= 0) {
                file->seek(position, 1);
            }
        }
    } guard{file, file->tell()};

    // Rewinds with the same mode the guard uses, so readAll returns the file from its start
    // regardless of the caller's position.
    file->seek(0, 1);
    const std::string content = file->readAll();
    parse(content, target);
}

// A count of 0 means the text is zero-terminated, so an explicit zero-length slice cannot be
// expressed.
std::string XmlHandlerParser::narrow(const char16_t* text, std::uint32_t count) {
    if (text == nullptr) {
        return std::string();
    }
    return platform::wideToUtf8(count == 0 ? std::u16string(text) : std::u16string(text, count));
}

std::string XmlHandlerParser::errorContext(const std::string& text, std::int32_t line,
                                           std::int32_t column) {
    if (line < 1 || column < 0 || text.empty()) {
        return std::string();
    }

    // Lines are cut at "\n" and keep a carriage return before it; a final "\n"
    // is followed by one last, empty line.
    std::size_t start = 0;
    // A line number past the last newline gives no excerpt.
    for (std::int32_t current = 1; current < line; ++current) {
        const std::size_t newline = text.find('\n', start);
        if (newline == std::string::npos) {
            return std::string();
        }
        start = newline + 1;
    }
    std::size_t end = text.find('\n', start);
    const bool hasNext = end != std::string::npos;
    if (!hasNext) {
        end = text.size();
    }
    const std::string errorLine = text.substr(start, end - start);

    // expat counts columns in characters: in a UTF-8 line a character is one
    // lead byte and its continuation bytes, otherwise every byte is one.
    const bool utf8 = isUtf8(errorLine);
    std::string padding;
    std::int64_t characters = 0;
    for (const char ch : errorLine) {
        if (utf8 && isContinuationByte(static_cast<unsigned char>(ch))) {
            continue;
        }
        // The padding gets one character for each character before the column, so the caret lands
        // under the character at the column.
        if (characters < column) {
            // Tabs stay tabs so that the caret lines up however they are shown.
            padding += ch == '\t' ? '\t' : ' ';
        }
        ++characters;
    }
    // A column equal to the character count is accepted and puts the caret just after the line's
    // last character; any larger column gives no excerpt.
    if (column > characters) {
        return std::string();
    }

    std::string result;
    if (line > 1) {
        // previousEnd is the newline that ends the previous line. When it sits at index 0, the
        // previous line is empty and the search is skipped. An empty previous line is not printed.
        const std::size_t previousEnd = start - 1;
        const std::size_t previousNewline =
            previousEnd == 0 ? std::string::npos : text.rfind('\n', previousEnd - 1);
        const std::size_t previousStart =
            previousNewline == std::string::npos ? 0 : previousNewline + 1;
        if (previousEnd > previousStart) {
            result += text.substr(previousStart, previousEnd - previousStart);
            result += '\n';
        }
    }
    result += errorLine;
    result += '\n';
    result += padding;
    result += "^\n";
    if (hasNext) {
        std::size_t nextEnd = text.find('\n', end + 1);
        if (nextEnd == std::string::npos) {
            nextEnd = text.size();
        }
        // An empty next line is left out.
        if (nextEnd > end + 1) {
            result += text.substr(end + 1, nextEnd - end - 1);
            result += '\n';
        }
    }
    return result;
}

// A null root means no parse is running. The held unit is flushed first, so it lands in the
// parent's text before the next check can empty it.
void XmlHandlerParser::startElement(const char16_t* name, const char16_t* const* attributes) {
    if (name == nullptr || root == nullptr) {
        return;
    }
    flushHeldUnit();
    // Once maxDepth elements are open, the next start stops the parse. The reason then becomes
    // part of the FailedParseException message.
    if (openElements.size() >= maxDepth) {
        stop(nullptr, "Elements are nested deeper than " + std::to_string(maxDepth) + " levels");
        return;
    }
    XmlHandlerElement* current = nullptr;
    if (openElements.empty()) {
        // The document element is written into the caller's root itself rather than added as a
        // child.
        root->setName(narrow(name));
        current = root;
    } else {
        XmlHandlerElement* parent = openElements.back();
        // An element's text is emptied when a child element opens, and characterData ignores text
        // once children exist. So "<a>x<b/>y</a>" gives a with empty text and one child b.
        parent->setText(std::string());
        current = parent->addChild(narrow(name), std::string());
    }
    if (attributes != nullptr) {
        for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
            const char16_t* value = attributes[i + 1];
            current->addAttribute(narrow(attributes[i]),
                                  value != nullptr ? narrow(value) : std::string());
        }
    }
    openElements.push_back(current);
}

void XmlHandlerParser::flushHeldUnit() {
    if (heldUnit == 0) {
        return;
    }
    // Nothing completed it: it stands alone (expat hands out no such text).
    const std::u16string unit(1, heldUnit);
    heldUnit = 0;
    XmlHandlerElement* target = openElements.empty() ? root : openElements.back();
    // Follows the same rule as characterData: an element that has children keeps no text.
    if (target != nullptr && target->children.empty()) {
        target->text += platform::wideToUtf8(unit);
    }
}

void XmlHandlerParser::endElement() {
    flushHeldUnit();
    if (!openElements.empty()) {
        openElements.pop_back();
    }
}

void XmlHandlerParser::characterData(const char16_t* data, std::int32_t length) {
    if (data == nullptr || length <= 0 || root == nullptr) {
        return;
    }
    // Text outside any open element goes to root, where it is kept only while root has no
    // children.
    XmlHandlerElement* target = openElements.empty() ? root : openElements.back();
    if (!target->children.empty()) {
        return;
    }
    // A character of two units may arrive split between two calls: the
    // first unit waits for the second rather than become U+FFFD.
    std::u16string units;
    if (heldUnit != 0) {
        units.push_back(heldUnit);
        heldUnit = 0;
    }
    units.append(data, static_cast<std::size_t>(length));
    // The range 0xD800 to 0xDBFF holds first units of two-unit characters. If one call ends with
    // 0xD83D and the next begins with 0xDE00, both units are converted together as one character.
    if (units.back() >= 0xD800 && units.back() <= 0xDBFF) {
        heldUnit = units.back();
        units.pop_back();
    }
    target->text += platform::wideToUtf8(units);
}

} // namespace Xml
