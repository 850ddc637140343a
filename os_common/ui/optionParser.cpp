/*
 * Turns a slash-style command line into option values. OptionParser keeps the registered options,
 * and parse builds from them a short-option text and a zero-ended long-option table, then calls
 * GetOptLong::next until it returns -1, marking each returned key's option as set and storing its
 * argument. Options must be registered before parse, because the table points into their long
 * names. Arguments after "--" become operands; any other argument that is not a known option comes
 * back as '?', and parse rejects it unless it ends in '?' and '?' is registered. Operands are
 * appended across parse calls, and only clear() empties them.
 */
#include "os_common/ui/optionParser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace {

// isalpha of the "C" library, without its undefined behaviour for values
// that are not characters.
bool isLetter(std::int32_t key) {
    // The range test keeps isalpha from seeing values outside unsigned char, such as generated
    // keys above 255.
    return key >= 0 && key <= 255 && std::isalpha(static_cast<unsigned char>(key)) != 0;
}

bool isLetterKey(std::int32_t key) {
    // '?' is accepted beside letters; the scanner reports an argument like "/?" as '?', and parse
    // then sets the option registered under that key.
    return isLetter(key) || key == '?';
}

// The option letter's entry in the short-option text, or null. ':' is the
// text's own marker and never an option letter.
const char* findShort(const char* shortOptions, char letter) {
    // Without the '\0' test, strchr would match the text's terminator, so an argument "/" with
    // nothing behind it would look like a known letter.
    if (letter == '\0' || letter == ':') {
        return nullptr;
    }
    return std::strchr(shortOptions, letter);
}

} // namespace

GetOptLong::GetOptLong() : nextCharacter(1), index(0), optionCharacter(0), argument(nullptr) {}

GetOptLong::~GetOptLong() = default;

const LongOption* GetOptLong::findLong(const char* text, const LongOption* longOptions) const {
    // Names are matched whole after the slash, with no abbreviation and no "=value" form. A text
    // of two characters or fewer is never a long option, so "/x" always goes to the letter path.
    if (std::strlen(text) <= 2 || text[0] != '/') {
        return nullptr;
    }
    for (const LongOption* entry = longOptions; entry->name != nullptr; ++entry) {
        if (std::strcmp(text + 1, entry->name) == 0) {
            return entry;
        }
    }
    return nullptr;
}

bool GetOptLong::looksLikeOption(const char* text, const char* shortOptions,
                                 const LongOption* longOptions) const {
    if (text[0] == '/' && findShort(shortOptions, text[1]) != nullptr) {
        return true;
    }
    return findLong(text, longOptions) != nullptr;
}

std::int32_t GetOptLong::next(std::int32_t argumentCount, const char* const* arguments,
                              const char* shortOptions, const LongOption* longOptions) {
    argument = nullptr;
    optionCharacter = 0;
    if (index == 0) {
        index = 1;
    }
    if (index >= argumentCount || arguments == nullptr || shortOptions == nullptr ||
        longOptions == nullptr || arguments[index] == nullptr) {
        nextCharacter = 1;
        return -1;
    }
    const char* text = arguments[index];
    // The "--" itself is consumed, so index then points at the first operand.
    if (std::strcmp(text, "--") == 0) {
        ++index;
        nextCharacter = 1;
        return -1;
    }
    const bool nextExists = index + 1 < argumentCount && arguments[index + 1] != nullptr;

    if (const LongOption* entry = findLong(text, longOptions)) {
        nextCharacter = 1;
        // A required argument is the next argument whatever it looks like; when there is none,
        // argument stays null and parse reports it missing.
        if (entry->hasArg == OptionParser::RequiredArgument) {
            if (nextExists) {
                ++index;
                argument = arguments[index];
            }
        } else if (entry->hasArg == OptionParser::OptionalArgument) {
            // An optional argument is taken only if the next argument is not itself an option,
            // e.g. "/list /v" with v registered leaves /v to be scanned.
            if (nextExists && !looksLikeOption(arguments[index + 1], shortOptions, longOptions)) {
                ++index;
                argument = arguments[index];
            }
        }
        ++index;
        return entry->val;
    }

    const std::int32_t length = static_cast<std::int32_t>(std::strlen(text));
    // nextCharacter indexes into the current argument: inside a group like "/ab" it is 1 for a and
    // 2 for b, and index stays put until the group's last letter.
    if (text[0] == '/' && length > 1 && nextCharacter > 0 && nextCharacter < length) {
        const char letter = text[nextCharacter];
        if (const char* entry = findShort(shortOptions, letter)) {
            const bool more = nextCharacter + 1 < length;
            // entry points at the letter inside the short-option text, so entry[1] and entry[2]
            // are its ":" or "::" markers.
            if (entry[1] != ':') {
                if (more) {
                    // The next call reads the next letter behind the same slash.
                    ++nextCharacter;
                } else {
                    nextCharacter = 1;
                    ++index;
                }
                return static_cast<unsigned char>(letter);
            }
            // Letters after an argument-taking letter are its argument, e.g. "/ofile" gives o with
            // argument "file", pointing into the same text.
            if (more) {
                argument = text + nextCharacter + 1;
            } else if (nextExists) {
                const bool optional = entry[2] == ':';
                // A required argument takes the next argument unconditionally, an optional one
                // only when that argument does not look like an option; with neither, argument
                // stays null.
                if (!optional ||
                    !looksLikeOption(arguments[index + 1], shortOptions, longOptions)) {
                    ++index;
                    argument = arguments[index];
                }
            }
            nextCharacter = 1;
            ++index;
            return static_cast<unsigned char>(letter);
        }
    }

    // Not an option that is known: remember which character it was.
    std::int32_t first = 0;
    // Leading slashes are skipped so the reported character is the first one after them; an
    // argument made only of slashes reports its first character.
    while (first < length && text[first] == '/') {
        ++first;
    }
    if (first >= length) {
        optionCharacter = static_cast<unsigned char>(text[0]);
    } else {
        // nextCharacter counts from 1 after one slash, so this maps it onto the text: for "/abz"
        // with z unknown, the third call has nextCharacter 3, first 1 and position 3, giving 'z';
        // a plain word like "file" gives 'f'.
        const std::int32_t position = first + nextCharacter - 1;
        optionCharacter =
            static_cast<unsigned char>(position < length ? text[position] : text[first]);
    }
    nextCharacter = 1;
    ++index;
    return '?';
}

