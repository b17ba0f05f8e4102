// q5cli --all-units: a technician's station. Every unit gets a q5cli of its own (a child process
// with --unit), all at once, so that one unit's failure, time-out or unplugging touches no other
// and the units' transfers overlap. The children speak --json to this process, which shows one
// progress line per unit, one result line per unit and a summary.
#pragma once

#include <string>
#include <vector>

#include "Cli/CliContext.h"
#include "Cli/CliOptions.h"

// What one unit's run is handed: its arguments (with --unit set and --json on) and the output it
// writes through (standard output is the pipe to the station). Returns its exit status.
using UnitRunner = int (*)(CliOutput& output, const CliArguments& arguments);

// Runs the command of `arguments` on each of `units` (their ids) in parallel through `runUnit`,
// then reports. Status 0 only when every unit succeeded, else 1. backup takes a folder as its FILE
// and writes FOLDER/UNIT-REGION.kst per unit.
int RunAllUnits(CliOutput& output, const CliArguments& arguments,
                const std::vector<std::string>& units, UnitRunner runUnit);

// The backup file of `unit` for `region` in `folder`: the unit's id and the region's name, with
// '/' and control characters replaced, and ".kst".
std::string UnitBackupPath(const std::string& folder, const std::string& unit,
                           const std::string& region);
