#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os_common/exception_handling/printableInterface.h"
#include "os_common/exception_handling/runtimeExceptionBase.h"

// One entry of the scanner's long-option table; a last entry of zeros ends it.
struct LongOption {
    const char* name;
    std::int32_t hasArg;
    std::int32_t* flag;
    std::int32_t val;
};

// The scanner of slash options. A short option is "/" and a letter, several
// letters may share one slash; a long option is "/" and a name; "--" ends the
// options. The short-option text lists the letters, each followed by ":" for a
// required or "::" for an optional argument.
class GetOptLong {
public:
    GetOptLong();
    virtual ~GetOptLong();

    // The key of the next option, '?' for one that is not known, -1 at the
    // end. Sets argument (into the argument array) and optionCharacter.
    virtual std::int32_t next(std::int32_t argumentCount, const char* const* arguments,
                              const char* shortOptions, const LongOption* longOptions);

    // Where in the current argument the next letter is read.
    std::int32_t nextCharacter;
    // The argument being examined; 0 counts as 1 (the program path is skipped).
    std::int32_t index;
    // The character of the last unknown option.
    std::int32_t optionCharacter;
    // The argument found for the last option, or null.
    const char* argument;

private:
    const LongOption* findLong(const char* text, const LongOption* longOptions) const;
    // Whether an argument looks like an option, so that an optional argument
    // must not swallow it.
    bool looksLikeOption(const char* text, const char* shortOptions,
                         const LongOption* longOptions) const;
};

// The options of a command line: registered first, then parsed.
class OptionParser : public PrintableInterface {
public:
    enum ArgumentKind : std::int32_t { NoArgument = 0, RequiredArgument = 1, OptionalArgument = 2 };

    struct Option {
        std::int32_t key;
        std::string longName;
        std::string help;
        std::int32_t argumentKind;
        std::string value;
        bool set;
    };

    CP_DECLARE_EXCEPTION(FailedParseException, RuntimeExceptionBase,
                         "Error while parsing arguments");
    CP_DECLARE_EXCEPTION(InvalidOptionException, RuntimeExceptionBase,
                         "Error while parsing an option/argument");
    CP_DECLARE_EXCEPTION(DuplicateOptionException, RuntimeExceptionBase, "Option specified twice");

    OptionParser();
    ~OptionParser() override;

    // The help text: one line per option with help, display texts padded to a
    // common column.
    std::string toString() const override;
    virtual void clear();
    // The key is a letter or '?'.
    virtual void addOption(std::int32_t key, const std::string& longName, std::int32_t argumentKind,
                           const std::string& help);
    // A long-only option: its key is handed out by the counter.
    virtual void addOption(const std::string& longName, std::int32_t argumentKind,
                           const std::string& help);
    virtual bool isSet(const std::string& longName) const;
    virtual bool isSet(std::int32_t key) const;
    virtual std::string getValue(const std::string& longName) const;
    virtual std::string getValue(std::int32_t key) const;
    virtual std::vector<std::string> getOperands() const;

    // Argument 0, the program path, is never looked at.
    void parse(std::int32_t argumentCount, const char* const* arguments);
    std::int32_t findKey(std::int32_t key) const;
    std::int32_t findLongName(const std::string& name) const;

    const std::vector<Option>& getOptions() const { return options; }
    // The short-option text handed to the scanner.
    std::string getShortOptions() const;

private:
    void checkLongName(const std::string& name) const;
    static std::string displayText(const Option& option);

    std::vector<Option> options;
    std::vector<std::string> operands;
    std::int32_t keyCounter;
    std::string header;
};
