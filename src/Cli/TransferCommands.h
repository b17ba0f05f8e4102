// q5cli backup and update: the strip's backup and update flows without windows. The same checks,
// messages and device sequence as the GUI, the steps of the transfer back to back, a progress bar
// on a terminal and JSON lines for scripts.
#pragma once

#include <cstdio>
#include <string>

#include "Cli/CliContext.h"

class CNVMemMap;

// The region named `name`: a region name, or DEVICE:REGION when two devices use the same name.
// Null when there is none or the name is ambiguous, with the reason in `error` and its code
// ("unknown-region", "ambiguous-region") in `*reason` when given.
const CNVMemMap* FindRegion(const RegionList& regions, const std::string& name, std::string& error,
                            const char** reason = nullptr);

// RunUpdate with the terminal's answers read from `in`.
int RunUpdateWithInput(CliContext& context, int argc, char** argv, FILE* in);
