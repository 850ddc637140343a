/*
 * Turns an INF file's bytes into UTF-16 text, joins physical lines into logical ones and parses
 * those into sections of key and field lines. parseInf first collects every section, merging
 * repeats into the first of that name, then builds a map from the Strings section and substitutes
 * %name% references everywhere else. Names, keys and string lookups compare ASCII letters without
 * case. iniSectionNames reuses the line splitter but only gathers header names.
 */
#include "sim/InfReader.h"

#include <map>

namespace sim {

namespace {

// Only ASCII letters fold; other characters compare as they are.
char16_t infReaderUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

std::u16string upperText(std::u16string s) {
    for (auto& c : s)
        c = infReaderUpper(c);
    return s;
}

bool blank(char16_t c) {
    // Carriage return counts as blank so CRLF line ends trim away.
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\f' || c == u'\v';
}

std::u16string trim(const std::u16string& s) {
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// The logical lines of the text: comments removed, continuations joined.
// Each carries the number of its first physical line.
std::vector<std::pair<int, std::u16string>> logicalLines(const std::u16string& text) {
    std::vector<std::pair<int, std::u16string>> out;
    std::u16string current;
    int number = 0, first = 0;
    bool continuing = false;
    size_t pos = 0;
    // The loop also runs at pos equal to the size, so a last line without a newline is read.
    while (pos <= text.size()) {
        size_t end = text.find(u'\n', pos);
        if (end == std::u16string::npos)
            end = text.size();
        std::u16string raw = text.substr(pos, end - pos);
        ++number;
        // Cut the comment: a ";" outside quotes.
        bool quoted = false;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == u'"')
                quoted = !quoted;
            else if (raw[i] == u';' && !quoted) {
                raw.resize(i);
                break;
            }
        }
        raw = trim(raw);
        if (!continuing)
            first = number;
        // A "\" at the end joins the next line.
        if (!raw.empty() && raw.back() == u'\\') {
            raw.pop_back();
            current += raw;
            continuing = true;
        } else {
            current += raw;
            continuing = false;
            if (!trim(current).empty())
                out.emplace_back(first, current);
            current.clear();
        }
        pos = end + 1;
    }
    // Lines empty after trimming are never output, so callers may read raw[0].
    if (!trim(current).empty())
        out.emplace_back(first, current);
    return out;
}

InfLine parseLine(const std::u16string& text) {
    InfLine line;
    std::vector<std::u16string> parts;
    std::u16string field;
    bool quoted = false, keySeen = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // Quotes are dropped, and a doubled quote inside quotes gives one quote. Example: Key =
        // "a,b", c gives key Key and fields a,b and c. Only the first unquoted "=" splits off the
        // key.
        if (c == u'"') {
            if (quoted && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (!quoted && c == u'=' && !keySeen) {
            line.hasKey = true;
            line.key = trim(field);
            field.clear();
            keySeen = true;
        } else if (!quoted && c == u',') {
            parts.push_back(trim(field));
            field.clear();
        } else {
            field += c;
        }
    }
    parts.push_back(trim(field));
    // A line "key =" has no fields; "a" alone has one.
    if (line.hasKey && parts.size() == 1 && parts[0].empty())
        parts.clear();
    line.fields = parts;
    return line;
}

std::u16string substitute(const std::u16string& text,
                          const std::map<std::u16string, std::u16string>& strings) {
    std::u16string out;
    size_t i = 0;
    // An unknown %name% stays as written, and a "%" without a closing one is copied with the rest.
    // Example: with Disk = "Setup", "%disk%.inf" becomes "Setup.inf"; replaced text is not scanned
    // again.
    while (i < text.size()) {
        size_t open = text.find(u'%', i);
        if (open == std::u16string::npos) {
            out.append(text, i, std::u16string::npos);
            break;
        }
        out.append(text, i, open - i);
        size_t close = text.find(u'%', open + 1);
        if (close == std::u16string::npos) {
            out.append(text, open, std::u16string::npos);
            break;
        }
        std::u16string name = text.substr(open + 1, close - open - 1);
        if (name.empty()) {
            out += u'%'; // "%%" stands for one percent sign
        } else {
            auto it = strings.find(upperText(name));
            out += it != strings.end() ? it->second : text.substr(open, close - open + 1);
        }
        i = close + 1;
    }
    return out;
}

} // namespace

bool equalNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (infReaderUpper(a[i]) != infReaderUpper(b[i]))
            return false;
    return true;
}

