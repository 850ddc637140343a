#pragma once

#include <string>

// The one escaper of every XML file the system writes: the engine's files
// (component, selection, discovery) and the storage library's tree dump.
namespace Common {

// Appends `value` escaped so that an XML parser gives the same bytes back.
// The five markup characters become entity references. Bytes from 0x80 up
// become character references: the engine's tree keeps each character as its
// low byte, so the byte is the character's code, and the output stays plain
// ASCII whatever encoding a reader assumes. Carriage returns, and in attribute
// values also tabs and line feeds, become character references because a
// parser would otherwise normalise them. The other control characters cannot
// be written in XML 1.0 at all, not even as references; they are written as
// "?".
void AppendXmlEscaped(std::string& out, const std::string& value, bool inAttribute);

// Whether XML 1.0 cannot carry the byte in any form, not even as a reference:
// the control characters but tab, line feed and carriage return. The escaper
// writes these as "?", and readers that match what was written compare so.
bool XmlCannotCarry(unsigned char c);

// The same, as a text of its own.
std::string XmlEscaped(const std::string& value, bool inAttribute);

} // namespace Common
