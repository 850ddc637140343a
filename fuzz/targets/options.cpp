// The update manager's command line: the text split by the Windows rules (and
// joined back, which must give the same arguments), and the arguments handed
// to the option parser with the installer's kinds of options. The input is
// the arguments separated by NUL bytes. The operands left over are then
// looked up as option names and keys and registered as options of their
// own (a name the parser must refuse among them), and the line is parsed
// again with them.

#include "fuzz/fuzzTarget.h"

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "os_common/ui/optionParser.h"
#include "platform/CommandLineArgs.h"

namespace fuzz_options {

void registerInstallerLikeOptions(OptionParser& parser) {
    parser.addOption('e', "rewrite", OptionParser::NoArgument, "rewrite");
    parser.addOption('f', "force", OptionParser::NoArgument, "force");
    parser.addOption("force-ignore-timeouts", OptionParser::NoArgument, "timeouts");
    parser.addOption('h', "help", OptionParser::NoArgument, "help");
    parser.addOption('?', "", OptionParser::NoArgument, "usage");
    parser.addOption("version", OptionParser::NoArgument, "");
    parser.addOption('d', "", OptionParser::OptionalArgument, "discovery");
    parser.addOption('u', "", OptionParser::RequiredArgument, "selection");
    parser.addOption("log", OptionParser::RequiredArgument, "log");
}

void splitAndJoin(const std::string& text) {
    std::u16string line;
    for (unsigned char c : text)
        line.push_back(c == 0x7F ? u'\u00E9' : static_cast<char16_t>(c));
    const std::vector<std::u16string> arguments = platform::splitCommandLine(line);
    // The program knows no escapes: one with a quote, or none at all, cannot
    // be joined back.
    if (arguments.empty() || arguments[0].empty() ||
        arguments[0].find(u'"') != std::u16string::npos)
        return;
    const std::vector<std::u16string> again =
        platform::splitCommandLine(platform::joinCommandLine(arguments));
    if (again != arguments)
        std::abort();
}

// Each operand as a name and key looked up, then registered: short keys from
// one-character operands, long names from the others.
void registerOperands(OptionParser& parser, const std::vector<std::string>& operands) {
    std::int32_t kind = OptionParser::NoArgument;
    for (const std::string& name : operands) {
        (void)parser.isSet(name);
        try {
            (void)parser.getValue(name);
        } catch (const std::exception&) {
        }
        const std::int32_t key = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
        (void)parser.isSet(key);
        try {
            (void)parser.getValue(key);
        } catch (const std::exception&) {
        }
        try {
            if (name.size() == 1)
                parser.addOption(key, "", kind, "operand");
            else if (name.size() > 2 && name[1] == '=')
                parser.addOption(key, name.substr(2), kind, "");
            else
                parser.addOption(name, kind, "operand");
        } catch (const std::exception&) {
        }
        kind = (kind + 1) % 3;
    }
}

} // namespace fuzz_options

CP_FUZZ_TARGET(options) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzz_options::splitAndJoin(text);

    std::vector<std::string> arguments{"cphost"};
    std::string::size_type from = 0;
    while (from <= text.size()) {
        const std::string::size_type end = text.find('\0', from);
        arguments.push_back(text.substr(from, end == std::string::npos ? end : end - from));
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    OptionParser parser;
    fuzz_options::registerInstallerLikeOptions(parser);
    try {
        parser.parse(static_cast<std::int32_t>(arguments.size()), argv.data());
    } catch (const std::exception&) {
        return 0;
    }
    for (const auto& option : parser.getOptions()) {
        (void)parser.isSet(option.key);
        (void)parser.getValue(option.key);
        if (!option.longName.empty())
            (void)parser.getValue(option.longName);
    }
    (void)parser.toString();
    const std::vector<std::string> operands = parser.getOperands();
    if (operands.empty())
        return 0;
    OptionParser again;
    fuzz_options::registerInstallerLikeOptions(again);
    fuzz_options::registerOperands(again, operands);
    try {
        again.parse(static_cast<std::int32_t>(arguments.size()), argv.data());
    } catch (const std::exception&) {
    }
    (void)again.toString();
    again.clear();
    (void)again.getShortOptions();
    return 0;
}
