// The reader of the package definition, install.xml and dependency.xml: the
// file loaded (from the input's bytes, so the encoding declaration and a
// byte order mark are the input's too) and its whole tree walked the way the
// component looks things up.

#include "fuzz/fuzzTarget.h"

#include <string>

#include "Source/ZlkXMLReader.h"

namespace fuzz_xml_package {

void walkNode(CZlkXMLReader& reader, CZlkXMLNode* node, int depth) {
    for (CZlkXMLNode* child = node->pChild; child != nullptr; child = child->pNext) {
        (void)child->GetAttributeCount();
        if (child->ppAttributes != nullptr && child->ppAttributes[0] != nullptr)
            (void)child->GetAttribute(child->ppAttributes[0]);
        (void)child->GetAttribute(u"name");
        if (child->szName != nullptr) {
            (void)reader.FindChild(node, child->szName, u"lang", u"en");
            (void)child->FindSiblingNamed(child->szName);
        }
        if (depth < 64)
            walkNode(reader, child, depth + 1);
    }
}

} // namespace fuzz_xml_package

CP_FUZZ_TARGET(xml_package) {
    const std::string path = cpfuzz::scratchFile("package.xml", data, size);
    const std::u16string wide(path.begin(), path.end());
    CZlkXMLReader reader;
    if (reader.Load(wide.c_str()) == CZlkXMLReader::LOAD_OK && reader.pRoot != nullptr) {
        fuzz_xml_package::walkNode(reader, reader.pRoot, 0);
        (void)reader.FindChild(nullptr, u"cpq_package", nullptr, nullptr);
    }
    return 0;
}
