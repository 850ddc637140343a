/*
 * Tests OptionParser, a table of options written behind a slash that have letter keys, long names,
 * or both, and take no argument, an optional one or a required one. Tests also cover the
 * GetOptLong scanner it is built on. Most tests register the same seven-option table with
 * registerSample and feed word lists through parseWords. The tests cover refused registrations,
 * the keys given to long-only options, parse results and errors, value reset between parses,
 * lookups of unknown options and the layout of the help text.
 */
#include "os_common/ui/optionParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Parses the words, with a program path in front.
void parseWords(OptionParser& parser, const std::vector<std::string>& words) {
    // Argument zero is the program path, and the parser never treats it as an option; parse(1,
    // ...) below finds nothing.
    std::vector<const char*> arguments{"prog.exe"};
    for (const std::string& word : words) {
        // The pointers point into `words`, which outlives the parse call.
        arguments.push_back(word.c_str());
    }
    parser.parse(static_cast<std::int32_t>(arguments.size()), arguments.data());
}

// A small table: letters with and without long names, long-only options, and
// both kinds of argument.
void registerSample(OptionParser& parser) {
    parser.addOption('a', "alpha", OptionParser::NoArgument, "first");
    parser.addOption('b', "", OptionParser::NoArgument, "second");
    // A long-only option gets a numeric key handed out by the parser instead of a letter.
    parser.addOption("long-only", OptionParser::NoArgument, "third");
    parser.addOption('o', "", OptionParser::OptionalArgument, "optional");
    parser.addOption('r', "", OptionParser::RequiredArgument, "required");
    parser.addOption("name", OptionParser::RequiredArgument, "named");
    // An empty help text keeps "maybe" out of the help listing, but its display still sets the
    // column width.
    parser.addOption("maybe", OptionParser::OptionalArgument, "");
}

} // namespace

TEST(OptionParser, RegistrationRefusesBadKeysNamesAndDuplicates) {
    struct Case {
        std::int32_t key; // 0: register a long-only option
        std::string name;
        bool duplicate;
        std::string detail;
    };
    // Refused registrations: the digit key '1', the empty name, "ver2" with a digit and "-x" with
    // a leading dash are invalid; a reused letter 'a' and the reused long names "alpha" and
    // "long-only" are duplicates. The detail names the key or long name, or reads "Empty Option: "
    // for no name.
    const std::vector<Case> cases = {
        {'1', "", false, "Option: 1\n"},
        {'a', "", true, "Option: a\n"},
        {0, "", false, "Empty Option: \n"},
        {0, "ver2", false, "Option: ver2\n"},
        {0, "-x", false, "Option: -x\n"},
        {'z', "alpha", true, "Option: alpha\n"},
        {0, "long-only", true, "Option: long-only\n"},
    };
    for (const Case& c : cases) {
        OptionParser parser;
        registerSample(parser);
        try {
            if (c.key == 0) {
                parser.addOption(c.name, OptionParser::NoArgument, "h");
            } else {
                parser.addOption(c.key, c.name, OptionParser::NoArgument, "h");
            }
            ADD_FAILURE() << c.detail << " was accepted";
        } catch (const OptionParser::DuplicateOptionException& error) {
            EXPECT_TRUE(c.duplicate) << c.detail;
            EXPECT_EQ(c.detail, error.getDetail());
            EXPECT_EQ("Option specified twice", error.getMessage());
        } catch (const OptionParser::InvalidOptionException& error) {
            EXPECT_FALSE(c.duplicate) << c.detail;
            EXPECT_EQ(c.detail, error.getDetail());
        }
        // A refused option leaves the table as it was.
        EXPECT_EQ(7u, parser.getOptions().size()) << c.detail;
    }
    OptionParser parser;
    // Underscores and inner dashes are allowed in long names; findLongName gives the option's
    // index, 0 here.
    parser.addOption("with_underscore-and-dash", OptionParser::NoArgument, "");
    EXPECT_EQ(0, parser.findLongName("with_underscore-and-dash"));
}

