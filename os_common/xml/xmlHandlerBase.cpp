#include "os_common/xml/xmlHandlerBase.h"

#include "os_common/file/fileHandler.h"
#include "os_common/xml/xmlHandlerParser.h"

namespace Xml {

XmlHandlerBase::XmlHandlerBase() : root(std::string(), std::string()) {}

XmlHandlerBase::~XmlHandlerBase() {
    root.clear();
}

void XmlHandlerBase::parse(FileManager::FileInterface* file) {
    if (file == nullptr || !file->isOpen()) {
        throw InvalidXmlFileException(__FILE__, __LINE__) << "Failed to open XML file";
    }
    XmlHandlerParser parser;
    parser.parse(file, root);
}

void XmlHandlerBase::parseString(const char* text) {
    const std::string document = text != nullptr ? std::string(text) : std::string();
    XmlHandlerParser parser;
    parser.parse(document, root);
}

void XmlHandlerBase::loadFile(const std::string& path) {
    // Byte for byte: the parser takes the encoding from the byte order mark or
    // the declaration and handles line ends itself, while a text-mode read
    // would stop at a 0x1A byte (common in UTF-16) and fold CR LF pairs.
    FileManager::FileHandler file(path.c_str(), FileManager::ModeRead | FileManager::ModeBinary);
    // A file that does not open reaches parse() unopened and is reported there.
    file.open(nullptr, -1);
    parse(&file);
    if (file.isOpen()) {
        file.close();
    }
}

XmlHandlerElement* XmlHandlerBase::getElement(const std::string& path) {
    return root.getChild(path, 0);
}

XmlHandlerElement XmlHandlerBase::getElementCopy(const std::string& path) {
    return XmlHandlerElement(*getElement(path));
}

std::string XmlHandlerBase::getAttributeValue(const std::string& path) const {
    return XmlHandlerElement::getAttributeValue(root, path);
}

std::string XmlHandlerBase::getElementValue(const std::string& path) const {
    return XmlHandlerElement::getElementValue(root, path);
}

std::string XmlHandlerBase::toString() const {
    return root.toString();
}

} // namespace Xml
