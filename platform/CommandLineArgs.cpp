#include "platform/CommandLineArgs.h"

namespace platform {

namespace {

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

} // namespace

std::vector<std::u16string> splitCommandLine(const std::u16string& commandLine) {
    std::vector<std::u16string> arguments;
    const std::size_t size = commandLine.size();
    std::size_t i = 0;
    if (size == 0) {
        return arguments;
    }

    // The program: no escapes, a quote only at its start.
    std::u16string program;
    if (commandLine[0] == u'"') {
        i = 1;
        while (i < size && commandLine[i] != u'"') {
            program += commandLine[i++];
        }
        if (i < size) {
            ++i; // the closing quote
        }
    } else {
        while (i < size && !isBlank(commandLine[i])) {
            program += commandLine[i++];
        }
    }
    arguments.push_back(program);

    for (;;) {
        while (i < size && isBlank(commandLine[i])) {
            ++i;
        }
        if (i >= size) {
            break;
        }
        std::u16string argument;
        // The quotes counted in the current run: 1 inside a quoted part; a
        // third quote (the second inside a quoted part) gives a literal one
        // and ends the part; a run that stops at two has opened and closed
        // an empty part.
        int quotes = 0;
        while (i < size && (quotes != 0 || !isBlank(commandLine[i]))) {
            const char16_t c = commandLine[i];
            if (c == u'\\') {
                std::size_t count = 0;
                while (i < size && commandLine[i] == u'\\') {
                    ++count;
                    ++i;
                }
                if (i < size && commandLine[i] == u'"') {
                    argument.append(count / 2, u'\\');
                    if (count % 2 == 1) {
                        argument += u'"';
                        ++i;
                    }
                    // An even count leaves the quote to the next round.
                } else {
                    argument.append(count, u'\\');
                }
            } else if (c == u'"') {
                if (++quotes == 3) {
                    argument += u'"';
                    quotes = 0;
                }
                ++i;
                if (quotes == 2 && (i >= size || commandLine[i] != u'"')) {
                    quotes = 0;
                }
            } else {
                argument += c;
                ++i;
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

std::u16string joinCommandLine(const std::vector<std::u16string>& arguments) {
    std::u16string line;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::u16string& argument = arguments[index];
        if (index > 0) {
            line += u' ';
        }
        const bool needsQuotes =
            argument.empty() || argument.find_first_of(u" \t\"") != std::u16string::npos;
        if (index == 0) {
            // The program is taken up to the first blank, or between quotes
            // without any escape.
            if (argument.find_first_of(u" \t") != std::u16string::npos || argument.empty()) {
                line += u'"' + argument + u'"';
            } else {
                line += argument;
            }
            continue;
        }
        if (!needsQuotes) {
            line += argument;
            continue;
        }
        line += u'"';
        std::size_t backslashes = 0;
        for (const char16_t c : argument) {
            if (c == u'\\') {
                ++backslashes;
                continue;
            }
            if (c == u'"') {
                // n backslashes before a quote: 2n + 1 of them and the quote.
                line.append(2 * backslashes + 1, u'\\');
            } else {
                line.append(backslashes, u'\\');
            }
            backslashes = 0;
            line += c;
        }
        // Backslashes before the closing quote are doubled so that it stays
        // a closing quote.
        line.append(2 * backslashes, u'\\');
        line += u'"';
    }
    return line;
}

} // namespace platform
