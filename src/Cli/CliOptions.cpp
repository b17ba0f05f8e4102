#include "Cli/CliOptions.h"

#include <cstdlib>
#include <cstring>

#include "Platform/Os/CommandLine.h"

namespace {

using Value = os::OptionEntry::Value;

struct CliOption {
    os::OptionEntry entry;
    // The commands that take the option, separated by spaces; null: every command.
    const char* commands;
};

const CliOption kOptions[] = {
    {{"simulate", 0, Value::Optional, "FILE|unix:PATH|replay[,fast][,loose]:FILE",
      "the simulated product, not the real one; replay: the product as a recording has it "
      "(docs/recording.md)"},
     nullptr},
    {{"unit", 0, Value::Required, "ID",
      "the unit (one product of several) to work on: its port path or serial number, as q5cli "
      "list shows them"},
     nullptr},
    {{"all-units", 0, Value::None, nullptr,
      "run on every unit at once, each on its own; backup then takes a FOLDER and writes one file "
      "per unit"},
     "update verify backup"},
    {{"record", 0, Value::Required, "FILE",
      "record the session with the device into FILE, for a problem report (also Q5_RECORD)"},
     nullptr},
    {{"json", 0, Value::None, nullptr, "JSON lines on standard output (docs/json.md)"}, nullptr},
    {{"region", 0, Value::Required, "NAME",
      "the region to write or compare (default: the one region of the file's type, or else the "
      "one that takes any type)"},
     "update verify"},
    {{"yes", 'y', Value::None, nullptr, "write an older or the same version without asking"},
     "update"},
    {{"no-wait", 0, Value::None, nullptr,
      "end once the device is told to reset, without waiting for it"},
     "update"},
    {{"wait", 0, Value::Required, "SECONDS",
      "wait this long for a device that is not there or not answering (default: 30 s when an "
      "update has just reset it, else none); after an update, how long to wait for it to come "
      "back"},
     nullptr},
};

struct CommandEntry {
    const char* name;
    size_t operands;
    const char* usage;
    const char* help;
};

const CommandEntry kCommands[] = {
    {"list", 0, "list", "show every device and region"},
    {"backup", 2, "backup REGION FILE|--all-units FOLDER",
     "read a region into a settings file (with --all-units: FOLDER/UNIT-REGION.kst for each "
     "unit)"},
    {"update", 1, "update FILE [--region NAME] [--yes] [--no-wait]",
     "write a settings file into its region, then wait for the device to come back from its "
     "reset"},
    {"verify", 1, "verify FILE [--region NAME]",
     "compare a region with a settings file, writing nothing"},
};

const CommandEntry* FindCommand(const std::string& name) {
    for (const CommandEntry& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

bool TakenBy(const CliOption& option, const std::string& command) {
    if (option.commands == nullptr) {
        return true;
    }
    const std::string list = std::string(" ") + option.commands + " ";
    return list.find(" " + command + " ") != std::string::npos;
}

std::vector<os::OptionEntry> Table() {
    std::vector<os::OptionEntry> table;
    for (const CliOption& option : kOptions) {
        table.push_back(option.entry);
    }
    return table;
}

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
    parsed.all.assign(argv + 1, argv + argc);
    if (!line.operands.empty()) {
        parsed.command = line.operands.front();
        parsed.operands.assign(line.operands.begin() + 1, line.operands.end());
    }
    if (!line.error.empty()) {
        return line.error;
    }
    if (line.Has("wait") && !ParseSeconds(line.Value("wait"), parsed.waitSeconds)) {
        return "--wait takes a whole number of seconds from 0 to 3600, not '" + line.Value("wait") +
               "'";
    }
    if (parsed.help || parsed.version) {
        return "";
    }
    if (line.Has("unit") && parsed.unit.empty()) {
        return "--unit takes a unit's id";
    }
    if (line.Has("unit") && parsed.allUnits) {
        return "--unit and --all-units do not go together";
    }
    if (line.Has("all-units") && line.Has("record")) {
        return "--record takes one unit's session; give --unit instead of --all-units";
    }
    if (parsed.command.empty()) {
        return "no command given";
    }
    const CommandEntry* command = FindCommand(parsed.command);
    if (command == nullptr) {
        return "unknown command '" + parsed.command + "'";
    }
    for (const CliOption& option : kOptions) {
        if (line.Has(option.entry.name) && !TakenBy(option, parsed.command)) {
            return std::string("--") + option.entry.name + " does not apply to " + command->name;
        }
    }
    if (parsed.operands.size() > command->operands) {
        return "unexpected argument '" + parsed.operands[command->operands] + "'";
    }
    if (parsed.operands.size() < command->operands) {
        return parsed.command == "backup" ? "backup takes a region and a file"
                                          : parsed.command + " takes a settings file";
    }
    if (parsed.command == "update" || parsed.command == "verify") {
        if (line.Has("region") && parsed.regionName.empty()) {
            return "--region takes a region name";
        }
        if (parsed.operands[0].empty()) {
            return parsed.command + " takes a settings file";
        }
    }
    return "";
}

bool IsCommand(const std::string& name) {
    return FindCommand(name) != nullptr;
}

std::string CommandUsage(const std::string& command) {
    const CommandEntry* found = FindCommand(command);
    return std::string("usage: q5cli ") + (found != nullptr ? found->usage : "[OPTIONS] COMMAND") +
           " (q5cli --help tells more)\n";
}

std::string CliUsage() {
    std::string text = "usage: q5cli [OPTIONS] COMMAND [ARGUMENTS]\ncommands:\n";
    for (const CommandEntry& command : kCommands) {
        text += os::HelpLine(command.usage, command.help, 40);
    }
    text +=
        "REGION and NAME: a region name, or DEVICE:REGION when two devices have it.\n"
        "With several units (products) connected, a command needs --unit ID or --all-units;\n"
        "q5cli list shows every unit's id.\n"
        "options (anywhere on the line; -- ends them, so a FILE may begin with '-'):\n";
    std::vector<os::OptionEntry> table = Table();
    text += os::OptionsHelp(table);
    text +=
        "Ctrl-C or SIGTERM stops a transfer at its next step and says what state the device is\n"
        "in; a closed terminal (SIGHUP) or output pipe does not stop it.\n"
        "exit status: 0 success (verify: the region holds the file's data), 1 failure (verify: "
        "the\n"
        "region differs, at the offset shown; or the output could not be written), 2 usage "
        "error.\n";
    return text;
}
