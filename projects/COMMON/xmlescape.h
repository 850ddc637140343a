#pragma once

#include <string>

// The one escaper of every XML file the system writes: the engine's files
// (component, selection, discovery) and the storage library's tree dump.
namespace Common {

// Appends `value` escaped so that an XML parser gives the same characters
// back. The value is the engine's narrow text, read by the rule of
// platform/WideText.h (UTF-8 where well formed, another byte the character
// of its value): the engine reads XML characters into UTF-8, so a text it
// read comes back byte for byte and a device's byte that is no UTF-8 comes
// back as its character. The five markup characters become entity
// references; characters from U+0080 up become character references, so the
// output stays plain ASCII whatever encoding a reader assumes. Carriage
// returns, and in attribute values also tabs and line feeds, become
// character references because a parser would otherwise normalise them. The
// characters XML 1.0 cannot carry at all, not even as references, are
// written as "?".
void AppendXmlEscaped(std::string& out, const std::string& value, bool inAttribute);

// Whether XML 1.0 cannot carry the character in any form, not even as a
// reference: the control characters but tab, line feed and carriage return,
// and U+FFFE and U+FFFF. The escaper writes these as "?".
bool XmlCannotCarry(char32_t c);

// The same, as a text of its own.
std::string XmlEscaped(const std::string& value, bool inAttribute);

} // namespace Common
