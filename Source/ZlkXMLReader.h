#pragma once

// The framework's XML tree reader: a small tree of elements, attributes and
// text, built over expat in its 16-bit character build.

#include <cstdint>

// One node of the tree. The node owns its name, attributes, text, first child
// and next sibling; deleting it deletes everything below and after it.
class CZlkXMLNode {
public:
    // Copies the name and the attribute list (name, value, name, value, ...,
    // null), which may be null.
    CZlkXMLNode(const char16_t* name, const char16_t* const* attributes, int type);
    virtual ~CZlkXMLNode();
    CZlkXMLNode(const CZlkXMLNode&) = delete;
    CZlkXMLNode& operator=(const CZlkXMLNode&) = delete;

    // The value of an attribute (name compared with case), or null.
    const char16_t* GetAttribute(const char16_t* name) const;
    int GetAttributeCount() const;
    const char16_t* GetText() const { return szText; }
    // The first child of that name: the first child itself, or the first
    // sibling after it with that name. Null when none.
    CZlkXMLNode* FindChildNamed(const char16_t* name) const;
    // The first node after this one in the sibling list with that name.
    CZlkXMLNode* FindSiblingNamed(const char16_t* name) const;
    // The text becomes a copy of the first length characters.
    void SetText(const char16_t* text, int length);
    // Replaces the attributes by copies of a null-terminated list; an empty
    // or null list leaves the node without attributes.
    void SetAttributes(const char16_t* const* list);
    // Appends length characters to the text.
    void AppendText(const char16_t* text, int length);

    int32_t nType;           // -1 while built, 0 element or document root, 1 text or CDATA
    char16_t* szName;        // element name, or "#DOCROOT", "#TEXT", "#CDATA"
    char16_t** ppAttributes; // name, value, ..., null; null when none
    char16_t* szText;        // null when none
    CZlkXMLNode* pNext;      // next sibling, owned
    CZlkXMLNode* pChild;     // first child, owned
    CZlkXMLNode* pParent;    // not owned

private:
    void FreeAttributes();
};

class CZlkXMLReader {
public:
    CZlkXMLReader();
    virtual ~CZlkXMLReader();
    CZlkXMLReader(const CZlkXMLReader&) = delete;
    CZlkXMLReader& operator=(const CZlkXMLReader&) = delete;

    // Forgets any tree and starts a new empty root.
    void Reset();
    // Deletes the tree and the encoding; not loaded afterwards.
    void Release();

    // Results of Load.
    enum {
        LOAD_OK = 0,
        LOAD_NO_MEMORY = 1, // no root could be created, or memory ran out
        LOAD_CANNOT_OPEN = 3,
        LOAD_CANNOT_READ = 4, // also a file too large to parse in one piece
        LOAD_NOT_WELL_FORMED = 5,
    };
    int Load(const char16_t* fileName);

    // The first child of parent (null: the root) with that name and, when
    // both attribute name and value are given, that attribute value (compared
    // without regard to case). Null when not loaded or none matches.
    CZlkXMLNode* FindChild(CZlkXMLNode* parent, const char16_t* name, const char16_t* attrName,
                           const char16_t* attrValue) const;

    CZlkXMLNode* pRoot;    // "#DOCROOT"; the outermost element is its child
    char16_t* szEncoding;  // handed to the parser; null: the document decides
    unsigned char bLoaded; // 1 after a successful Load

private:
    bool Parse(const char* buffer, int length, bool& outOfMemory);
};
