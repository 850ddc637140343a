#pragma once

// The simulated machine's reader of INF files: sections, "key = fields"
// lines, quoted fields, ";" comments, line continuations and %strings%
// from the "Strings" section.

#include <string>
#include <vector>

namespace sim {

struct InfLine {
    bool hasKey = false;
    std::u16string key;
    std::vector<std::u16string> fields; // the fields after the key, from field 1
};

struct InfSection {
    std::u16string name;
    std::vector<InfLine> lines;
};

struct InfDocument {
    std::vector<InfSection> sections; // in file order; repeated names merged
    // The section of that name (any case), or null.
    const InfSection* find(const std::u16string& name) const;
};

// Text of an INF file: UTF-16LE with its byte-order mark, else UTF-8 (ASCII).
std::u16string infText(const std::string& bytes);

// Parses an INF file's text. False, with the line number in errorLine, when a
// section header is not closed.
bool parseInf(const std::u16string& text, InfDocument& document, int& errorLine);

// The section names as an INI reader sees them: every "[name]" in file
// order, repeated names once.
std::vector<std::u16string> iniSectionNames(const std::u16string& text);

// ASCII case-insensitive equality, as section names and keys compare.
bool equalNoCase(const std::u16string& a, const std::u16string& b);

} // namespace sim
