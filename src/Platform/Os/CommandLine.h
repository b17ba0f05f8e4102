// The command-line parser of the programs: each program describes its options in one table and
// gets its options and operands back, or the first usage error as one line. Options may stand
// anywhere among the operands; `--` ends them, so that a file named "-x.kst" can follow.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace os {

struct OptionEntry {
    enum class Value { None, Required, Optional };
    const char* name;       // long name, without "--"
    char shortName;         // 0: none
    Value value;            // Optional: only as --name=VALUE
    const char* valueName;  // for the usage line ("FILE"); null without a value
    const char* help;       // one line for --help; null: not shown
};

struct CommandLine {
    // Each option given, by long name, with its values in order ("" for an option without one).
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> operands;
    std::string error;  // the first usage error, in one line; "" when there is none
    bool help = false;
    bool version = false;

    bool Has(const std::string& name) const { return options.count(name) != 0; }
    // The last value given for `name`; `fallback` when it was not given.
    std::string Value(const std::string& name, const std::string& fallback = "") const;
};

// Parses argv[1..] against `table`, to which --help (-h) and --version are added. Every argument is
// looked at, so that an error does not hide options given after it (--json among them).
CommandLine ParseCommandLine(int argc, char* const* argv, const std::vector<OptionEntry>& table);

// One entry of a --help text: `left` two spaces in, `text` from `column` on, wrapped to fit a
// terminal (on a line of its own when `left` reaches the column).
std::string HelpLine(const std::string& left, const std::string& text, size_t column);

// The options of `table` as lines of a --help text, two spaces in.
std::string OptionsHelp(const std::vector<OptionEntry>& table);

// Opens what of descriptors 0, 1 and 2 is closed on /dev/null, before the program opens anything
// else: a file opened later would otherwise get one of them, and output meant for the terminal
// would land in it. Returns the set of those that were closed, as bits 1 << fd.
unsigned ReopenClosedStandardStreams();

}  // namespace os
