#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os_common/exception_handling/printableInterface.h"
#include "os_common/exception_handling/runtimeExceptionBase.h"

namespace Xml {

class XmlHandlerParser;

// One element of an XML document held in memory: name, text, children and
// attributes, in document order. Texts are 8-bit: each character of the
// document is kept as the low byte of its 16-bit code (Latin-1 for U+0000 to
// U+00FF).
//
// Look-ups take "/"-separated paths and never fail: a path that leads nowhere
// gives the shared null element or null attribute, which read as empty.
//
// Ownership: an element owns the children and attributes its lists point to,
// but only clear() deletes them; the owner of a tree calls clear() on the root
// before destroying it. Copies are shallow and share children and attributes.
class XmlHandlerElement : public PrintableInterface {
public:
    class XmlHandlerAttribute {
    public:
        XmlHandlerAttribute(const std::string& name, const std::string& value);
        virtual ~XmlHandlerAttribute() = default;

        virtual std::string getName() const;
        virtual std::string getValue() const;
        // Empty name and empty value.
        virtual bool isNull() const;

    private:
        std::string name;
        std::string value;
    };

    class NullElement;
    class NullAttribute;

    using ElementList = std::vector<XmlHandlerElement*>;
    using AttributeList = std::vector<XmlHandlerAttribute*>;

    CP_DECLARE_EXCEPTION(FailedAllocateMemoryException, RuntimeExceptionBase,
                         "Failed to allocate memory for XML object");

    XmlHandlerElement(const std::string& name, const std::string& text);
    // Shallow: the copy shares the children and attributes and is valid only as
    // long as the original's subtree is.
    XmlHandlerElement(const XmlHandlerElement& other) = default;
    XmlHandlerElement& operator=(const XmlHandlerElement& other) = delete;
    // Frees the lists, not the objects in them (see clear()).
    ~XmlHandlerElement() override = default;

    // writeXml(*this, 0).
    std::string toString() const override;

    virtual std::string getName() const;
    virtual std::string getText() const;
    virtual void setName(const std::string& name);
    virtual void setText(const std::string& text);

    // Appends a new child or attribute and returns it (owned by this element).
    // An attribute of the same name that is already there stays first.
    virtual XmlHandlerElement* addChild(const std::string& name, const std::string& text);
    virtual XmlHandlerAttribute* addAttribute(const std::string& name, const std::string& value);

    // The element reached by the path: every component but the last selects the
    // first child of that name, the last one the index-th (from 0). Empty
    // components are ignored; a path without components is this element.
    virtual XmlHandlerElement* getChild(const std::string& path, std::uint32_t index = 0) const;
    // The last component names an attribute, the earlier ones elements (first
    // match each).
    virtual XmlHandlerAttribute* getAttribute(const std::string& path) const;
    virtual AttributeList getAttributes() const;
    virtual bool hasChild(const std::string& path, std::uint32_t index = 0) const;
    virtual bool hasAttribute(const std::string& path) const;
    // Children of getChild(path, 0).
    virtual ElementList getChildren(const std::string& path) const;
    virtual ElementList getChildren() const;
    virtual std::string getChildText(const std::string& path, std::uint32_t index = 0) const;
    virtual std::string getAttributeText(const std::string& path) const;
    // Empties the text and deletes every child (depth first) and attribute. The
    // name stays.
    virtual void clear();
    // No children, no attributes, empty text.
    virtual bool isEmpty() const;
    // isEmpty() and an empty name.
    virtual bool isNull() const;
    virtual void getChildText(const std::string& path, std::uint32_t index,
                              std::string& text) const;
    virtual void getAttributeText(const std::string& path, std::string& value) const;

    // The first whitespace-delimited token of the attribute's value, or of the
    // text of the element at the path; empty when absent.
    static std::string getAttributeValue(const XmlHandlerElement& element, const std::string& path);
    static std::string getElementValue(const XmlHandlerElement& element, const std::string& path);

    // The element and its subtree as indented XML text, one tab per depth step,
    // without an XML declaration. Attribute values and texts are escaped so that
    // parsing the output gives their characters back (Common::AppendXmlEscaped).
    static std::string writeXml(const XmlHandlerElement& element, std::int32_t depth);
    // What a reader of writeXml's output gets back for the text: its
    // characters in UTF-8 (a byte that is no UTF-8 as the character of its
    // value), those XML cannot carry written as "?".
    static std::string asWritten(const std::string& text);

    // The shared null objects.
    static XmlHandlerElement& nullElement();
    static XmlHandlerAttribute& nullAttribute();

private:
    // The parser appends character data in place (a text may arrive in many
    // pieces) and looks at the child list without copying it.
    friend class XmlHandlerParser;

    XmlHandlerElement* findChild(const std::string& name, std::uint32_t index) const;

    std::string name;
    std::string text;
    ElementList children;
    AttributeList attributes;
};

// The shared empty element: setters do nothing and nothing can be added to it,
// so every look-up on it gives the null objects again.
class XmlHandlerElement::NullElement : public XmlHandlerElement {
public:
    NullElement(const NullElement&) = delete;
    ~NullElement() override = default;

    void setName(const std::string& name) override;
    void setText(const std::string& text) override;
    // Create nothing and return a null pointer.
    XmlHandlerElement* addChild(const std::string& name, const std::string& text) override;
    XmlHandlerAttribute* addAttribute(const std::string& name, const std::string& value) override;

private:
    friend class XmlHandlerElement;
    NullElement();
};

class XmlHandlerElement::NullAttribute : public XmlHandlerElement::XmlHandlerAttribute {
public:
    NullAttribute(const NullAttribute&) = delete;
    ~NullAttribute() override = default;

private:
    friend class XmlHandlerElement;
    NullAttribute();
};

} // namespace Xml