TEST(OptionParser, HandedOutKeysSkipLettersAndSpecialCharacters) {
    OptionParser parser;
    std::vector<std::int32_t> keys;
    std::string name = "a";
    for (int i = 0; i < 120; ++i) {
        name += "a";
        parser.addOption(name, OptionParser::NoArgument, "");
        // The key handed out to the option that was just added is read from the back of the table.
        keys.push_back(parser.getOptions().back().key);
    }
    EXPECT_EQ(1, keys[0]);
    EXPECT_EQ(2, keys[1]);
    for (std::int32_t key : keys) {
        EXPECT_FALSE((key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z')) << key;
        EXPECT_EQ(std::string::npos, std::string(":?W_-").find(static_cast<char>(key))) << key;
        EXPECT_NE(0, key);
    }
    // '-' (45) and ':' (58) and '?' (63) are jumped over.
    EXPECT_EQ(44, keys[43]);
    // Keys run 1, 2, ... with index i getting i+1 up to 44; 45 ('-') is skipped, so index 44 gets
    // 46. From there index i gets i+2, so index 55 is 57, and 58 (':') is skipped, giving 59 at
    // index 56.
    EXPECT_EQ(46, keys[44]);
    EXPECT_EQ(57, keys[55]);
    EXPECT_EQ(59, keys[56]);
    // The short-option text holds letters only.
    EXPECT_EQ("", parser.getShortOptions());
}

TEST(OptionParser, CommandLines) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> set; // keys as "a" or long names
        std::string oValue, rValue, nameValue;
        std::vector<std::string> operands;
    };
    // Points to note: "/alpha" and "/a" set the same option. A required argument takes the next
    // word even when it begins with a slash. An optional argument takes the next word unless that
    // word is a registered option, so "/zzz" becomes o's value. A repeated "/r" keeps the last
    // value. Words after "--" are operands.
    const std::vector<Case> cases = {
        {{"/a"}, {"alpha"}, "", "", "", {}},
        {{"/alpha"}, {"a"}, "", "", "", {}},
        {{"/ab"}, {"a", "b"}, "", "", "", {}},
        {{"/long-only"}, {"long-only"}, "", "", "", {}},
        {{"/rvalue"}, {"r"}, "", "value", "", {}},
        {{"/r", "/a"}, {"r"}, "", "/a", "", {}},
        {{"/o", "/a"}, {"o", "a"}, "", "", "", {}},
        {{"/o", "/alpha"}, {"o", "a"}, "", "", "", {}},
        {{"/o", "word"}, {"o"}, "word", "", "", {}},
        {{"/o", "/zzz"}, {"o"}, "/zzz", "", "", {}},
        {{"/oattached"}, {"o"}, "attached", "", "", {}},
        {{"/name", "/a"}, {"name"}, "", "", "/a", {}},
        {{"/maybe", "/a"}, {"maybe", "a"}, "", "", "", {}},
        {{"/rfirst", "/rsecond"}, {"r"}, "", "second", "", {}},
        {{"/a", "--", "/b", "word"}, {"a"}, "", "", "", {"/b", "word"}},
        {{"--"}, {}, "", "", "", {}},
        {{}, {}, "", "", "", {}},
    };
    for (const Case& c : cases) {
        OptionParser parser;
        registerSample(parser);
        std::string line;
        for (const std::string& w : c.words) {
            line += w + " ";
        }
        ASSERT_NO_THROW(parseWords(parser, c.words)) << line;
        for (const OptionParser::Option& option : parser.getOptions()) {
            bool expected = false;
            for (const std::string& s : c.set) {
                // An entry of one character matches the option's key and a longer entry matches
                // its long name, so "a" and "alpha" both select the first option.
                expected = expected || (s.size() == 1 && option.key == s[0]) ||
                           (s.size() > 1 && option.longName == s);
            }
            EXPECT_EQ(expected, option.set) << line << " option " << option.key;
        }
        EXPECT_EQ(c.oValue, parser.getValue('o')) << line;
        EXPECT_EQ(c.rValue, parser.getValue('r')) << line;
        EXPECT_EQ(c.nameValue, parser.getValue("name")) << line;
        EXPECT_EQ(c.operands, parser.getOperands()) << line;
    }
}

