// The update manager's command line: the text split by the Windows rules (and
// joined back, which must give the same arguments), and the arguments handed
// to the option parser with the installer's kinds of options. The input is
// the arguments separated by NUL bytes.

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
    (void)parser.getOperands();
    (void)parser.toString();
    return 0;
}
