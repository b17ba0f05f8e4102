/*
 * Describes q5cli's command line in two tables, kOptions for options and kCommands for commands,
 * and checks a parsed line against them. ParseCliArguments passes the option entries (through
 * Table) to os::ParseCommandLine and copies the values into CliArguments before any check. It then
 * runs its checks in a fixed order and returns the first failure as a translated one-line message,
 * or "" when there is none. FindCommand is the lookup behind the checks, IsCommand and
 * CommandUsage. CliUsage builds the --help text from the same two tables, so a new entry in either
 * table reaches parsing and help alike.
 */
#include "Cli/CliOptions.h"

#include <cstdlib>
#include <cstring>

#include "Platform/Os/CommandLine.h"
#include "Platform/Os/Translate.h"

namespace {

using Value = os::OptionEntry::Value;

// Pairs the platform parser's entry with the commands that accept it; only TakenBy reads
// `commands`, after the command is known.
struct CliOption {
    os::OptionEntry entry;
    // The commands that take the option, separated by spaces; null: every command.
    const char* commands;
};

// Every option the parser accepts. The commands string is checked only after parsing: --yes with
// verify fails because "update" does not contain "verify".
const CliOption kOptions[] = {
    {{"simulate", 0, Value::Optional, "FILE|unix:PATH|replay[,fast][,loose]:FILE",
      Q5_TR_NOOP(
          "Options",
          "the simulated product, not the real one; replay: the product as a recording has it "
          "(docs/recording.md)")},
     nullptr},
    {{"unit", 0, Value::Required, "ID",
      Q5_TR_NOOP("Options",
                 "the unit (one product of several) to work on: its port path or serial number, "
                 "as q5cli list shows them")},
     nullptr},
    {{"all-units", 0, Value::None, nullptr,
      Q5_TR_NOOP("Options",
                 "run on every unit at once, each on its own; backup then takes a FOLDER and "
                 "writes one file per unit")},
     "update verify backup"},
    {{"record", 0, Value::Required, "FILE",
      Q5_TR_NOOP(
          "Options",
          "record the session with the device into FILE, for a problem report (also Q5_RECORD)")},
     nullptr},
    {{"json", 0, Value::None, nullptr,
      Q5_TR_NOOP("Options", "JSON lines on standard output (docs/json.md)")},
     nullptr},
    {{"region", 0, Value::Required, "NAME",
      Q5_TR_NOOP(
          "Options",
          "the region to write or compare (default: the one region of the file's type, or else the "
          "one that takes any type)")},
     "update verify"},
    {{"yes", 'y', Value::None, nullptr,
      Q5_TR_NOOP("Options", "write an older or the same version without asking")},
     "update"},
    {{"no-wait", 0, Value::None, nullptr,
      Q5_TR_NOOP("Options", "end once the device is told to reset, without waiting for it")},
     "update"},
    {{"wait", 0, Value::Required, "SECONDS",
      Q5_TR_NOOP(
          "Options",
          "wait this long for a device that is not there or not answering (default: 30 s when an "
          "update has just reset it, else none); after an update, how long to wait for it to come "
          "back")},
     nullptr},
};

// `operands` is an exact count, since both fewer and more operands are usage errors. `usage` feeds
// CommandUsage and CliUsage, and `help` is passed through Tr only when the help text is built.
struct CommandEntry {
    const char* name;
    size_t operands;
    const char* usage;
    const char* help;
};

// backup takes two operands even with --all-units, where the second is a folder instead of a file.
const CommandEntry kCommands[] = {
    {"list", 0, "list", Q5_TR_NOOP("q5cli", "show every device and region")},
    {"backup", 2, "backup REGION FILE|--all-units FOLDER",
     Q5_TR_NOOP("q5cli",
                "read a region into a settings file (with --all-units: FOLDER/UNIT-REGION.kst for "
                "each unit)")},
    {"update", 1, "update FILE [--region NAME] [--yes] [--no-wait]",
     Q5_TR_NOOP(
         "q5cli",
         "write a settings file into its region, then wait for the device to come back from its "
         "reset")},
    {"verify", 1, "verify FILE [--region NAME]",
     Q5_TR_NOOP("q5cli", "compare a region with a settings file, writing nothing")},
};

// Exact, case-sensitive match over kCommands; an unknown or empty name gives nullptr.
const CommandEntry* FindCommand(const std::string& name) {
    for (const CommandEntry& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

// Both the list and the command are wrapped in blanks, so only whole words match. With "update
// verify", " update verify " contains " verify ", but a command "ver" does not match because " ver
// " is absent.
bool TakenBy(const CliOption& option, const std::string& command) {
    if (option.commands == nullptr) {
        return true;
    }
    const std::string list = std::string(" ") + option.commands + " ";
    return list.find(" " + command + " ") != std::string::npos;
}

// Copies only the parser entries, in kOptions order, and drops the command lists that the platform
// parser does not know.
std::vector<os::OptionEntry> Table() {
    std::vector<os::OptionEntry> table;
    for (const CliOption& option : kOptions) {
        table.push_back(option.entry);
    }
    return table;
}

// Digits only, so a sign or blank fails. At most six digits keeps atoi within int, and the range
// is 0 to 3600: "007" gives 7, "4000" is refused.
bool ParseSeconds(const std::string& text, int& seconds) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    seconds = std::atoi(text.c_str());
    return seconds <= 3600;
}

}  // namespace

std::string ParseCliArguments(int argc, char* const* argv, CliArguments& parsed) {
    const os::CommandLine line = os::ParseCommandLine(argc, argv, Table());
    parsed.help = line.help;
    parsed.version = line.version;
    parsed.json = line.Has("json");
    if (line.Has("simulate")) {
        parsed.simulate = line.Value("simulate");
    }
    parsed.regionName = line.Value("region");
    parsed.yes = line.Has("yes");
    parsed.noWait = line.Has("no-wait");
    parsed.record = line.Value("record");
    parsed.unit = line.Value("unit");
    parsed.allUnits = line.Has("all-units");
    // Every argument after the program name, kept whether or not the line turns out to be valid.
    parsed.all.assign(argv + 1, argv + argc);
    // The first operand is the command and the rest are its own: "backup cfg out.kst" gives
    // command backup and operands [cfg, out.kst].
    if (!line.operands.empty()) {
        parsed.command = line.operands.front();
        parsed.operands.assign(line.operands.begin() + 1, line.operands.end());
    }
    // A parser error outranks every later check, but the fields above are already filled.
    if (!line.error.empty()) {
        return line.error;
    }
    // Checked before help and version, so "--help --wait x" still fails.
    if (line.Has("wait") && !ParseSeconds(line.Value("wait"), parsed.waitSeconds)) {
        return os::Fill(
            os::Tr("q5cli", "--wait takes a whole number of seconds from 0 to 3600, not '%1'"),
            {line.Value("wait")});
    }
    // Help and version need no command, so every command check below is skipped.
    if (parsed.help || parsed.version) {
        return "";
    }
    // Catches an option given with an empty value, such as --unit "".
    if (line.Has("unit") && parsed.unit.empty()) {
        return os::Tr("q5cli", "--unit takes a unit's id");
    }
    if (line.Has("unit") && parsed.allUnits) {
        return os::Tr("q5cli", "--unit and --all-units do not go together");
    }
    if (line.Has("all-units") && line.Has("record")) {
        return os::Tr("q5cli",
                      "--record takes one unit's session; give --unit instead of --all-units");
    }
    if (parsed.command.empty()) {
        return os::Tr("q5cli", "no command given");
    }
    const CommandEntry* command = FindCommand(parsed.command);
    if (command == nullptr) {
        return os::Fill(os::Tr("q5cli", "unknown command '%1'"), {parsed.command});
    }
    // Whether each option applies is checked before the operand count, so a wrong option is
    // reported first.
    for (const CliOption& option : kOptions) {
        if (line.Has(option.entry.name) && !TakenBy(option, parsed.command)) {
            return os::Fill(os::Tr("q5cli", "--%1 does not apply to %2"),
                            {option.entry.name, command->name});
        }
    }
    // Names the first extra operand: "update a b" has two operands where one is taken, so 'b' is
    // reported.
    if (parsed.operands.size() > command->operands) {
        return os::Fill(os::Tr("q5cli", "unexpected argument '%1'"),
                        {parsed.operands[command->operands]});
    }
    // backup is the only command needing two operands, so it gets its own message; update and
    // verify need one.
    if (parsed.operands.size() < command->operands) {
        return parsed.command == "backup"
                   ? os::Tr("q5cli", "backup takes a region and a file")
                   : os::Fill(os::Tr("q5cli", "%1 takes a settings file"), {parsed.command});
    }
    // Here the operand count equals command->operands, which is 1 for update and verify, so
    // operands[0] exists.
    if (parsed.command == "update" || parsed.command == "verify") {
        if (line.Has("region") && parsed.regionName.empty()) {
            return os::Tr("q5cli", "--region takes a region name");
        }
        if (parsed.operands[0].empty()) {
            return os::Fill(os::Tr("q5cli", "%1 takes a settings file"), {parsed.command});
        }
    }
    return "";
}

bool IsCommand(const std::string& name) {
    return FindCommand(name) != nullptr;
}

// An unknown or empty command falls back to the general usage line.
std::string CommandUsage(const std::string& command) {
    const CommandEntry* found = FindCommand(command);
    return os::Fill(os::Tr("q5cli", "usage: q5cli %1 (q5cli --help tells more)\n"),
                    {found != nullptr ? found->usage : "[OPTIONS] COMMAND"});
}

std::string CliUsage() {
    std::string text = os::Tr("q5cli", "usage: q5cli [OPTIONS] COMMAND [ARGUMENTS]\ncommands:\n");
    for (const CommandEntry& command : kCommands) {
        // Each command's usage in a column 40 wide, followed by its translated help.
        text += os::HelpLine(command.usage, os::Tr("q5cli", command.help), 40);
    }
    text += os::Tr("q5cli",
                   "REGION and NAME: a region name, or DEVICE:REGION when two devices have it.\n"
                   "With several units (products) connected, a command needs --unit ID or "
                   "--all-units;\nq5cli list shows every unit's id.\n"
                   "options (anywhere on the line; -- ends them, so a FILE may begin with '-'):\n");
    std::vector<os::OptionEntry> table = Table();
    text += os::OptionsHelp(table);
    text += os::Tr(
        "q5cli",
        "Ctrl-C or SIGTERM stops a transfer at its next step and says what state the device is\n"
        "in; a closed terminal (SIGHUP) or output pipe does not stop it.\n"
        "exit status: 0 success (verify: the region holds the file's data), 1 failure (verify: "
        "the\n"
        "region differs, at the offset shown; or the output could not be written), 2 usage "
        "error.\n");
    return text;
}
