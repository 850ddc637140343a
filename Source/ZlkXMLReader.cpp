#include "Source/ZlkXMLReader.h"

#include "Source/Str.h"
#include "platform/Files.h"
#include "platform/HostPath.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <new>
#include <string>
#include <vector>

static_assert(sizeof(XML_Char) == sizeof(char16_t), "expat must be built with 16-bit characters");

namespace {

char16_t* CopyText(const char16_t* text, size_t length) {
    char16_t* copy = new char16_t[length + 1];
    if (length)
        std::copy(text, text + length, copy);
    copy[length] = 0;
    return copy;
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

bool SameName(const char16_t* a, const char16_t* b) {
    if (!a || !b)
        return false;
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// A child is linked directly after the parent's first child, so children
// stand in the list as the first one, then the others from the last back.
void AddChild(CZlkXMLNode* parent, CZlkXMLNode* child) {
    child->pParent = parent;
    if (!parent->pChild) {
        parent->pChild = child;
    } else {
        child->pNext = parent->pChild->pNext;
        parent->pChild->pNext = child;
    }
}

struct ParseContext {
    CZlkXMLNode* current = nullptr;
    bool collectText = true;
    bool inCdata = false;
    CZlkXMLNode* currentText = nullptr; // the last "#TEXT" node created
    bool textPending = false;           // no text node yet since the last start tag
    CZlkXMLNode* looseText = nullptr;   // a text node that found no place in the tree; owned
    std::u16string heldBlanks;          // blank pieces inside a text, kept if more text follows
    bool outOfMemory = false;
    // The text being joined from pieces and the node it belongs to. Joined
    // here and handed to the node once it is whole: a text that arrives in
    // very many pieces (a long text, or entities that expand to one) is then
    // joined in linear rather than quadratic time.
    CZlkXMLNode* joinNode = nullptr;
    std::u16string joinText;
};

// Gives the joined text to its node.
void FlushText(ParseContext* ctx) {
    if (!ctx->joinNode)
        return;
    CZlkXMLNode* node = ctx->joinNode;
    ctx->joinNode = nullptr;
    node->SetText(ctx->joinText.data(), static_cast<int>(ctx->joinText.size()));
    ctx->joinText.clear();
}

// Appends a piece to a node's text (through the join buffer).
void JoinText(ParseContext* ctx, CZlkXMLNode* node, const char16_t* piece, size_t length) {
    if (ctx->joinNode != node) {
        FlushText(ctx);
        ctx->joinText.assign(node->szText ? node->szText : u"");
        ctx->joinNode = node;
    }
    ctx->joinText.append(piece, length);
}

const char16_t* U(const XML_Char* s) {
    return reinterpret_cast<const char16_t*>(s);
}

void XMLCALL OnStartElement(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* ctx = static_cast<ParseContext*>(data);
    if (ctx->outOfMemory)
        return;
    try {
        ctx->collectText = true;
        ctx->textPending = true;
        ctx->heldBlanks.clear();
        auto* node = new CZlkXMLNode(U(name), reinterpret_cast<const char16_t* const*>(atts), 0);
        AddChild(ctx->current, node);
        ctx->current = node;
    } catch (const std::bad_alloc&) {
        ctx->outOfMemory = true;
    }
}

void XMLCALL OnEndElement(void* data, const XML_Char*) {
    auto* ctx = static_cast<ParseContext*>(data);
    if (ctx->outOfMemory)
        return;
    if (ctx->current->pParent)
        ctx->current = ctx->current->pParent;
    // Text that follows a child element is not the child's text.
    ctx->currentText = nullptr;
    ctx->heldBlanks.clear();
}

void XMLCALL OnStartCdata(void* data) {
    auto* ctx = static_cast<ParseContext*>(data);
    if (ctx->outOfMemory)
        return;
    try {
        ctx->collectText = true;
        ctx->inCdata = true;
        auto* node = new CZlkXMLNode(u"#CDATA", nullptr, 1);
        AddChild(ctx->current, node);
        ctx->current = node;
    } catch (const std::bad_alloc&) {
        ctx->outOfMemory = true;
    }
}

void XMLCALL OnEndCdata(void* data) {
    auto* ctx = static_cast<ParseContext*>(data);
    if (ctx->outOfMemory)
        return;
    ctx->collectText = false;
    ctx->inCdata = false;
    if (ctx->current->pParent)
        ctx->current = ctx->current->pParent;
}

void XMLCALL OnCharacterData(void* data, const XML_Char* piece, int length) {
    auto* ctx = static_cast<ParseContext*>(data);
    if (ctx->outOfMemory || length <= 0)
        return;
    const char16_t* s = U(piece);
    try {
        if (ctx->inCdata) {
            JoinText(ctx, ctx->current, s, static_cast<size_t>(length));
            return;
        }
        if (!ctx->collectText)
            return;
        if (ctx->textPending) {
            // Text that begins with a blank is layout between elements.
            if (IsBlank(s[0])) {
                ctx->collectText = false;
                return;
            }
            auto* node = new CZlkXMLNode(u"#TEXT", nullptr, 1);
            node->SetText(s, length);
            if (!ctx->current->pChild) {
                AddChild(ctx->current, node);
            } else {
                if (ctx->joinNode == ctx->looseText)
                    ctx->joinNode = nullptr; // nothing reads a loose text
                delete ctx->looseText;
                ctx->looseText = node;
            }
            ctx->currentText = node;
            ctx->textPending = false;
            ctx->heldBlanks.clear();
            return;
        }
        if (!ctx->currentText)
            return;
        // Expat hands a text over in pieces (at line ends and entity
        // references). A blank piece is held back: kept when more text
        // follows ("A &amp; B"), dropped when it only ends the text.
        if (std::all_of(s, s + length, IsBlank)) {
            ctx->heldBlanks.append(s, static_cast<size_t>(length));
            return;
        }
        if (!ctx->heldBlanks.empty()) {
            JoinText(ctx, ctx->currentText, ctx->heldBlanks.data(), ctx->heldBlanks.size());
            ctx->heldBlanks.clear();
        }
        JoinText(ctx, ctx->currentText, s, static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        ctx->outOfMemory = true;
    }
}

} // namespace

CZlkXMLNode::CZlkXMLNode(const char16_t* name, const char16_t* const* attributes, int type)
    : nType(-1), szName(nullptr), ppAttributes(nullptr), szText(nullptr), pNext(nullptr),
      pChild(nullptr), pParent(nullptr) {
    szName = CopyText(name ? name : u"", StrLen16(name));
    try {
        SetAttributes(attributes);
    } catch (...) {
        delete[] szName;
        throw;
    }
    nType = type;
}

CZlkXMLNode::~CZlkXMLNode() {
    // The nodes below and after this one are deleted without recursion, so
    // that neither a deep tree nor a long sibling list can exhaust the stack:
    // one work list, linked through pNext, into which each node's children
    // are spliced before it is deleted.
    CZlkXMLNode* list = pChild;
    if (!list) {
        list = pNext;
    } else {
        CZlkXMLNode* tail = list;
        while (tail->pNext)
            tail = tail->pNext;
        tail->pNext = pNext;
    }
    pChild = pNext = nullptr;
    while (list) {
        CZlkXMLNode* n = list;
        list = n->pNext;
        if (n->pChild) {
            CZlkXMLNode* tail = n->pChild;
            while (tail->pNext)
                tail = tail->pNext;
            tail->pNext = list;
            list = n->pChild;
        }
        n->pChild = n->pNext = nullptr;
        delete n;
    }
    delete[] szText;
    FreeAttributes();
    delete[] szName;
}

void CZlkXMLNode::FreeAttributes() {
    if (ppAttributes) {
        for (char16_t** p = ppAttributes; *p; ++p)
            delete[] * p;
        delete[] ppAttributes;
        ppAttributes = nullptr;
    }
}

const char16_t* CZlkXMLNode::GetAttribute(const char16_t* name) const {
    if (!ppAttributes || !name)
        return nullptr;
    for (char16_t** p = ppAttributes; p[0] && p[1]; p += 2)
        if (SameName(p[0], name))
            return p[1];
    return nullptr;
}

int CZlkXMLNode::GetAttributeCount() const {
    int n = 0;
    if (ppAttributes)
        for (char16_t** p = ppAttributes; p[0] && p[1]; p += 2)
            ++n;
    return n;
}

CZlkXMLNode* CZlkXMLNode::FindChildNamed(const char16_t* name) const {
    if (!pChild)
        return nullptr;
    if (SameName(pChild->szName, name))
        return pChild;
    return pChild->FindSiblingNamed(name);
}

CZlkXMLNode* CZlkXMLNode::FindSiblingNamed(const char16_t* name) const {
    for (CZlkXMLNode* n = pNext; n; n = n->pNext)
        if (SameName(n->szName, name))
            return n;
    return nullptr;
}

void CZlkXMLNode::SetText(const char16_t* text, int length) {
    char16_t* copy =
        CopyText(text ? text : u"", text && length > 0 ? static_cast<size_t>(length) : 0);
    delete[] szText;
    szText = copy;
}

void CZlkXMLNode::AppendText(const char16_t* text, int length) {
    if (!text || length <= 0)
        return;
    const size_t old = StrLen16(szText);
    char16_t* joined = new char16_t[old + static_cast<size_t>(length) + 1];
    if (old)
        std::copy(szText, szText + old, joined);
    std::copy(text, text + length, joined + old);
    joined[old + static_cast<size_t>(length)] = 0;
    delete[] szText;
    szText = joined;
}

void CZlkXMLNode::SetAttributes(const char16_t* const* list) {
    size_t count = 0;
    if (list)
        while (list[count])
            ++count;
    char16_t** copy = nullptr;
    if (count) {
        copy = new char16_t*[count + 1]();
        try {
            for (size_t i = 0; i < count; ++i)
                copy[i] = CopyText(list[i], StrLen16(list[i]));
        } catch (...) {
            for (size_t i = 0; i < count; ++i)
                delete[] copy[i];
            delete[] copy;
            throw;
        }
    }
    FreeAttributes();
    ppAttributes = copy;
}

CZlkXMLReader::CZlkXMLReader() : pRoot(nullptr), szEncoding(nullptr), bLoaded(0) {
    Reset();
}

CZlkXMLReader::~CZlkXMLReader() {
    Release();
}

void CZlkXMLReader::Reset() {
    if (pRoot || bLoaded)
        Release();
    try {
        pRoot = new CZlkXMLNode(u"#DOCROOT", nullptr, 0);
    } catch (const std::bad_alloc&) {
        pRoot = nullptr;
    }
}

void CZlkXMLReader::Release() {
    delete pRoot;
    pRoot = nullptr;
    delete[] szEncoding;
    szEncoding = nullptr;
    bLoaded = 0;
}

int CZlkXMLReader::Load(const char16_t* fileName) {
    Reset();
    if (!pRoot)
        return LOAD_NO_MEMORY;
    if (!fileName || !*fileName)
        return LOAD_CANNOT_OPEN;
    try {
        const auto path = platform::hostPath(fileName);
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            return LOAD_CANNOT_OPEN;
        std::ifstream in;
        if (!platform::openStream(in, path, std::ios::binary))
            return LOAD_CANNOT_OPEN;
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        // The document is parsed in one piece, whose length expat takes as an int.
        if (size < 0 || size > INT_MAX)
            return LOAD_CANNOT_READ;
        in.seekg(0, std::ios::beg);
        std::vector<char> buffer(static_cast<size_t>(size) + 1);
        if (size > 0 && !in.read(buffer.data(), size))
            return LOAD_CANNOT_READ;
        bool outOfMemory = false;
        bool ok = Parse(buffer.data(), static_cast<int>(size), outOfMemory);
        if (outOfMemory)
            return LOAD_NO_MEMORY;
        if (!ok)
            return LOAD_NOT_WELL_FORMED;
        bLoaded = 1;
        return LOAD_OK;
    } catch (const std::bad_alloc&) {
        return LOAD_NO_MEMORY;
    }
}

bool CZlkXMLReader::Parse(const char* buffer, int length, bool& outOfMemory) {
    XML_Parser parser = XML_ParserCreate(reinterpret_cast<const XML_Char*>(szEncoding));
    if (!parser) {
        outOfMemory = true;
        return false;
    }
    ParseContext ctx;
    ctx.current = pRoot;
    XML_SetUserData(parser, &ctx);
    XML_SetElementHandler(parser, OnStartElement, OnEndElement);
    XML_SetCharacterDataHandler(parser, OnCharacterData);
    XML_SetCdataSectionHandler(parser, OnStartCdata, OnEndCdata);
    const bool ok = XML_Parse(parser, buffer, length, 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (ctx.joinNode == ctx.looseText)
        ctx.joinNode = nullptr;
    if (!ctx.outOfMemory) {
        try {
            FlushText(&ctx);
        } catch (const std::bad_alloc&) {
            ctx.outOfMemory = true;
        }
    }
    delete ctx.looseText;
    outOfMemory = ctx.outOfMemory;
    return ok && !ctx.outOfMemory;
}

CZlkXMLNode* CZlkXMLReader::FindChild(CZlkXMLNode* parent, const char16_t* name,
                                      const char16_t* attrName, const char16_t* attrValue) const {
    if (!bLoaded)
        return nullptr;
    if (!parent)
        parent = pRoot;
    if (!parent)
        return nullptr;
    for (CZlkXMLNode* child = parent->pChild; child; child = child->pNext) {
        if (!SameName(child->szName, name))
            continue;
        if (!attrName || !attrValue)
            return child;
        const char16_t* value = child->GetAttribute(attrName);
        if (value && CompareNoCase(value, attrValue) == 0)
            return child;
    }
    return nullptr;
}