OptionParser::OptionParser() : keyCounter(0) {}

OptionParser::~OptionParser() = default;

std::string OptionParser::displayText(const Option& option) {
    std::string text;
    // Letter keys show as "/v", and a long name starting with that letter is folded in: key v with
    // "verbose" gives "  /v[erbose]", otherwise "  /v, /name". Generated keys show only the long
    // name, indented to line up under "/v, /".
    if (isLetterKey(option.key)) {
        text = "  /";
        text += static_cast<char>(option.key);
        if (!option.longName.empty()) {
            if (option.longName[0] == static_cast<char>(option.key)) {
                text += "[" + option.longName.substr(1) + "]";
            } else {
                text += ", /" + option.longName;
            }
        }
    } else {
        text = "      /" + option.longName;
    }
    if (option.argumentKind == RequiredArgument) {
        text += " <ARG>";
    } else if (option.argumentKind == OptionalArgument) {
        text += " [ARG]";
    }
    return text;
}

std::string OptionParser::toString() const {
    std::string text;
    if (!header.empty()) {
        text += header + "\n";
    }
    // The column is measured over every option, including those without help, so all lines line
    // up; each display text is padded to that width plus two, e.g. 14 when the longest is 12.
    std::size_t width = 0;
    for (const Option& option : options) {
        width = std::max(width, displayText(option).size());
    }
    for (const Option& option : options) {
        if (option.help.empty()) {
            continue;
        }
        std::string display = displayText(option);
        display.resize(width + 2, ' ');
        text += display + option.help + "\n";
    }
    return text;
}

void OptionParser::clear() {
    options.clear();
    operands.clear();
    keyCounter = 0;
}

