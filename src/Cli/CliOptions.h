// q5cli's command line: the commands, their operands and the options each takes, from one table.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct CliArguments {
    std::string command;                // "" when none was given
    std::vector<std::string> operands;  // the command's own, after it
    std::optional<std::string> simulate;
    bool json = false;
    std::string regionName;
    bool yes = false;
    bool noWait = false;
    int waitSeconds = -1;          // -1: not given
    std::string unit;              // --unit ID: the one unit to work on; "" when not given
    bool allUnits = false;         // --all-units: every unit at once
    std::string record;            // --record FILE: the session with the device is recorded there
    std::vector<std::string> all;  // every argument as given, for the recording
    bool help = false;
    bool version = false;
};

// Parses the whole command line into `parsed`. Returns the usage error in one line, or "" when
// there is none. Options are taken from anywhere, so --json is known even when the line is wrong.
std::string ParseCliArguments(int argc, char* const* argv, CliArguments& parsed);

// Whether `name` is one of q5cli's commands.
bool IsCommand(const std::string& name);

// The --help text.
std::string CliUsage();

// The usage line of one command ("usage: q5cli backup REGION FILE"), or the general one.
std::string CommandUsage(const std::string& command);