TEST(OptionParser, ParseFailuresNameTheArgument) {
    struct Case {
        std::vector<std::string> words;
        std::string detail;
    };
    // The detail always quotes the whole word, not just the bad letter; "/ax" names "/ax". A bare
    // word such as "plain" before "--" is an error, not an operand. Long names must match exactly,
    // so "/alphax" fails and "=value" is not split off. "/ar" fails because r's argument would
    // have to be the next word and none follows.
    const std::vector<Case> cases = {
        {{"/x"}, "Unknown/Unexpected Option(s) at: /x"},
        {{"/a", "plain"}, "Unknown/Unexpected Option(s) at: plain"},
        {{"/ax"}, "Unknown/Unexpected Option(s) at: /ax"},
        {{"/"}, "Unknown/Unexpected Option(s) at: /"},
        {{"/:"}, "Unknown/Unexpected Option(s) at: /:"},
        {{"/?"}, "Unknown/Unexpected Option(s) at: /?"}, // '?' is not registered here
        {{"/r"}, "Missing option argument at: /r"},
        {{"/name"}, "Missing option argument at: /name"},
        {{"/ar"}, "Missing option argument at: /ar"},
        {{"/alphax"}, "Unknown/Unexpected Option(s) at: /alphax"},
        // Odd words: only a slash introduces options, letters are exact.
        {{""}, "Unknown/Unexpected Option(s) at: "},
        {{"-a"}, "Unknown/Unexpected Option(s) at: -a"},
        {{"--a"}, "Unknown/Unexpected Option(s) at: --a"},
        {{"//a"}, "Unknown/Unexpected Option(s) at: //a"},
        {{"/a/b"}, "Unknown/Unexpected Option(s) at: /a/b"},
        {{"/A"}, "Unknown/Unexpected Option(s) at: /A"},
        {{"/ALPHA"}, "Unknown/Unexpected Option(s) at: /ALPHA"},
        {{"/-"}, "Unknown/Unexpected Option(s) at: /-"},
        {{"/\xc3\xa9"}, "Unknown/Unexpected Option(s) at: /\xc3\xa9"},
        {{"/a", "/long-only=1"}, "Unknown/Unexpected Option(s) at: /long-only=1"},
    };
    for (const Case& c : cases) {
        OptionParser parser;
        registerSample(parser);
        try {
            parseWords(parser, c.words);
            ADD_FAILURE() << c.detail << ": parsed";
        } catch (const OptionParser::FailedParseException& error) {
            EXPECT_EQ(c.detail, error.getDetail());
            EXPECT_EQ("Error while parsing arguments", error.getMessage());
        }
    }
}

TEST(OptionParser, AParseStartsFromCleanValues) {
    OptionParser parser;
    registerSample(parser);
    parseWords(parser, {"/a", "/rvalue"});
    // The second parse clears the flags and values from the first; only "/b" stays set.
    parseWords(parser, {"/b"});
    EXPECT_FALSE(parser.isSet('a'));
    EXPECT_FALSE(parser.isSet('r'));
    EXPECT_EQ("", parser.getValue('r'));
    EXPECT_TRUE(parser.isSet('b'));
}

TEST(OptionParser, NoArgumentArrayParsesAsNoOptions) {
    OptionParser parser;
    registerSample(parser);
    // A null argument array parses as an empty command line, even though the count is 3.
    parser.parse(3, nullptr);
    EXPECT_FALSE(parser.isSet('a'));
    EXPECT_TRUE(parser.getOperands().empty());

    // Counts that do not fit the array's start, and a hole in the array: the
    // scan ends there and the rest are operands.
    const char* arguments[] = {"prog", "/a", nullptr, "/x"};
    parser.parse(-5, arguments);
    parser.parse(0, arguments);
    parser.parse(1, arguments);
    EXPECT_FALSE(parser.isSet('a'));
    EXPECT_TRUE(parser.getOperands().empty());
    // The null entry ends option scanning: it becomes an empty operand, and "/x" after it is kept
    // as an operand and not reported as unknown.
    parser.parse(4, arguments);
    EXPECT_TRUE(parser.isSet('a'));
    EXPECT_EQ((std::vector<std::string>{"", "/x"}), parser.getOperands());
}

TEST(OptionParser, LookupsOfUnknownOptions) {
    OptionParser parser;
    registerSample(parser);
    EXPECT_FALSE(parser.isSet("nothing"));
    EXPECT_FALSE(parser.isSet(""));
    EXPECT_FALSE(parser.isSet('q'));
    try {
        // A short key that was never registered throws, where isSet only answers false.
        parser.getValue('q');
        ADD_FAILURE();
    } catch (const OptionParser::InvalidOptionException& error) {
        EXPECT_EQ("Unknown/unregistered short option <q>", error.getDetail());
    }
    for (const std::string name : {"", "nothing"}) {
        try {
            parser.getValue(name);
            ADD_FAILURE();
        } catch (const OptionParser::InvalidOptionException& error) {
            // The long-name detail differs from the short-key one, which says "short option".
            EXPECT_EQ("Unknown/unregistered option <" + name + ">", error.getDetail());
        }
    }
}