void OptionParser::checkLongName(const std::string& name) const {
    if (name.empty()) {
        throw InvalidOptionException(__FILE__, __LINE__) << "Empty Option: " << name << "\n";
    }
    // A long name must start with a letter and continue with letters, '-' or '_'; digits are
    // rejected.
    bool valid = isLetter(static_cast<unsigned char>(name[0]));
    for (std::size_t i = 1; valid && i < name.size(); ++i) {
        const char c = name[i];
        valid = isLetter(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    }
    if (!valid) {
        throw InvalidOptionException(__FILE__, __LINE__) << "Option: " << name << "\n";
    }
    if (findLongName(name) >= 0) {
        throw DuplicateOptionException(__FILE__, __LINE__) << "Option: " << name << "\n";
    }
}

void OptionParser::addOption(std::int32_t key, const std::string& longName,
                             std::int32_t argumentKind, const std::string& help) {
    if (!isLetterKey(key)) {
        throw InvalidOptionException(__FILE__, __LINE__)
            << "Option: " << static_cast<char>(key) << "\n";
    }
    if (findKey(key) >= 0) {
        throw DuplicateOptionException(__FILE__, __LINE__)
            << "Option: " << static_cast<char>(key) << "\n";
    }
    if (!longName.empty()) {
        checkLongName(longName);
    }
    options.push_back(Option{key, longName, help, argumentKind, std::string(), false});
}

void OptionParser::addOption(const std::string& longName, std::int32_t argumentKind,
                             const std::string& help) {
    checkLongName(longName);
    // The counter skips letters, values below 1 and the characters ":?W_-", so a generated key
    // never equals a letter key, '?' or -1. Starting from 0, the first long-only option gets key
    // 1.
    do {
        ++keyCounter;
    } while (isLetter(keyCounter) || keyCounter < 1 ||
             (keyCounter <= 255 && std::strchr(":?W_-", keyCounter) != nullptr));
    options.push_back(Option{keyCounter, longName, help, argumentKind, std::string(), false});
}

bool OptionParser::isSet(const std::string& longName) const {
    // An empty name would match the first option that has no long name, so it is answered false up
    // front; getValue guards the same way.
    if (longName.empty()) {
        return false;
    }
    const std::int32_t found = findLongName(longName);
    return found >= 0 && options[found].set;
}

bool OptionParser::isSet(std::int32_t key) const {
    const std::int32_t found = findKey(key);
    return found >= 0 && options[found].set;
}

std::string OptionParser::getValue(const std::string& longName) const {
    const std::int32_t found = longName.empty() ? -1 : findLongName(longName);
    if (found < 0) {
        throw InvalidOptionException(__FILE__, __LINE__)
            << "Unknown/unregistered option <" << longName << ">";
    }
    return options[found].value;
}

std::string OptionParser::getValue(std::int32_t key) const {
    const std::int32_t found = findKey(key);
    if (found < 0) {
        throw InvalidOptionException(__FILE__, __LINE__)
            << "Unknown/unregistered short option <" << static_cast<char>(key) << ">";
    }
    return options[found].value;
}

std::vector<std::string> OptionParser::getOperands() const {
    return operands;
}

std::int32_t OptionParser::findKey(std::int32_t key) const {
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].key == key) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::int32_t OptionParser::findLongName(const std::string& name) const {
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].longName == name) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::string OptionParser::getShortOptions() const {
    std::string text;
    for (const Option& option : options) {
        // Only letter keys go into the short-option text, and '?' and generated keys are reachable
        // only through the long table. E.g. v with no argument, o required and l optional give
        // "vo:l::".
        if (!isLetter(option.key)) {
            continue;
        }
        text += static_cast<char>(option.key);
        if (option.argumentKind == RequiredArgument) {
            text += ":";
        } else if (option.argumentKind == OptionalArgument) {
            text += "::";
        }
    }
    return text;
}

void OptionParser::parse(std::int32_t argumentCount, const char* const* arguments) {
    // Values and flags are reset so a second parse starts fresh; operands are not.
    for (Option& option : options) {
        option.value.clear();
        option.set = false;
    }
    std::vector<LongOption> longOptions;
    try {
        for (const Option& option : options) {
            if (!option.longName.empty()) {
                // The table holds c_str pointers into the options' long names, so options must not
                // change while scanning; val carries the key that next returns.
                longOptions.push_back(
                    LongOption{option.longName.c_str(), option.argumentKind, nullptr, option.key});
            }
        }
        longOptions.push_back(LongOption{nullptr, 0, nullptr, 0});
    } catch (const std::bad_alloc&) {
        throw FailedParseException(__FILE__, __LINE__)
            << "Failed to allocate memory for longopts\n";
    }
    const std::string shortOptions = getShortOptions();

    GetOptLong scanner;
    for (;;) {
        std::int32_t result =
            scanner.next(argumentCount, arguments, shortOptions.c_str(), longOptions.data());
        if (result == -1) {
            // Operands start at the scanner's index, which after "--" is past it; a null argument
            // becomes an empty operand.
            for (std::int32_t i = std::max(scanner.index, 1);
                 arguments != nullptr && i < argumentCount; ++i) {
                operands.push_back(arguments[i] != nullptr ? arguments[i] : "");
            }
            return;
        }
        // current is the argument just before the scanner's index, which after a finished option
        // is the last one it consumed; it serves the messages and the '?' test.
        const std::int32_t consumed = scanner.index - 1;
        const std::string current =
            consumed >= 0 && consumed < argumentCount && arguments[consumed] != nullptr
                ? std::string(arguments[consumed])
                : std::string();
        if (result == '?') {
            // An unknown option passes only when its argument ends in '?', e.g. "/?", and it still
            // needs an option registered under key '?' to pass findKey.
            if (current.empty() || current.back() != '?') {
                throw FailedParseException(__FILE__, __LINE__)
                    << "Unknown/Unexpected Option(s) at: " << current;
            }
        }
        const std::int32_t found = findKey(result);
        if (found < 0) {
            throw FailedParseException(__FILE__, __LINE__)
                << "Unknown/Unexpected Option(s) at: " << current;
        }
        Option& option = options[found];
        option.set = true;
        // A repeated option keeps the last value. An optional argument that was not given leaves
        // the value empty while the option still counts as set.
        if (option.argumentKind != NoArgument) {
            if (scanner.argument != nullptr) {
                option.value = scanner.argument;
            } else if (option.argumentKind == RequiredArgument) {
                throw FailedParseException(__FILE__, __LINE__)
                    << "Missing option argument at: " << current;
            }
        }
    }
}
