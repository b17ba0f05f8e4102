/*
 * Parses argv with glibc's getopt_long against the caller's table plus the built-in help and
 * version entries, recording every option and the first usage error without stopping at it. Each
 * entry becomes a long option whose code is 256 plus its index, so a long code maps straight back
 * to its entry, while a short letter is found by search. OptionsHelp formats the same extended
 * table through HelpLine, and ReopenClosedStandardStreams puts /dev/null on any closed descriptor
 * from 0 to 2.
 */
#include "Platform/Os/CommandLine.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "Platform/Os/Translate.h"

namespace os {

namespace {

// Long-option codes start above every char value, so they never collide with a short-option letter
// returned by getopt_long.
constexpr int kFirstLongCode = 256;

const std::vector<OptionEntry>& BuiltIn() {
    static const std::vector<OptionEntry> builtIn = {
        {"help", 'h', OptionEntry::Value::None, nullptr, Q5_TR_NOOP("Options", "this text")},
        {"version", 0, OptionEntry::Value::None, nullptr,
         Q5_TR_NOOP("Options", "the program's version")},
    };
    return builtIn;
}

std::string Dashed(const OptionEntry& entry) {
    return std::string("--") + entry.name;
}

}  // namespace

std::string CommandLine::Value(const std::string& name, const std::string& fallback) const {
    const auto found = options.find(name);
    // The last value wins, so a repeated option overrides earlier ones: --a=1 --a=2 gives "2".
    return found == options.end() || found->second.empty() ? fallback : found->second.back();
}

CommandLine ParseCommandLine(int argc, char* const* argv, const std::vector<OptionEntry>& table) {
    std::vector<OptionEntry> entries = table;
    entries.insert(entries.end(), BuiltIn().begin(), BuiltIn().end());
    // "-": operands come back in order, whatever POSIXLY_CORRECT says; ":": a missing value is
    // told apart from an unknown option.
    std::string shortOptions = "-:";
    std::vector<option> longOptions;
    for (size_t i = 0; i < entries.size(); ++i) {
        const OptionEntry& entry = entries[i];
        const int hasArg = entry.value == OptionEntry::Value::None       ? no_argument
                           : entry.value == OptionEntry::Value::Required ? required_argument
                                                                         : optional_argument;
        longOptions.push_back({entry.name, hasArg, nullptr, kFirstLongCode + static_cast<int>(i)});
        if (entry.shortName != 0) {
            shortOptions += entry.shortName;
            // Only Required adds ':'; Optional gets none, so its value can be given only through
            // the long form.
            if (entry.value == OptionEntry::Value::Required) {
                shortOptions += ':';
            }
        }
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // getopt_long may write to the vector it is given: it gets a copy of the caller's.
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    CommandLine result;
    // Keeps only the first error; later ones are dropped, but parsing still goes on.
    auto fail = [&result](const std::string& error) {
        if (result.error.empty()) {
            result.error = error;
        }
    };
    auto entryOf = [&](int code) -> const OptionEntry* {
        // With a two-entry caller table, codes 256 and 257 are its entries, and 258 and 259 are
        // help and version.
        if (code >= kFirstLongCode && code < kFirstLongCode + static_cast<int>(entries.size())) {
            return &entries[static_cast<size_t>(code - kFirstLongCode)];
        }
        for (const OptionEntry& entry : entries) {
            if (code != 0 && entry.shortName == code) {
                return &entry;
            }
        }
        return nullptr;
    };

    const int savedOpterr = opterr;
    opterr = 0;
    optind = 0;  // starts glibc's parser afresh
    for (;;) {
        const int code =
            getopt_long(argc, args.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1) {
            break;
        }
        // With a leading '-' in the option string, getopt_long returns 1 for each operand and puts
        // its text in optarg.
        if (code == 1) {
            result.operands.emplace_back(optarg);
            continue;
        }
        // The argument last consumed, used as the shown name when an unknown long option leaves
        // optopt at 0.
        const char* given =
            optind > 0 && optind <= argc ? args[static_cast<size_t>(optind - 1)] : "";
        // '?' means an unknown option or a value given to one that takes none, ':' a missing
        // required value; for a known long option optopt holds its code, which entryOf resolves.
        if (code == '?' || code == ':') {
            const OptionEntry* entry = entryOf(optopt);
            if (entry == nullptr) {
                fail(Fill(Tr("Options", "unknown option '%1'"),
                          {optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                       : std::string(given)}));
            } else if (code == ':') {
                fail(Fill(
                    Tr("Options", "option '%1' needs a value (%2)"),
                    {Dashed(*entry), entry->valueName != nullptr ? entry->valueName : "VALUE"}));
            } else {
                fail(Fill(Tr("Options", "option '%1' takes no value"), {Dashed(*entry)}));
            }
            continue;
        }
        const OptionEntry* entry = entryOf(code);
        if (entry == nullptr) {
            fail(Fill(Tr("Options", "unknown option '%1'"), {given}));
            continue;
        }
        // An option without a value records "" so that Has still sees it and repeats are counted.
        result.options[entry->name].emplace_back(optarg != nullptr ? optarg : "");
    }
    // What follows "--" is operands, whatever it looks like.
    for (int i = optind; i < argc; ++i) {
        result.operands.emplace_back(args[static_cast<size_t>(i)]);
    }
    opterr = savedOpterr;
    // help and version move from the map to their flags, so callers never see them among the
    // options.
    result.help = result.options.erase("help") != 0;
    result.version = result.options.erase("version") != 0;
    return result;
}

std::string HelpLine(const std::string& left, const std::string& text, size_t column) {
    constexpr size_t kWidth = 96;
    std::string line = "  " + left;
    // The left part needs two spaces of gap before the column: with column 24, a left of 20
    // characters pads out to 24, but one of 21 makes a 23-character line and the text moves to a
    // new line.
    if (line.size() + 2 > column) {
        line += "\n";
        line += std::string(column, ' ');
    } else {
        line.resize(column, ' ');
    }
    size_t width = column;
    std::istringstream words(text);
    bool first = true;
    for (std::string word; words >> word; first = false) {
        // width is the current line's length; a word that would pass 96 wraps to a new line
        // indented to the column, while the first word always stays on the first line.
        if (!first && width + 1 + word.size() > kWidth) {
            line += "\n" + std::string(column, ' ');
            width = column;
        } else if (!first) {
            line += ' ';
            ++width;
        }
        line += word;
        width += word.size();
    }
    return line + "\n";
}

std::string OptionsHelp(const std::vector<OptionEntry>& table) {
    std::string text;
    std::vector<OptionEntry> entries = table;
    entries.insert(entries.end(), BuiltIn().begin(), BuiltIn().end());
    for (const OptionEntry& entry : entries) {
        if (entry.help == nullptr) {
            continue;
        }
        std::string left = Dashed(entry);
        if (entry.valueName != nullptr) {
            // Optional values show as --name[=VALUE], others as --name VALUE.
            left += entry.value == OptionEntry::Value::Optional ? "[=" : " ";
            left += entry.valueName;
            left += entry.value == OptionEntry::Value::Optional ? "]" : "";
        }
        if (entry.shortName != 0) {
            left += std::string(", -") + entry.shortName;
        }
        text += HelpLine(left, Tr("Options", entry.help), 24);
    }
    return text;
}

unsigned ReopenClosedStandardStreams() {
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        // Only a descriptor reported as EBADF counts as closed; any other fcntl failure leaves it
        // alone.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // open() returns the lowest free descriptor, which is `fd` itself when it is the lowest
        // closed one; otherwise it is moved there.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) {
            continue;
        }
        if (opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
        // Closed stdin and stderr, for example, give bits 0 and 2, that is 5.
        closed |= 1u << fd;
    }
    return closed;
}

}  // namespace os
