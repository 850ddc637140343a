/*
 * Implements the in-memory element tree: attributes, the two shared null objects, path lookups and
 * writing out as text. Every lookup splits its path on "/" and walks it through findChild.
 * findChild falls back to the shared null element, and that element has no children, so a missing
 * step keeps the rest of the walk on it and the lookup ends in null objects instead of null
 * pointers. Children and attributes are raw pointers appended by addChild and addAttribute and
 * freed only by clear(), which recurses through the subtree. writeElement writes an element either
 * as text or as attributes and children, never both.
 */
#include "os_common/xml/xmlHandlerElement.h"

#include <cstdint>
#include <locale>
#include <memory>
#include <new>
#include <sstream>

#include "os_common/generic/stringUtils.h"
#include "platform/WideText.h"
#include "projects/COMMON/xmlescape.h"

namespace Xml {

namespace {

std::vector<std::string> splitPath(const std::string& path) {
    // Passing false drops empty components, so "/a//b/" gives "a" and "b", and "" or "/" gives no
    // components.
    return split(path, "/", false);
}

// The classic locale keeps the whitespace test independent of the global locale. Leading
// whitespace is skipped, so "  12 ab" gives "12". An empty or all-blank value fails the extraction
// and leaves the token empty.
std::string firstToken(const std::string& value) {
    std::istringstream stream(value);
    stream.imbue(std::locale::classic());
    std::string token;
    stream >> token;
    return token;
}

// An element with non-empty text is written as <name>text</name> and its attributes and children
// are not written. Otherwise its attributes follow the name, and it closes with " />" when it has
// no children. A negative depth gives no indent.
void writeElement(std::string& out, const XmlHandlerElement& element, std::int32_t depth) {
    const std::string indent(depth > 0 ? static_cast<std::size_t>(depth) : 0, '\t');
    const std::string name = element.getName();
    const std::string text = element.getText();
    out += indent;
    out += '<';
    out += name;
    if (!text.empty()) {
        out += '>';
        Common::AppendXmlEscaped(out, text, false);
        out += "</";
        out += name;
        out += ">\n";
        return;
    }
    for (const XmlHandlerElement::XmlHandlerAttribute* attribute : element.getAttributes()) {
        out += ' ';
        out += attribute->getName();
        out += "=\"";
        Common::AppendXmlEscaped(out, attribute->getValue(), true);
        out += '"';
    }
    const XmlHandlerElement::ElementList children = element.getChildren();
    if (children.empty()) {
        out += " />\n";
        return;
    }
    out += ">\n";
    // The depth stops growing at INT32_MAX, so adding one never overflows on a very deep start
    // depth.
    const std::int32_t childDepth = depth < INT32_MAX ? depth + 1 : depth;
    for (const XmlHandlerElement* child : children) {
        writeElement(out, *child, childDepth);
    }
    out += indent;
    out += "</";
    out += name;
    out += ">\n";
}

} // namespace

// ---- attribute ---------------------------------------------------------------

XmlHandlerElement::XmlHandlerAttribute::XmlHandlerAttribute(const std::string& name,
                                                            const std::string& value)
    : name(name), value(value) {}

std::string XmlHandlerElement::XmlHandlerAttribute::getName() const {
    return name;
}

std::string XmlHandlerElement::XmlHandlerAttribute::getValue() const {
    return value;
}

bool XmlHandlerElement::XmlHandlerAttribute::isNull() const {
    // hasAttribute relies on this, so any attribute with an empty name and an empty value counts
    // as absent.
    return name.empty() && value.empty();
}

// ---- null objects ------------------------------------------------------------

XmlHandlerElement::NullElement::NullElement() : XmlHandlerElement(std::string(), std::string()) {}

void XmlHandlerElement::NullElement::setName(const std::string&) {}

void XmlHandlerElement::NullElement::setText(const std::string&) {}

// Returning null instead of adding keeps the shared null element empty, so a caller that adds
// through the result of a failed lookup must check for null.
XmlHandlerElement* XmlHandlerElement::NullElement::addChild(const std::string&,
                                                            const std::string&) {
    return nullptr;
}

XmlHandlerElement::XmlHandlerAttribute*
XmlHandlerElement::NullElement::addAttribute(const std::string&, const std::string&) {
    return nullptr;
}

XmlHandlerElement::NullAttribute::NullAttribute()
    : XmlHandlerAttribute(std::string(), std::string()) {}

// Function-local statics are built on the first call and shared by every tree. The load-time
// initializer below makes that first call early.
XmlHandlerElement& XmlHandlerElement::nullElement() {
    static NullElement instance;
    return instance;
}

XmlHandlerElement::XmlHandlerAttribute& XmlHandlerElement::nullAttribute() {
    static NullAttribute instance;
    return instance;
}

namespace {
// Creates both null objects while the library loads, before any XML is read.
const bool nullObjectsCreated =
    (XmlHandlerElement::nullElement(), XmlHandlerElement::nullAttribute(), true);
} // namespace

// ---- element -----------------------------------------------------------------

XmlHandlerElement::XmlHandlerElement(const std::string& name, const std::string& text)
    : name(name), text(text) {}

std::string XmlHandlerElement::toString() const {
    return writeXml(*this, 0);
}

std::string XmlHandlerElement::getName() const {
    return name;
}

std::string XmlHandlerElement::getText() const {
    return text;
}

void XmlHandlerElement::setName(const std::string& newName) {
    name = newName;
}

void XmlHandlerElement::setText(const std::string& newText) {
    text = newText;
}

XmlHandlerElement* XmlHandlerElement::addChild(const std::string& childName,
                                               const std::string& childText) {
    // The unique_ptr frees the new child if push_back throws. release() hands ownership to the
    // list only after the pointer is stored. std::bad_alloc from either step is rethrown as
    // FailedAllocateMemoryException.
    try {
        std::unique_ptr<XmlHandlerElement> child(new XmlHandlerElement(childName, childText));
        children.push_back(child.get());
        return child.release();
    } catch (const std::bad_alloc&) {
        throw FailedAllocateMemoryException(__FILE__, __LINE__)
            << "Failed to create element " << childName;
    }
}

XmlHandlerElement::XmlHandlerAttribute*
XmlHandlerElement::addAttribute(const std::string& attributeName, const std::string& value) {
    try {
        std::unique_ptr<XmlHandlerAttribute> attribute(
            new XmlHandlerAttribute(attributeName, value));
        attributes.push_back(attribute.get());
        return attribute.release();
    } catch (const std::bad_alloc&) {
        throw FailedAllocateMemoryException(__FILE__, __LINE__)
            << "Failed to create attribute " << attributeName;
    }
}

// The index counts only children with a matching name: with children a, b, a, findChild("a", 1)
// returns the third child. A missing name or an index past the last match gives the null element.
XmlHandlerElement* XmlHandlerElement::findChild(const std::string& childName,
                                                std::uint32_t index) const {
    std::uint32_t seen = 0;
    for (XmlHandlerElement* child : children) {
        if (child->name == childName) {
            if (seen == index) {
                return child;
            }
            ++seen;
        }
    }
    return &nullElement();
}

// Example: for "x/y" with index 2, the walk takes the first child x and then its third child named
// y. Intermediate components always take index 0.
XmlHandlerElement* XmlHandlerElement::getChild(const std::string& path, std::uint32_t index) const {
    // Look-ups hand out pointers into the tree; the tree's nodes are separate
    // objects, so a const element can give access to its own node as well.
    XmlHandlerElement* element = const_cast<XmlHandlerElement*>(this);
    const std::vector<std::string> components = splitPath(path);
    if (components.empty()) {
        return element;
    }
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        element = element->findChild(components[i], 0);
    }
    return element->findChild(components.back(), index);
}

