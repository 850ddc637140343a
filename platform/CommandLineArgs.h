#pragma once

#include <string>
#include <vector>

namespace platform {

// Splits a command line into its arguments (CommandLineToArgvW). False when
// the system cannot split it; the arguments are then left empty.
//
// The simulated machine splits the text itself by the Windows rules
// (splitCommandLine), so that a command line given in a machine file reaches
// the component exactly as it would on Windows.
bool CommandLineToArgvW(const std::u16string& commandLine, std::vector<std::u16string>& arguments);

// The Windows rules for splitting a command line:
// - The first argument, the program, ends at the first blank or tab, or, when
//   it starts with a double quote, at the next double quote; backslashes are
//   plain characters in it.
// - The other arguments are separated by blanks and tabs outside quotes.
// - 2n backslashes before a double quote give n backslashes, and the quote
//   opens or closes a quoted part; 2n+1 backslashes before a double quote
//   give n backslashes and a literal quote. Backslashes before anything else
//   stay as they are.
// - Inside a quoted part, two double quotes in a row give one literal quote
//   and end the part; outside, two give nothing and three give one literal
//   quote (the quotes of a run count on from the opening one).
// An empty text gives no argument.
std::vector<std::u16string> splitCommandLine(const std::u16string& commandLine);

// The inverse of splitCommandLine: one command line that splits back into
// exactly these arguments. The program is quoted when it holds a blank (it
// knows no escapes, so a double quote cannot be part of it); every other
// argument that is empty or holds a blank, tab or double quote is quoted,
// with the backslashes before a quote or the closing quote doubled.
std::u16string joinCommandLine(const std::vector<std::u16string>& arguments);

} // namespace platform