TEST(OptionParser, HelpTextAlignsListedOptions) {
    OptionParser parser;
    registerSample(parser);
    parser.addOption('?', "", OptionParser::NoArgument, "help");
    parser.addOption('w', "write", OptionParser::OptionalArgument, "w");
    // The widest display text, "      /maybe [ARG]" (18), sets the column even
    // though "maybe" has no help and is not listed.
    const auto line = [](const std::string& display, const std::string& help) {
        // Each line pads its display to column 20, which is the widest display (18) plus 2.
        return display + std::string(20 - display.size(), ' ') + help + "\n";
    };
    // Layout: a letter with a long name shows the rest of the name in brackets, as in "/a[lpha]".
    // A long-only option is indented to six spaces. "[ARG]" marks an optional argument and "<ARG>"
    // a required one.
    const std::string expected =
        line("  /a[lpha]", "first") + line("  /b", "second") + line("      /long-only", "third") +
        line("  /o [ARG]", "optional") + line("  /r <ARG>", "required") +
        line("      /name <ARG>", "named") + line("  /?", "help") + line("  /w[rite] [ARG]", "w");
    EXPECT_EQ(expected, parser.toString());
    // clear empties the table and restarts the key numbering, so the next long-only option gets 1
    // again.
    parser.clear();
    EXPECT_EQ("", parser.toString());
    parser.addOption("again", OptionParser::NoArgument, "");
    EXPECT_EQ(1, parser.getOptions().back().key);
}

TEST(GetOptLong, ScansLettersOneByOneBehindOneSlash) {
    const char* arguments[] = {"prog", "/ab", "/c", nullptr};
    const LongOption longOptions[] = {{nullptr, 0, nullptr, 0}};
    GetOptLong scanner;
    // After 'a', index still points at "/ab" and nextCharacter (2) at its 'b'. Taking 'b' finishes
    // the word, and index moves on to 2.
    EXPECT_EQ('a', scanner.next(3, arguments, "abc", longOptions));
    EXPECT_EQ(1, scanner.index);
    EXPECT_EQ(2, scanner.nextCharacter);
    EXPECT_EQ('b', scanner.next(3, arguments, "abc", longOptions));
    EXPECT_EQ(2, scanner.index);
    EXPECT_EQ('c', scanner.next(3, arguments, "abc", longOptions));
    EXPECT_EQ(-1, scanner.next(3, arguments, "abc", longOptions));
    // Missing inputs end the scan.
    GetOptLong other;
    // A null short-option text or a null long-option table makes next return -1 at once.
    EXPECT_EQ(-1, other.next(3, arguments, nullptr, longOptions));
    EXPECT_EQ(-1, other.next(3, arguments, "abc", nullptr));
}

TEST(GetOptLong, RemembersTheUnknownCharacter) {
    const LongOption longOptions[] = {{nullptr, 0, nullptr, 0}};
    struct Case {
        const char* text;
        std::int32_t character;
    };
    // In each case next returns '?', records the character it rejected in optionCharacter and
    // moves index past the word. A word without a slash records its first character, and a lone
    // "/" records the slash itself.
    for (const Case& c : {Case{"/x", 'x'}, Case{"word", 'w'}, Case{"/", '/'}, Case{"//y", 'y'}}) {
        const char* arguments[] = {"prog", c.text};
        GetOptLong scanner;
        EXPECT_EQ('?', scanner.next(2, arguments, "ab", longOptions)) << c.text;
        EXPECT_EQ(c.character, scanner.optionCharacter) << c.text;
        EXPECT_EQ(2, scanner.index) << c.text;
    }
    // The second letter of "/ax" is the unknown one.
    const char* arguments[] = {"prog", "/ax"};
    GetOptLong scanner;
    EXPECT_EQ('a', scanner.next(2, arguments, "ab", longOptions));
    EXPECT_EQ('?', scanner.next(2, arguments, "ab", longOptions));
    EXPECT_EQ('x', scanner.optionCharacter);
}