XmlHandlerElement::XmlHandlerAttribute*
XmlHandlerElement::getAttribute(const std::string& path) const {
    const std::vector<std::string> components = splitPath(path);
    if (components.empty()) {
        return &nullAttribute();
    }
    const XmlHandlerElement* element = this;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        element = element->findChild(components[i], 0);
    }
    for (XmlHandlerAttribute* attribute : element->attributes) {
        if (attribute->getName() == components.back()) {
            return attribute;
        }
    }
    return &nullAttribute();
}

XmlHandlerElement::AttributeList XmlHandlerElement::getAttributes() const {
    return attributes;
}

bool XmlHandlerElement::hasChild(const std::string& path, std::uint32_t index) const {
    return !getChild(path, index)->isNull();
}

bool XmlHandlerElement::hasAttribute(const std::string& path) const {
    return !getAttribute(path)->isNull();
}

XmlHandlerElement::ElementList XmlHandlerElement::getChildren(const std::string& path) const {
    return getChild(path, 0)->getChildren();
}

XmlHandlerElement::ElementList XmlHandlerElement::getChildren() const {
    return children;
}

std::string XmlHandlerElement::getChildText(const std::string& path, std::uint32_t index) const {
    return getChild(path, index)->getText();
}

std::string XmlHandlerElement::getAttributeText(const std::string& path) const {
    return getAttribute(path)->getValue();
}

void XmlHandlerElement::getChildText(const std::string& path, std::uint32_t index,
                                     std::string& result) const {
    result = getChild(path, index)->getText();
}

void XmlHandlerElement::getAttributeText(const std::string& path, std::string& result) const {
    result = getAttribute(path)->getValue();
}

// Children are cleared before they are deleted because the destructor frees only the lists.
// Shallow copies share these objects, so only one of a set of copies may be cleared, and the
// others must not be used afterwards.
void XmlHandlerElement::clear() {
    text.clear();
    for (XmlHandlerElement* child : children) {
        child->clear();
        delete child;
    }
    children.clear();
    for (XmlHandlerAttribute* attribute : attributes) {
        delete attribute;
    }
    attributes.clear();
}

bool XmlHandlerElement::isEmpty() const {
    return children.empty() && attributes.empty() && text.empty();
}

bool XmlHandlerElement::isNull() const {
    // An element that was never given a name but has text or children is not null.
    return isEmpty() && name.empty();
}

std::string XmlHandlerElement::getAttributeValue(const XmlHandlerElement& element,
                                                 const std::string& path) {
    return firstToken(element.getAttributeText(path));
}

std::string XmlHandlerElement::getElementValue(const XmlHandlerElement& element,
                                               const std::string& path) {
    // An empty path reads this element's own text.
    return firstToken(element.getChild(path, 0)->getText());
}

// nextCharacter decodes one character and advances i. The reserve is only a lower bound, since a
// byte that is not UTF-8 becomes a character whose UTF-8 form can be two bytes.
std::string XmlHandlerElement::asWritten(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = platform::nextCharacter(text, i);
        platform::appendUtf8(out, Common::XmlCannotCarry(c) ? U'?' : c);
    }
    return out;
}

std::string XmlHandlerElement::writeXml(const XmlHandlerElement& element, std::int32_t depth) {
    std::string out;
    writeElement(out, element, depth);
    return out;
}

} // namespace Xml
