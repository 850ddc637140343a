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
        bool quoted = false;
        while (i < size && (quoted || !isBlank(commandLine[i]))) {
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
                if (quoted && i + 1 < size && commandLine[i + 1] == u'"') {
                    argument += u'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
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

} // namespace platform
