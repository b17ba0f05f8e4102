// What every q5cli command gets once the product is connected and its regions are read, and the
// output that every part of q5cli writes through.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Morvel/Protocol/MorvelApi.h"
#include "Morvel/Protocol/RegionReader.h"
#include "Morvel/Usb/DeviceTexts.h"

// The version of the --json format (docs/json.md): raised when a field changes meaning or goes.
inline constexpr int kJsonFormatVersion = 1;

// Standard output and error. Every write to `out` is checked: the first that fails is remembered
// and nothing more is written there, and the program ends with status 1 once its work is done.
struct CliOutput {
    bool json = false;  // machine-readable lines on standard output
    FILE* out = stdout;
    FILE* err = stderr;
    int outError = 0;        // errno of the first failed write to `out`; 0 while none failed
    bool outClosed = false;  // descriptor 1 was closed at start: whatever is written there is lost
    std::string command;     // for the JSON lines
    std::string unit;        // the unit worked on, for the JSON lines; "" while none is chosen
    const CNVMemMap* target = nullptr;  // the region the command works on, once it is known
};

struct CliContext : CliOutput {
    CliContext(MorvelApi& api, RegionList& regions) : api(api), regions(regions) {}

    MorvelApi& api;
    RegionList& regions;
    bool interactive = false;  // standard input and output are a terminal
    std::string unitSerial;    // the unit's serial number, for list; "" when it reports none
    // The command's options.
    std::string regionName;
    bool yes = false;
    bool noWait = false;
    int waitSeconds = -1;  // --wait SECONDS: how long to wait for a resetting device; -1 unset
};

// `text`, or null when it is empty (an unknown version, no command).
inline nlohmann::json TextOrNull(const std::string& text) {
    return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

// Writes `text` to `stream` (out or err) and flushes it; a failure on `out` is remembered.
void Print(CliOutput& output, FILE* stream, const std::string& text);
// One JSON line on standard output.
void JsonLine(CliOutput& output, const nlohmann::json& line);
// The line every --json output begins with: the format's version and the command.
void JsonStart(CliOutput& output);
// A result line: "ok", the exit status, the command, device and region, and on failure the reason
// code; `fields` adds to it (message, caption, detail, figures).
void JsonResult(CliOutput& output, int status, const char* reason, const nlohmann::json& fields);
// A failure that is one message: "q5cli: MESSAGE" on standard error, and a result line with
// `reason` in JSON mode. Returns `status`.
int Fail(CliOutput& output, const char* reason, const std::string& message, int status = 1);
// At the end: flushes standard output and, when any of it was lost, says so on standard error.
// Returns the exit status: `status`, or 1 when output was lost after a success.
int FinishOutput(CliOutput& output, int status);

// One unit's regions for `list`.
struct ListedUnit {
    std::string id;
    std::string serial;
    const RegionList* regions = nullptr;
};

// `list` of `units`: with `unitColumn` (several units are connected) a Unit column on a terminal;
// a "unit" on every JSON line.
int RunListUnits(CliOutput& output, const std::vector<ListedUnit>& units, bool unitColumn);

// Commands: each returns the process exit status (0 only on success). `argv` holds the command's
// operands (the options are in the context).
int RunList(CliContext& context);
int RunBackup(CliContext& context, int argc, char** argv);
int RunUpdate(CliContext& context, int argc, char** argv);
int RunVerify(CliContext& context, int argc, char** argv);