const InfSection* InfDocument::find(const std::u16string& name) const {
    for (const auto& s : sections)
        if (equalNoCase(s.name, name))
            return &s;
    return nullptr;
}

std::u16string infText(const std::string& bytes) {
    std::u16string out;
    // With the UTF-16LE mark, each byte pair becomes one unit, low byte first; an odd last byte is
    // dropped.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8));
        return out;
    }
    size_t i = 0;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        i = 3;
    // UTF-8 sequences of one to three bytes decode, each continuation byte giving its low six
    // bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. A four-byte lead, a stray byte or a sequence
    // cut off at the end becomes U+FFFD for that one byte.
    while (i < bytes.size()) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += b;
            ++i;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < bytes.size()) {
            out += static_cast<char16_t>(((b & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
            i += 2;
        } else if ((b & 0xF0) == 0xE0 && i + 2 < bytes.size()) {
            out += static_cast<char16_t>(((b & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) |
                                         (bytes[i + 2] & 0x3F));
            i += 3;
        } else {
            out += u'\xFFFD';
            ++i;
        }
    }
    return out;
}

bool parseInf(const std::u16string& text, InfDocument& document, int& errorLine) {
    document.sections.clear();
    InfSection* current = nullptr;
    for (const auto& [number, raw] : logicalLines(text)) {
        // A header without "]" ends the parse with errorLine set; text after "]" is ignored, and a
        // repeated name in any case appends to the section first seen.
        if (raw[0] == u'[') {
            size_t close = raw.find(u']');
            if (close == std::u16string::npos) {
                errorLine = number;
                return false;
            }
            std::u16string name = trim(raw.substr(1, close - 1));
            current = nullptr;
            for (auto& s : document.sections)
                if (equalNoCase(s.name, name))
                    current = &s;
            if (!current) {
                document.sections.push_back(InfSection{name, {}});
                current = &document.sections.back();
            }
            continue;
        }
        if (!current)
            continue; // lines before the first section belong to none
        current->lines.push_back(parseLine(raw));
    }
    std::map<std::u16string, std::u16string> strings;
    // Strings entries need a key and a field; a later key overwrites an earlier one of any case.
    // The Strings section itself is not substituted.
    if (const InfSection* s = document.find(u"Strings"))
        for (const auto& l : s->lines)
            if (l.hasKey && !l.fields.empty())
                strings[upperText(l.key)] = l.fields[0];
    for (auto& s : document.sections) {
        if (equalNoCase(s.name, u"Strings"))
            continue;
        for (auto& l : s.lines) {
            l.key = substitute(l.key, strings);
            for (auto& f : l.fields)
                f = substitute(f, strings);
        }
    }
    return true;
}

std::vector<std::u16string> iniSectionNames(const std::u16string& text) {
    std::vector<std::u16string> names;
    for (const auto& [number, raw] : logicalLines(text)) {
        (void)number;
        // Unlike parseInf, an unclosed header is taken here, its name running to the line's end; a
        // repeated name keeps its first spelling.
        if (raw[0] != u'[')
            continue;
        size_t close = raw.find(u']');
        std::u16string name =
            trim(raw.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
        bool seen = false;
        for (const auto& n : names)
            seen = seen || equalNoCase(n, name);
        if (!seen)
            names.push_back(name);
    }
    return names;
}

} // namespace sim
