// What every q5cli command gets once the product is connected and its regions are read.
#pragma once

#include <cstdio>

#include "Morvel/Protocol/MorvelApi.h"
#include "Morvel/Protocol/RegionReader.h"

struct CliContext {
    MorvelApi& api;
    RegionList& regions;
    bool json = false;         // machine-readable lines on standard output
    bool interactive = false;  // standard input and output are a terminal
    int waitSeconds = -1;      // --wait SECONDS: how long to wait for a resetting device; -1 unset
    FILE* out = stdout;
    FILE* err = stderr;
};

// The device messages of the main window, shared by q5cli.
inline constexpr const char* kNoDeviceText =
    "No compatible Kest USB device found, please check power and connection";
inline constexpr const char* kTooManyText =
    "Only one KEST USB device can be updated at a time. Please disconnect all but one KEST USB "
    "device";

// Commands: each returns the process exit status (0 only on success).
int RunList(CliContext& context);
int RunBackup(CliContext& context, int argc, char** argv);
int RunUpdate(CliContext& context, int argc, char** argv);
int RunVerify(CliContext& context, int argc, char** argv);
